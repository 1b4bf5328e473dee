#include "image/templates/texture_windows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "core/host_signals.h"
#include "image/common/numpy_stats.h"

namespace vexto::image::templates {

double texture_score(const cv::Mat& window) {
  cv::Mat laplacian;
  cv::Laplacian(window.clone(), laplacian, CV_64F);
  return numpy_var(laplacian.ptr<double>(), laplacian.total());
}

std::vector<TextureWindow> choose_windows(const cv::Mat& grey, int tw, int th, int step, int top_k) {
  std::vector<TextureWindow> candidates;
  for (int y = 0; y <= grey.rows - th; y += step) {
    poll_host_signals();
    for (int x = 0; x <= grey.cols - tw; x += step) {
      candidates.push_back({x, y, texture_score(grey(cv::Rect(x, y, tw, th)))});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TextureWindow& a, const TextureWindow& b) { return a.score > b.score; });
  std::vector<TextureWindow> chosen;
  cv::Mat occupied = cv::Mat::zeros(grey.rows, grey.cols, CV_8U);
  for (const TextureWindow& c : candidates) {
    if (static_cast<int>(chosen.size()) >= top_k) break;
    poll_host_signals();
    cv::Mat area = occupied(cv::Rect(c.x, c.y, tw, th));
    if (cv::countNonZero(area) > 0) continue;
    area.setTo(1);
    chosen.push_back(c);
  }
  return chosen;
}

}  // namespace vexto::image::templates
