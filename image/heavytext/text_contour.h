// The character contour filter of the simple heavy-text check: whether an
// outer contour of the cleaned, binarised page has the size and shape of a
// written character.
#pragma once

#include "image/common/host_contour.h"

namespace vexto::image {

// Area from 30 to 5 % of the image, box sides of at least 6, aspect from
// 0.2 to 6, box fill from 0.25 to 0.85, and not nearly convex (area at most
// 0.95 of the hull's). The cheap tests run first; the hull only after them.
bool is_valid_text_contour(const ContourInput& contour, double width, double height);

}  // namespace vexto::image
