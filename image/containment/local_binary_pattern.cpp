/*
 * Turns a grey matrix into neighbour codes: the entry point checks the channel count, allocates a
 * zeroed result of the input's type, and picks the pixel loop instantiated for the element depth.
 */
#include "image/containment/local_binary_pattern.h"

#include <stdexcept>

#include "core/host_signals.h"

namespace vexto::image {
namespace {

template <class T>
void code_pixels(const cv::Mat& gray, cv::Mat& lbp) {
  // Both loops skip the outermost pixels, so an image under three rows or columns comes back all
  // zero.
  for (int i = 1; i + 1 < gray.rows; ++i) {
    poll_host_signals();
    const T* up = gray.ptr<T>(i - 1);
    const T* row = gray.ptr<T>(i);
    const T* down = gray.ptr<T>(i + 1);
    T* out = lbp.ptr<T>(i);
    for (int j = 1; j + 1 < gray.cols; ++j) {
      const T c = row[j];
      // With c = 5, neighbours up[j - 1] = 5 and row[j + 1] = 9 and the rest lower, the code is
      // 128 + 16 = 144.
      int code = (up[j - 1] >= c) << 7 | (up[j] >= c) << 6 | (up[j + 1] >= c) << 5 | (row[j + 1] >= c) << 4 |
                 (down[j + 1] >= c) << 3 | (down[j] >= c) << 2 | (down[j - 1] >= c) << 1 | (row[j - 1] >= c);
      // For int8_t the codes above 127 wrap, so 255 is stored as -1.
      out[j] = static_cast<T>(code);
    }
  }
}

}  // namespace

cv::Mat local_binary_pattern(const cv::Mat& gray) {
  if (gray.channels() != 1) throw std::invalid_argument("local_binary_pattern needs a single-channel image");
  cv::Mat lbp = cv::Mat::zeros(gray.size(), gray.type());
  switch (gray.depth()) {
    case CV_8U: code_pixels<uint8_t>(gray, lbp); break;
    case CV_8S: code_pixels<int8_t>(gray, lbp); break;
    case CV_16U: code_pixels<uint16_t>(gray, lbp); break;
    case CV_16S: code_pixels<int16_t>(gray, lbp); break;
    case CV_32S: code_pixels<int32_t>(gray, lbp); break;
    case CV_32F: code_pixels<float>(gray, lbp); break;
    case CV_64F: code_pixels<double>(gray, lbp); break;
    default: throw std::invalid_argument("unsupported element type");
  }
  return lbp;
}

}  // namespace vexto::image
