// The capped additive rule engine of the image-type classifier V7.
#pragma once

#include <pybind11/pybind11.h>

#include <array>

namespace vexto::image {

// The seven image types in their fixed order: the probability columns of a
// trained model and the order that breaks ties between equal scores.
inline constexpr std::array<const char*, 7> kImageTypeKeysV7 = {
    "stamp", "device", "photo_with_document", "electronic_doc", "natural_photo", "pattern", "other"};

// (type, confidence) from a feature mapping (read by key; the host's
// KeyError for a missing one). Scores keep the host's number types: whole
// numbers stay ints until a term computed from a real feature reaches them.
pybind11::tuple classify_rule_based_v7(const pybind11::handle& features);

}  // namespace vexto::image
