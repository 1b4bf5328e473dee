/*
 * Thins overlapping boxes greedily and draws a labelled box. Suppression sorts the boxes by area,
 * then repeatedly keeps the first and filters the rest against it until none remain. The integer
 * overloads and those taking points convert their input and hand over to the general ones.
 */
#include "image/regions/suppression.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "core/host_signals.h"

namespace vexto::image {

std::vector<int> nms(const std::vector<BoxD>& boxes, double threshold) {
  struct Candidate {
    double x1, y1, x2, y2, area;
    int index;
  };
  std::vector<Candidate> order;
  order.reserve(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const BoxD& b = boxes[i];
    double x2 = b[0] + b[2], y2 = b[1] + b[3];
    order.push_back({b[0], b[1], x2, y2, (x2 - b[0] + 1) * (y2 - b[1] + 1), static_cast<int>(i)});
  }
  // A stable ascending sort by area, reversed.
  std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) { return a.area < b.area; });
  // Reversing the stable ascending order puts the later of two equal areas first; a stable
  // descending sort would put the earlier one first and change which box survives.
  std::reverse(order.begin(), order.end());

  std::vector<int> keep;
  while (!order.empty()) {
    poll_host_signals();
    // A copy, because the compaction below overwrites the front element while it is still being
    // compared.
    const Candidate i = order.front();
    keep.push_back(i.index);
    // Survivors move to the front in order. The kept box is not among them, so each round shrinks
    // the list and the loop ends.
    size_t kept = 0;
    for (size_t k = 1; k < order.size(); ++k) {
      if ((k & 0x3FFF) == 0) poll_host_signals();
      const Candidate& j = order[k];
      double w = std::max(0.0, std::min(i.x2, j.x2) - std::max(i.x1, j.x1) + 1);
      double h = std::max(0.0, std::min(i.y2, j.y2) - std::max(i.y1, j.y1) + 1);
      double inter = w * h;
      // Sides count both end pixels. Boxes (0, 0, 9, 9) and (5, 0, 9, 9) have area 100 each and
      // overlap 5 x 10 = 50, giving 50 / 150 = 0.33: the second goes at threshold 0.3 and stays at
      // 0.5.
      if (inter / (i.area + j.area - inter) <= threshold) order[kept++] = j;
    }
    order.resize(kept);
  }
  return keep;
}

std::vector<int> nms(const std::vector<cv::Rect>& boxes, double threshold) {
  std::vector<BoxD> b;
  b.reserve(boxes.size());
  for (const cv::Rect& r : boxes) b.emplace_back(r.x, r.y, r.width, r.height);
  return nms(b, threshold);
}

void draw_bbox_with_label(cv::Mat& img, const std::vector<cv::Point>& points, const std::string& label) {
  draw_bbox_with_label(img, cv::boundingRect(points), label);
}

void draw_bbox_with_label(cv::Mat& img, const cv::Rect& r, const std::string& label) {
  const cv::Scalar green(0, 255, 0);
  cv::rectangle(img, cv::Point(r.x, r.y), cv::Point(r.x + r.width, r.y + r.height), green, 2);
  // The point is the left end of the text's baseline, 5 pixels above the box's top edge.
  cv::putText(img, label, cv::Point(r.x, r.y - 5), cv::FONT_HERSHEY_SIMPLEX, 0.5, green, 1);
}

}  // namespace vexto::image
