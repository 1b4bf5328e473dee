/*
 * Converts region hashes between host values and native bits, with one strict text parser behind
 * all the entry points.
 */
#include "image/regions/host_hash.h"

#include <string>

#include "image/fingerprint/image_hash_object.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

PerceptualHash parse_hash_text(py::handle value) {
  std::optional<PerceptualHash> bits;
  if (py::isinstance<py::str>(value)) bits = hex_text_hash(py::reinterpret_borrow<py::str>(value));
  if (!bits) raise_with_repr(PyExc_ValueError, "not a 64-bit hash: ", value);
  return *bits;
}

}  // namespace

py::object host_hash_from_hex(py::handle text) { return make_image_hash(parse_hash_text(text)); }

std::optional<PerceptualHash> hash_from_host(py::handle value) {
  if (value.is_none()) return std::nullopt;
  // A hash object is tried first; a value not recognised as one must parse as text or raise.
  if (std::optional<PerceptualHash> bits = image_hash_value(value)) return bits;
  return parse_hash_text(value);
}

RegionHash region_hash(py::handle value) {
  if (value.is_none()) return std::monostate{};
  try {
    return *hash_from_host(value);
  } catch (...) {
    // Kept as a value, so a bad hash that is only ever paired with None raises nothing in a
    // comparison that skips None first.
    return std::current_exception();
  }
}

}  // namespace vexto::image
