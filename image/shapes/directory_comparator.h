// The host class FastDirectoryComparator: per-image shape signatures, the
// shape-count prefilter and the comparison of two directories on two
// thread pools.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image::shapes {

// Builds the class (once per module); `matcher_class` is ShapeSetMatcher.
pybind11::object directory_comparator_class(const char* module, pybind11::object matcher_class);

}  // namespace vexto::image::shapes
