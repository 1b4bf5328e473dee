// vexto_image's table evidence for the table-aware text lines: the table
// structure test and the text contour filter.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "image/common/owned_mat.h"
#include "image/crop/host_opencv.h"
#include "image/textlines/cv_error.h"
#include "image/textlines/table_structure.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// The edge map's call as the host makes it.
void host_canny(const py::handle& gray) {
  py::module_::import("cv2").attr("Canny")(gray, 50, 150, py::arg("apertureSize") = 3);
}

py::tuple table_structure(py::object gray, py::object debug) {
  // The host splits the shape into rows and columns first: an array's own.
  gray = plain_if_array(gray);
  py::tuple shape = gray.attr("shape");
  if (shape.size() != 2) {
    PyErr_SetString(PyExc_ValueError, shape.size() > 2 ? "too many values to unpack (expected 2)"
                                                       : ("not enough values to unpack (expected 2, got " +
                                                          std::to_string(shape.size()) + ")").c_str());
    throw py::error_already_set();
  }
  cv::Mat image = host_image_view(py::reinterpret_borrow<py::array>(gray), {"Canny", "image", host_canny});
  TableEvidence e = with_cv_errors([&] {
    vexto::HostGilRelease nogil;
    // Edges, openings and the segment search of the whole picture cannot
    // poll: apart, on a copy of the host's pixels.
    return vexto::call_interruptibly([image = owned_mat(image)] { return detect_table_structure(image); });
  });
  if (py::bool_(debug) && e.is_table) {
    print_line("检测到表格: H=" + std::to_string(e.horizontal_pixels) + ", V=" + std::to_string(e.vertical_pixels));
  }
  return py::make_tuple(e.is_table, py::none());
}

// The image's limits, by the host's own arithmetic on `w` and `h` (so a
// value that is no number fails as the host's product would).
TextContourLimits limits_of(const py::object& w, const py::object& h) {
  auto times = [](const py::object& a, double b) { return py::float_(a * py::float_(b)).cast<double>(); };
  return {times(w, 0.8), times(h, 0.8), times(w * h, 0.05), times(w, 0.3), times(h, 0.3), times(w, 0.05),
          times(h, 0.05)};
}

py::tuple filter_contours(py::iterable contours, py::object w, py::object h) {
  py::list valid, boxes, areas;
  std::optional<TextContourLimits> limits;  // formed when a box first needs them, as the host's products are
  for (py::handle contour : contours) {
    poll_host_signals();
    ContourMeasures m = with_cv_errors([&] { return measure_contour(ContourInput(contour)); });
    if (m.box.width < 6 || m.box.height < 6) continue;
    if (!limits) limits = limits_of(w, h);
    if (!is_text_contour(m, *limits)) continue;
    valid.append(contour);
    boxes.append(py::make_tuple(m.box.x, m.box.y, m.box.width, m.box.height));
    areas.append(m.area);
  }
  py::object array = py::module_::import("numpy").attr("array");
  if (valid.empty()) return py::make_tuple(py::list(), array(py::list()), array(py::list()));
  return py::make_tuple(valid, array(boxes), array(areas));
}

void bind_table_evidence(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("detect_table_structure", &table_structure, py::doc("检测图像是否包含表格"), py::arg("gray"),
        py::arg("debug") = false);
  m.def("filter_contours", &filter_contours, py::doc("过滤轮廓，返回有效区域"), py::arg("contours"), py::arg("w"),
        py::arg("h"));
}

}  // namespace

const BindingRegistrar kTableEvidence("vexto_image", 330, bind_table_evidence);

}  // namespace vexto::image
