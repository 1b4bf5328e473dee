// The host's block-wise comparison: `split_image_into_9_parts_advanced`
// cuts a 3 x 3 grid of views, and `compare_images9` scores the parts by SSIM,
// refining large dissimilar parts recursively and listing small ones.
// Coordinates stay host numbers, so non-integral input fails as the host's
// slicing does.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/common/host_image.h"
#include "image/streams/host_metrics.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object checked(PyObject* result) {
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}
py::object add(const py::handle& a, const py::handle& b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); }
py::object sub(const py::handle& a, const py::handle& b) { return checked(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object floor_div(const py::handle& a, long b) {
  return checked(PyNumber_FloorDivide(a.ptr(), py::int_(b).ptr()));
}
bool less(const py::handle& a, const py::handle& b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}
py::object slice(const py::object& start, const py::object& stop) {
  return checked(PySlice_New(start.ptr(), stop.ptr(), nullptr));
}

void report(long line, py::error_already_set& e) { report_error(line, to_utf8(py::str(e.value()))); }

py::object split_image_into_9_parts_advanced(const py::object& image, const py::object& width,
                                             const py::object& height) {
  long line = __LINE__ + 2;
  try {
    // The parts are views of an array's own memory, sliced as NumPy's own
    // array slices: nothing its class overrides is asked.
    const py::object plain = plain_if_array(image);
    py::object h3 = floor_div(height, 3), w3 = floor_div(width, 3);
    py::object heights[3] = {h3, h3, sub(sub(height, h3), h3)};
    py::object widths[3] = {w3, w3, sub(sub(width, w3), w3)};
    py::list parts, boxes;
    py::object y = py::int_(0);
    line = __LINE__ + 1;
    for (const py::object& h : heights) {
      py::object x = py::int_(0);
      for (const py::object& w : widths) {
        py::object bottom = add(y, h), right = add(x, w);
        parts.append(plain[py::make_tuple(slice(y, bottom), slice(x, right))]);
        boxes.append(py::make_tuple(x, y, right, bottom));
        x = right;
      }
      y = add(y, h);
    }
    return py::make_tuple(parts, boxes);
  } catch (py::error_already_set& e) {
    report(line, e);
    return py::none();
  }
}

void compare_images9(const py::object& image_a, const py::object& image_b, const py::object& reference,
                     const py::object& aloc, const py::object& label, const py::object& x1, const py::object& y1,
                     const py::object& x2, const py::object& y2) {
  const py::int_ fifty(50), sixty(60);
  py::object width = sub(x2, x1), height = sub(y2, y1);
  if (less(width, fifty) || less(height, fifty)) return;
  py::tuple cut_a = split_image_into_9_parts_advanced(image_a, width, height);
  py::tuple cut_b = split_image_into_9_parts_advanced(image_b, width, height);
  py::list parts_a = cut_a[0], boxes = cut_a[1], parts_b = cut_b[0];
  for (int n = 0; n < 9; ++n) {
    long line = __LINE__ + 2;
    try {
      py::tuple box = boxes[n];
      py::object left = box[0], top = box[1], right = box[2], bottom = box[3];
      // The host's SSIM with the channels on axis 2 and a data range of 255.
      py::object score = host_structural_similarity(parts_a[n], parts_b[n], py::int_(255), py::int_(2));
      line = __LINE__ + 1;
      if (!less(score, reference)) continue;
      if (less(sixty, sub(bottom, top)) && less(sixty, sub(right, left))) {
        compare_images9(parts_a[n], parts_b[n], score, aloc, add(label, py::str("C" + std::to_string(n))), add(x1, left),
                        add(y1, top), add(x1, right), add(y1, bottom));
      } else if (less(score, py::float_(0.6))) {
        aloc.attr("append")(py::make_tuple(add(x1, left), add(y1, top), sub(right, left), sub(bottom, top), score));
      }
    } catch (...) {
      report_failure(line);
    }
  }
}

void bind_splitter(py::module_& m) {
  m.def("split_image_into_9_parts_advanced", &split_image_into_9_parts_advanced, py::arg("gray_image"),
        py::arg("width"), py::arg("height"));
}

void bind_block_comparison(py::module_& m) {
  m.def("compare_images9", &compare_images9, py::arg("imageA"), py::arg("imageB"), py::arg("ssim"),
        py::arg("aloc"), py::arg("t"), py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"));
}

// The host sees the splitter among the fingerprint functions and the
// comparison after the pair score.
const BindingRegistrar kSplitter("vexto_image", 12, bind_splitter);
const BindingRegistrar kBlockComparison("vexto_image", 15, bind_block_comparison);

}  // namespace

}  // namespace vexto::image
