// Non-maximum suppression of region boxes and the labelled box drawing that
// every region detector shares.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vexto::image {

// A box (x, y, w, h); integer boxes are exact in double.
using BoxD = cv::Vec4d;

// Positions of the boxes that survive, largest (w + 1)(h + 1) first: a box
// goes when its intersection over union with a kept box exceeds
// `threshold`. Among equal areas the later box is taken first.
std::vector<int> nms(const std::vector<BoxD>& boxes, double threshold);
std::vector<int> nms(const std::vector<cv::Rect>& boxes, double threshold);

// Green bounding rectangle of `points` (the box `box`) and the label
// `label` above it.
void draw_bbox_with_label(cv::Mat& img, const std::vector<cv::Point>& points, const std::string& label);
void draw_bbox_with_label(cv::Mat& img, const cv::Rect& box, const std::string& label);

}  // namespace vexto::image
