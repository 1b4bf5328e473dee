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

// hex_to_hash of a host text. A text of other than 16 characters is no
// hash (its UTF-8 form is not 16 hexadecimal bytes), found without
// converting it.
std::optional<PerceptualHash> hex_text_hash(const pybind11::str& text);

// Raises `type` with `prefix` followed by the host's repr() of `value`,
// joined by the host (no copy of a long text through native strings).
[[noreturn]] void raise_with_repr(pybind11::handle type, const char* prefix, pybind11::handle value);

}  // namespace vexto::image
