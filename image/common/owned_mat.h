// Matrices handed to a call that runs apart (vexto::start_apart) and may
// outlive the caller's frame.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// `m` itself when OpenCV allocated its pixels (the copy shares them by
// reference count), else a clone: a matrix over a host array or a caller's
// buffer would be read after its owner let it go.
inline cv::Mat owned_mat(const cv::Mat& m) { return m.u != nullptr ? m : m.clone(); }

}  // namespace vexto::image
