// The path rule and the error text shared by the host functions of the
// image-type check and the region detectors.
#pragma once

#include <string>

namespace vexto::image {

// Whether `path` names a file on the local disk: its first three characters
// are "dir". Such a path is read directly, so one with a ".." component,
// which could climb out of the working folder, is refused with ValueError.
bool is_local_dir_path(const std::string& path);

// The text of the exception in flight, as the host's str() of it reads.
// Call inside a catch block; takes the GIL for a host exception.
std::string current_error_text();

}  // namespace vexto::image
