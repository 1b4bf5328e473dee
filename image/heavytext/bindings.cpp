// vexto_image's table pre-pass and the heavy-text check built on it. The
// classifiers the check hands over to are looked up when it runs, as the
// module globals (or built-in names) of the host.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>

#include <cstring>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/common/apart_calls.h"
#include "image/crop/host_opencv.h"
#include "image/heavytext/table_text.h"
#include "image/streams/array_mat.h"
#include "image/streams/child_tasks.h"
#include "image/textlines/cv_error.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::tuple host_contours(const std::vector<cv::Mat>& contours) {
  py::tuple out(contours.size());
  for (size_t i = 0; i < contours.size(); ++i) {
    py::array_t<int32_t> points({static_cast<py::ssize_t>(contours[i].rows), py::ssize_t{1}, py::ssize_t{2}});
    std::memcpy(points.mutable_data(), contours[i].data, sizeof(int32_t) * 2 * contours[i].rows);
    out[i] = points;
  }
  return out;
}

// An image argument; None (what the decoder gives for an unreadable file)
// is an empty image, which OpenCV refuses in its own words.
cv::Mat image_mat(py::handle image) {
  if (image.is_none()) return cv::Mat();
  return host_image_view(py::reinterpret_borrow<py::array>(image), {"cvtColor"});
}

// The pass, its count line and its triple.
py::tuple table_pass(py::object image, const cv::Mat& mat) {
  TableText found = with_cv_errors([&] {
    vexto::HostGilRelease nogil;
    return detect_text_in_table(mat);
  });
  print_line("检测到 " + std::to_string(found.text_regions) + " 个文字区域");
  // The shape an array itself records, not one its class reports.
  return py::make_tuple(host_contours(found.contours), plain_if_array(image).attr("shape"), image);
}

py::object remove_lines(py::array binary) {
  cv::Mat input = host_image_view(binary, {"morphologyEx"});
  return host_array_of(with_cv_errors([&] {
    vexto::HostGilRelease nogil;
    // Two wide openings of the whole picture, which cannot poll: apart, on
    // a copy of the host's pixels.
    return vexto::call_interruptibly([input = owned_mat(input)] { return remove_table_lines(input); });
  }));
}

bool cell_text(py::handle contour, py::object image_shape, py::object /*table_mask*/) {
  return with_cv_errors([&] {
    return is_text_in_cell(ContourInput(contour), py::float_(image_shape[py::int_(0)]).cast<double>(),
                           py::float_(image_shape[py::int_(1)]).cast<double>());
  });
}

// The primary route: decode, pre-pass, then the host's classifier.
py::object primary_check(py::object image_path, py::object debug) {
  cv::Mat decoded;
  {
    std::string path = platform_path(image_path);
    vexto::HostGilRelease nogil;
    decoded = imread_apart(path, cv::IMREAD_COLOR);
  }
  py::object image = decoded.empty() ? py::none() : py::object(host_array_copy(decoded));
  py::tuple pass = table_pass(image, decoded);
  py::object analysis_path =
      py::reinterpret_steal<py::object>(PyNumber_Add(image_path.ptr(), py::str("_text_analysis.jpg").ptr()));
  if (!analysis_path) throw py::error_already_set();
  return host_global("is_heavy_text_image")(pass[0], pass[1], pass[2], analysis_path, debug);
}

py::object check_if_heavy_text(py::object image_path, py::object debug, py::object visualize) {
  try {
    return primary_check(image_path, debug);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    if (py::bool_(debug)) print_line("判断失败: " + to_utf8(py::str(e.value())));
  } catch (const std::exception& e) {
    if (py::bool_(debug)) print_line(std::string("判断失败: ") + e.what());
  }
  return host_global("is_heavy_text_image_simple")(image_path, debug, visualize);
}

void bind_heavy_text(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("detect_text_in_table", [](py::object img) { return table_pass(img, image_mat(img)); }, py::arg("img"));
  m.def("remove_table_lines", &remove_lines, py::doc("去除表格线，仅保留文字笔画"), py::arg("binary_img"));
  m.def("is_chinese_text_in_cell", &cell_text, py::doc("针对表格单元格内的文字区域判断"), py::arg("contour"),
        py::arg("image_shape"), py::arg("table_mask") = py::none());
  m.def("check_if_heavy_text", &check_if_heavy_text, py::doc("独立判断图片是否包含大量文字"),
        py::arg("image_path"), py::arg("debug") = false, py::arg("visualize") = false);
}

}  // namespace

const BindingRegistrar kHeavyText("vexto_image", 310, bind_heavy_text);

}  // namespace vexto::image
