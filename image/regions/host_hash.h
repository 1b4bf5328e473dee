// Region hashes as the host gives and takes them: hash objects, their
// 16-digit text, or None.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <variant>

#include "image/fingerprint/phash.h"

namespace vexto::image {

// `hex_to_hash` of a stored text: the host hash object. Raises ValueError
// for anything that is no 64-bit hash text.
pybind11::object host_hash_from_hex(pybind11::handle text);

// The bits of a hash object or of its text; None gives nullopt. Raises
// ValueError for any other value.
std::optional<PerceptualHash> hash_from_host(pybind11::handle value);

// One region hash as a comparison sees it: none, a hash, or a value that
// raises its error only when it is compared.
using RegionHash = std::variant<std::monostate, PerceptualHash, std::exception_ptr>;
RegionHash region_hash(pybind11::handle value);

}  // namespace vexto::image
