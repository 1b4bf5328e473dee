// File names of platform paths handed back to the host.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace vexto::image {

// The part of a platform path after its last '/', as the host's str of it
// (os.fsdecode's, so a name that is not UTF-8 comes back as os.listdir
// gives it). GIL required.
pybind11::str host_file_name(std::string_view path);

}  // namespace vexto::image
