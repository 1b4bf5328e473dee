// The image-type check V6: measures of one image and the rule chain's verdict.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "image/typecheck/decision_chain.h"

namespace vexto::image {

struct CameraCheck {
  CameraVerdict verdict;
  bool from_chain = false;  // false for the early red-seal verdict, which is not recorded
};

// Runs every measure on a decoded BGR image and decides its type. Call it
// without the GIL: the measures run on several threads, and the two that
// need NumPy's trigonometry take the GIL for that one call.
CameraCheck camera_check_v6(const cv::Mat& img);

// Reads the check's image: a "dir" path from the local disk, any other
// through the storage facade. Throws ValueError "无法读取: <shown_path>"
// (`shown_path` the host's text of the path, UTF-8 as core/unicode.h
// carries it) when no image results; storage errors pass through.
// `text_path` is false for a path the host gave as bytes, which never
// compares equal to "dir".
cv::Mat read_check_image(const std::string& path, const std::string& shown_path, bool text_path = true);

}  // namespace vexto::image
