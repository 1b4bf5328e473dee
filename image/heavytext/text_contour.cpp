/*
 * Judges one contour by a chain of refusals, in which the size tests also keep the later divisions
 * away from zero.
 */
#include "image/heavytext/text_contour.h"

namespace vexto::image {

bool is_valid_text_contour(const ContourInput& contour, double width, double height) {
  const double area = contour.area();
  if (area < 30 || area > width * height * 0.05) return false;
  const cv::Rect box = contour.bounding_rect();
  if (box.width < 6 || box.height < 6) return false;
  const double aspect = static_cast<double>(box.width) / box.height;
  if (aspect < 0.2 || aspect > 6) return false;
  const double box_area = static_cast<double>(box.width) * box.height;
  const double fill_ratio = area / box_area;
  if (fill_ratio > 0.9 || fill_ratio < 0.08) return false;
  // An area of 220 in a hull of 400 gives 0.55 and goes on; a shape that fills its hull gives 1
  // and is refused.
  if (area / contour.hull_area() > 0.95) return false;
  // The same ratio as the box fill: together they keep 0.25 to 0.85.
  const double rectangularity = area / box_area;
  return !(rectangularity < 0.25 || rectangularity > 0.85);
}

}  // namespace vexto::image
