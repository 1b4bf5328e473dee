// The error exit of the contour-based region detectors.
#pragma once

#include <string_view>

namespace vexto::image {

// For the error in flight: the error line,
// then a stack trace naming `function` on the host's standard error. Call
// from a catch block; takes the GIL itself.
void report_detector_failure(int line, std::string_view function);

}  // namespace vexto::image
