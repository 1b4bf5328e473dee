// The ".check" side file: one verdict of the image-type check, next to its
// image, kept through the storage facade.
#pragma once

#include <string>

#include "image/typecheck/decision_chain.h"

namespace vexto::image {

// Writes {"result_type", "confidence", "details"} as one JSON line to
// `check_path` (the image path followed by ".check"). A failure is reported
// with an error line and gives false. Needs no GIL.
bool save_check_file(const std::string& check_path, const CameraVerdict& verdict);

}  // namespace vexto::image
