// Host functions on regions: suppression, labelled boxes, matching by hash
// and contour measures.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/module_bindings.h"
#include "image/common/host_contour.h"
#include "image/common/host_image.h"
#include "image/common/owned_mat.h"
#include "image/regions/host_hash.h"
#include "image/regions/region_detection.h"
#include "image/regions/suppression.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

py::list host_nms(py::iterable boxes, double threshold) {
  std::vector<BoxD> b;
  for (py::handle row : boxes) {
    poll_host_signals();
    py::sequence r = py::reinterpret_borrow<py::sequence>(row);
    if (py::len(r) != 4) throw py::value_error("a box must hold four numbers (x, y, w, h)");
    b.emplace_back(r[0].cast<double>(), r[1].cast<double>(), r[2].cast<double>(), r[3].cast<double>());
  }
  std::vector<int> kept;
  {
    vexto::HostGilRelease release;
    kept = nms(b, threshold);
  }
  py::list out;
  for (int i : kept) out.append(i);
  return out;
}

// The host draws with cv2.rectangle and cv2.putText into `img` in place:
// arrays OpenCV's bindings draw into are drawn natively; anything else
// (other element types and layouts, UMat, non-arrays) goes to those two
// calls of the host, which draw or raise as they do.
void host_draw_bbox_with_label(py::object img, py::object contour, py::object idx) {
  const cv::Rect r = ContourInput(contour).bounding_rect();
  const std::string label = py::str(idx);
  if (py::isinstance<py::array>(img)) {
    if (std::optional<cv::Mat> view = host_output_view(py::reinterpret_borrow<py::array>(img))) {
      draw_bbox_with_label(*view, r, label);
      return;
    }
  }
  py::module_ cv2 = py::module_::import("cv2");
  const py::tuple green = py::make_tuple(0, 255, 0);
  cv2.attr("rectangle")(img, py::make_tuple(r.x, r.y), py::make_tuple(r.x + r.width, r.y + r.height), green, 2);
  cv2.attr("putText")(img, label, py::make_tuple(r.x, r.y - 5), cv2.attr("FONT_HERSHEY_SIMPLEX"), 0.5, green, 1);
}

std::vector<RegionHash> region_hashes(py::iterable phashes, py::iterable boxes, std::vector<py::object>& box_objects) {
  std::vector<RegionHash> out;
  py::iterator h = py::iter(phashes), b = py::iter(boxes);
  for (; h != py::iterator::sentinel() && b != py::iterator::sentinel(); ++h, ++b) {
    poll_host_signals();
    out.push_back(region_hash(*h));
    box_objects.push_back(py::reinterpret_borrow<py::object>(*b));
  }
  return out;
}

py::list find_matching_regions(py::iterable phashes1, py::iterable boxes1, py::iterable phashes2,
                               py::iterable boxes2, py::object max_hamming_distance) {
  std::vector<py::object> b1, b2;
  std::vector<RegionHash> h1 = region_hashes(phashes1, boxes1, b1);
  std::vector<RegionHash> h2 = region_hashes(phashes2, boxes2, b2);
  const double limit = max_hamming_distance.cast<double>();
  py::list matches;
  for (size_t i = 0; i < h1.size(); ++i) {
    for (size_t j = 0; j < h2.size(); ++j) {
      if ((j & 0x3FFF) == 0) poll_host_signals();
      if (std::holds_alternative<std::monostate>(h1[i]) || std::holds_alternative<std::monostate>(h2[j])) continue;
      if (auto* e = std::get_if<std::exception_ptr>(&h1[i])) std::rethrow_exception(*e);
      if (auto* e = std::get_if<std::exception_ptr>(&h2[j])) std::rethrow_exception(*e);
      int dist = hash_distance(std::get<PerceptualHash>(h1[i]), std::get<PerceptualHash>(h2[j]));
      if (dist <= limit) matches.append(py::make_tuple(i, j, b1[i], b2[j], dist));
    }
  }
  return matches;
}

struct ContourMeasures {
  cv::Moments moments;
  cv::Rect box;
  double area;
  cv::RotatedRect rect;
};

// The measures in the host's order, so that a value OpenCV refuses fails
// at the same one.
ContourMeasures measure(const ContourInput& points) {
  ContourMeasures out;
  out.moments = points.moments();
  out.box = points.bounding_rect();
  out.area = points.area();
  out.rect = points.min_area_rect();
  return out;
}

py::tuple get_contour_features(py::object contour) {
  const ContourInput points(contour);
  ContourMeasures measures;
  if (!points.measured_by_host() && points.native_points().isContinuous() &&
      points.native_points().total() > (1u << 16)) {
    // A long contour is measured apart (a copy of its points), so that the
    // caller hears Ctrl-C meanwhile.
    vexto::HostGilRelease release;
    measures = vexto::call_interruptibly(
        [owned = owned_mat(points.native_points())] { return measure(ContourInput(owned)); });
  } else {
    measures = measure(points);
  }
  const cv::Moments& m = measures.moments;
  py::object cx, cy;
  if (m.m00 != 0) {
    // int() of the centre, as the host takes it: any size, and its own
    // errors for NaN and infinity (float points may give them).
    auto host_int = [](double v) {
      PyObject* number = PyLong_FromDouble(v);
      if (number == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(number);
    };
    cx = host_int(m.m10 / m.m00);
    cy = host_int(m.m01 / m.m00);
  } else {
    // x + w // 2 in the host's integers: floor division (a box of
    // infinite points can have a negative side) and no overflow.
    const cv::Rect& r = measures.box;
    auto centre = [](long long start, long long side) {
      return py::int_(start + (side >= 0 ? side / 2 : -((1 - side) / 2)));
    };
    cx = centre(r.x, r.width);
    cy = centre(r.y, r.height);
  }
  const cv::Rect& r = measures.box;
  const double area = measures.area;
  const cv::RotatedRect& rect = measures.rect;
  const double a = rect.size.width, b = rect.size.height;
  return py::make_tuple(cx, cy, r.width, r.height, area, std::min(a, b), std::max(a, b));
}

void bind_region_tools(py::module_& m) {
  using py::arg;
  m.def("nms", &host_nms, arg("boxes"), arg("threshold") = 0.5);
  m.def("draw_bbox_with_label", &host_draw_bbox_with_label, arg("img"), arg("contour"), arg("idx"));
  m.def("find_matching_regions", &find_matching_regions, arg("phashes1"), arg("boxes1"), arg("phashes2"),
        arg("boxes2"), arg("max_hamming_distance") = 10);
  m.def("get_contour_features", &get_contour_features, arg("contour"));
}

const BindingRegistrar kRegionTools("vexto_image", 121, bind_region_tools);

}  // namespace
}  // namespace vexto::image
