// Host path texts as the local file system's bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::image {

// The bytes of a host path (str, bytes or path object) as the host's
// os.fsencode gives them, so surrogate-escaped names reach the same file.
// Refuses an embedded NUL as the host's os functions do (ValueError
// "embedded null byte"). GIL required.
std::string local_path_bytes(pybind11::handle path);

}  // namespace vexto::image
