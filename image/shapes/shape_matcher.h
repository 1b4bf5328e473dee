// The host class ShapeSetMatcher and what the directory comparison needs to
// know of a matcher object.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace vexto::image::shapes {

// Builds the class (once per module).
pybind11::object shape_matcher_class(const char* module);

// How a matcher object may be run without the host. Each flag is true when
// the object still uses this module's method of that name.
struct MatcherUse {
  bool extracts_natively;  // extract_all_contours, compute_shape_features, fourier_descriptors
  bool matches_natively;   // match_shapes_between_images, compute_similarity, check_containment_relationship
  double threshold;        // read when matches_natively
};
MatcherUse matcher_use(pybind11::handle matcher);

}  // namespace vexto::image::shapes
