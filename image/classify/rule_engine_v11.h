// The decision rules of the image-type classifier V11: a document, a
// photograph and a stamp score added up from the features, then a fixed
// cascade, document first.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// (type key, confidence) from a feature mapping (read by key). The scores
// are host numbers: they start as the int 0 and take the type the host's
// arithmetic gives each term; min and max return one of their arguments.
pybind11::tuple classify_rules_v11(const pybind11::handle& features);

}  // namespace vexto::image
