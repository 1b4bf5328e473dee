// The path rule and the error text shared by the host functions of the
// image-type check and the region detectors.
#pragma once

#include <string>

#include "diagnostics/stack_context.h"

namespace vexto::image {

// Whether `path` names a file on the local disk: its first three characters
// are "dir". Such a path is read directly, so one with a ".." component,
// which could climb out of the working folder, is refused with ValueError.
bool is_local_dir_path(const std::string& path);

// The exception text helper of the diagnostics, as image code names it.
using vexto::current_error_text;

}  // namespace vexto::image
