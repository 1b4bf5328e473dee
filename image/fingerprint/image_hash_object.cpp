#include "image/fingerprint/image_hash_object.h"

#include <pybind11/numpy.h>
#include <pybind11/operators.h>

#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/common/host_image.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

struct ImageHash {
  PerceptualHash bits;
};

// The 8 x 8 boolean grid, first cell first.
py::array_t<bool> grid(const ImageHash& h) {
  py::array_t<bool> cells({8, 8});
  bool* out = cells.mutable_data();
  for (int i = 0; i < 64; ++i) out[i] = (h.bits >> (63 - i)) & 1;
  return cells;
}

ImageHash from_grid(const py::object& cells) {
  // The cells' own values as packed booleans, by NumPy's C conversion.
  const py::array flat = packed_as(cells, py::dtype::of<bool>());
  if (flat.size() != 64) throw py::value_error("ImageHash needs an 8 x 8 grid of bits");
  const bool* bits = static_cast<const bool*>(flat.data());
  PerceptualHash value = 0;
  for (int i = 0; i < 64; ++i) value = (value << 1) | (bits[i] ? 1 : 0);
  return {value};
}

ImageHash parse_hex(const std::string& text) {
  std::optional<PerceptualHash> value = hex_to_hash(text);
  if (!value) throw py::value_error("invalid literal for int() with base 16: " + to_utf8(py::repr(utf8_to_py(text))));
  return {*value};
}

ImageHash parse_hex_text(const py::str& text) {
  std::optional<PerceptualHash> value = hex_text_hash(text);
  if (!value) raise_with_repr(PyExc_ValueError, "invalid literal for int() with base 16: ", text);
  return {*value};
}

void bind_image_hash(py::module_& m) {
  py::class_<ImageHash>(m, "ImageHash")
      .def(py::init(&from_grid), py::arg("binary_array"))
      .def_property_readonly("hash", &grid)
      .def("__str__", [](const ImageHash& h) { return hash_to_hex(h.bits); })
      .def("__repr__", [](const ImageHash& h) { return py::repr(grid(h)); })
      .def("__sub__",
           [](const ImageHash& a, const py::object& other) {
             if (other.is_none()) throw py::type_error("Other hash must not be None.");
             std::optional<PerceptualHash> b = image_hash_value(other);
             if (!b) throw py::type_error("ImageHashes must be of the same shape.");
             return hash_distance(a.bits, *b);
           })
      .def("__eq__",
           [](const ImageHash& a, const py::object& other) -> py::object {
             if (other.is_none()) return py::bool_(false);
             std::optional<PerceptualHash> b = image_hash_value(other);
             if (!b) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a.bits == *b);
           })
      .def("__ne__",
           [](const ImageHash& a, const py::object& other) -> py::object {
             if (other.is_none()) return py::bool_(true);
             std::optional<PerceptualHash> b = image_hash_value(other);
             if (!b) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a.bits != *b);
           })
      // The hash library's own formula, so hashes key dictionaries alike.
      .def("__hash__",
           [](const ImageHash& h) {
             long sum = 0;
             for (int i = 0; i < 64; ++i) {
               if ((h.bits >> (63 - i)) & 1) sum += 1L << (i % 8);
             }
             return sum;
           })
      .def("__len__", [](const ImageHash&) { return 64; })
      .def(py::pickle([](const ImageHash& h) { return py::make_tuple(hash_to_hex(h.bits)); },
                      [](const py::tuple& state) { return parse_hex(state[0].cast<std::string>()); }));

  m.def("hex_to_hash", &parse_hex_text, py::arg("hexstr"));
}

const BindingRegistrar kImageHash("vexto_image", 5, bind_image_hash);

}  // namespace

py::object make_image_hash(PerceptualHash hash) { return py::cast(ImageHash{hash}); }

std::optional<PerceptualHash> hex_text_hash(const py::str& text) {
  if (PyUnicode_GetLength(text.ptr()) != 16) return std::nullopt;
  return hex_to_hash(to_utf8(text));
}

void raise_with_repr(py::handle type, const char* prefix, py::handle value) {
  py::object message = py::str(prefix) + py::repr(value);
  PyErr_SetObject(type.ptr(), message.ptr());
  throw py::error_already_set();
}

std::optional<PerceptualHash> image_hash_value(py::handle object) {
  if (!py::isinstance<ImageHash>(object)) return std::nullopt;
  return object.cast<const ImageHash&>().bits;
}

}  // namespace vexto::image
