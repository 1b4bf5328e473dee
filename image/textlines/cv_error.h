// OpenCV failures as the host's cv2.error, with OpenCV's own text.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Raises cv2.error carrying `error.what()`. Takes the GIL itself.
[[noreturn]] void raise_cv_error(const cv::Exception& error);

// Runs `fn`, turning an OpenCV failure into cv2.error.
template <class F>
auto with_cv_errors(F&& fn) {
  try {
    return fn();
  } catch (const cv::Exception& e) {
    raise_cv_error(e);
  }
}

}  // namespace vexto::image
