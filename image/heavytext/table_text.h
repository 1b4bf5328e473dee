// The table pre-pass of the heavy-text check: the contours of what is left
// of an image once its ruled lines are cleared, and the test that says
// which of them look like text inside a table cell.
#pragma once

#include <opencv2/core.hpp>

#include "image/common/host_contour.h"

#include <vector>

namespace vexto::image {

// `binary` (8-bit, foreground 255) with every horizontal and vertical run of
// at least 49 pixels cleared.
cv::Mat remove_table_lines(const cv::Mat& binary);

// Whether `contour` of an image of `rows` x `columns` pixels passes the
// cell-text tests (area, box size, aspect, fill, circularity), in order.
bool is_text_in_cell(const ContourInput& contour, double rows, double columns);

struct TableText {
  std::vector<cv::Mat> contours;  // every contour found, int32 points
  int text_regions = 0;          // those above the area floor that pass the cell test
};

// The pass over a colour image; cv::Exception for an empty or unsuitable one.
// Polls the host's signals (HostInterrupt).
TableText detect_text_in_table(const cv::Mat& image);

}  // namespace vexto::image
