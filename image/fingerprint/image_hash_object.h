// The host's `ImageHash`: a 64-bit perceptual hash value with the hash
// library's text form, subtraction as Hamming distance, equality, hashing
// and pickling.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "image/fingerprint/phash.h"

namespace vexto::image {

// A new host ImageHash holding `hash`.
pybind11::object make_image_hash(PerceptualHash hash);

// The value of a host ImageHash; nullopt for any other object.
std::optional<PerceptualHash> image_hash_value(pybind11::handle object);

}  // namespace vexto::image
