// The measures of the image-type check, each taken from the decoded image as
// the check's rule chain reads them. A measure that its step may leave at an
// integer default (0) is held as Json, so the verdict's details keep the
// integer/float distinction the host sees.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

#include "core/json_writer.h"

namespace vexto::image {

struct RedShare {
  double red_ratio = 0;       // share of pixels in the two red hue ranges
  Json red_area_ratio = 0;    // largest closed red blob / image area
};

// The pixels of an HSV image in the two red hue ranges (0-10 and 170-180,
// saturation and value at least 50), as 255.
cv::Mat red_mask(const cv::Mat& hsv);

// Red share of a BGR image's HSV version; the blob is measured only when
// more than 1 % of the pixels are red.
RedShare measure_red(const cv::Mat& hsv);

// The early seal verdict: red_ratio > 0.15 and red_area_ratio > 0.001.
bool is_red_seal(const RedShare& red);

// Directions in degrees (arctan2 of the reported end points) of the
// probabilistic Hough segments of a Canny edge map. Takes the GIL for
// NumPy's arctan2, as angle_deviation does for its arccos.
std::vector<double> line_angles(const cv::Mat& edges);

// The same for any vote threshold and minimum length (a share of the
// shorter image side, passed unrounded); line_angles is (80, 0.05).
std::vector<double> hough_angles(const cv::Mat& edges, int threshold, double min_length_share);

// Share of line directions near none of the axes and diagonals, from the
// 36-bin angle histogram; the integer 0 for five angles or fewer.
Json non_hv_ratio(const std::vector<double>& angles);

// |mean corner angle - 90| over the four-vertex outlines of the edge map;
// the integer 0 without any corner.
Json angle_deviation(const cv::Mat& edges);

// Share of grey pixels at 220 or above.
double white_percentage(const cv::Mat& gray);

// The four quadrants of an image (top left, top right, bottom left, bottom
// right); with an odd size the right and bottom ones are larger.
std::array<cv::Rect, 4> quadrants(const cv::Mat& gray);

// ORB keypoints (at most 100) in one quadrant of `gray`; 0 for an empty
// quadrant or a failed detection. Their population std is the spread.
int quadrant_keypoints(const cv::Mat& gray, const cv::Rect& quadrant);

// Std of gray minus its 3x3 median, over the square root of the megapixels.
double normalized_noise(const cv::Mat& gray);

// Clears the 8-connected components whose every contour, outer or hole,
// must enclose less than `min_area`: a polygon spanning W x H pixels
// encloses at most (W - 1)(H - 1). The other components trace exactly as
// before (same contours, same order), and a noisy page holds tens of
// thousands of such specks.
void drop_small_components(cv::Mat& binary, double min_area);

// Contours of the equalised, adaptively thresholded image that fill their
// rotated rectangle well and are not round.
std::vector<std::vector<cv::Point>> structured_squares(const cv::Mat& gray);

struct SquareText {
  bool has_text = false;
  Json text_ratio = 0;  // shapes with text / shapes; the integer 0 without text
};
SquareText text_in_squares(const cv::Mat& gray, const std::vector<std::vector<cv::Point>>& squares);

// Everything the rule chain reads.
struct CameraMeasures {
  Json non_hv_ratio = 0;
  Json angle_deviation = 0;
  double white_percentage = 0;
  bool is_white_bg = false;
  double kp_std = 0;
  double normalized_noise = 0;
  long grid_count = 0;
  bool has_text_in_squares = false;
  Json text_ratio = 0;
};

}  // namespace vexto::image
