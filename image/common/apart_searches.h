// OpenCV searches that cannot poll and last seconds on a large, busy
// picture (MSER regions, contour trees): each runs apart
// (vexto::call_interruptibly) while the caller waits polling the host's
// signals, so Ctrl-C, or a stopped batch, leaves it behind.
#pragma once

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "core/thread_pool.h"
#include "image/common/owned_mat.h"

namespace vexto::image {

// The point lists of `mser`'s regions of `gray` (detectRegions).
inline std::vector<std::vector<cv::Point>> mser_regions_apart(const cv::Ptr<cv::MSER>& mser, const cv::Mat& gray) {
  return vexto::call_interruptibly([mser, gray = owned_mat(gray)] {
    std::vector<std::vector<cv::Point>> regions;
    std::vector<cv::Rect> boxes;
    mser->detectRegions(gray, regions, boxes);
    return regions;
  });
}

// cv::findContours of `binary` into `contours` (and `hierarchy` when given).
template <class Contours>
void find_contours_apart(const cv::Mat& binary, Contours& contours, int mode, int method,
                         std::vector<cv::Vec4i>* hierarchy = nullptr) {
  struct Found {
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;
  };
  Found found = vexto::call_interruptibly([binary = owned_mat(binary), mode, method, tree = hierarchy != nullptr] {
    Found f;
    if (tree) {
      cv::findContours(binary, f.contours, f.hierarchy, mode, method);
    } else {
      cv::findContours(binary, f.contours, mode, method);
    }
    return f;
  });
  contours = std::move(found.contours);
  if (hierarchy != nullptr) *hierarchy = std::move(found.hierarchy);
}

}  // namespace vexto::image
