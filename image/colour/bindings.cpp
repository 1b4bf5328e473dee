// Host functions of the colour classifiers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/colour/colour_classifiers.h"
#include "image/colour/document_analyzer.h"
#include "image/fingerprint/image_reader.h"
#include "image/streams/array_mat.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object classify_by_color_ratio(py::object image_path) {
  py::array rgb = pillow_rgb_array(image_path);
  cv::Mat view = mat_view(rgb, {"cvtColor"});
  Json result;
  {
    vexto::HostGilRelease nogil;
    result = vexto::image::classify_by_color_ratio(view);
  }
  return host_from_json(result);
}

py::str quick_identify_enhanced(const HostPath& image_path) {
  SharedImage img;
  std::string label = "无法读取图片";
  {
    vexto::HostGilRelease nogil;
    img = read_image(image_path);
    if (img) label = vexto::image::quick_identify_enhanced(*img);
  }
  return label;
}

py::object quick_classify_by_color(const HostPath& image_path) {
  SharedImage img;
  ColourStatsResult r;
  {
    vexto::HostGilRelease nogil;
    img = read_image(image_path);
    if (img) r = vexto::image::quick_classify_by_color(*img);
  }
  if (!img) return py::make_tuple(py::none(), py::none(), "无法读取图片", py::none());
  return py::make_tuple(r.red_ratio, r.bw_ratio, r.message, host_from_json(r.color_stats));
}

py::object json_record(const std::string& image_path, Json (*classify)(const cv::Mat&), const Json& unreadable) {
  SharedImage img;
  Json result;
  {
    vexto::HostGilRelease nogil;
    img = read_image(image_path);
    if (img) result = classify(*img);
  }
  return host_from_json(img ? result : unreadable);
}

py::object quick_classify_by_color_simple(const HostPath& image_path) {
  static const Json kUnreadable = {
      {"type", "error"}, {"red_ratio", 0}, {"bw_ratio", 0}, {"color_count", 0}, {"message", "无法读取图片"}};
  return json_record(image_path, &vexto::image::quick_classify_by_color_simple, kUnreadable);
}

py::object classify_by_color_ratio_accurate(const HostPath& image_path) {
  static const Json kUnreadable = {{"type", "error"}, {"confidence", 0}, {"details", "无法读取图片"}};
  return json_record(image_path, &vexto::image::classify_by_color_ratio_accurate, kUnreadable);
}

void bind_colour_classifiers(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("classify_by_color_ratio", &classify_by_color_ratio, py::arg("image_path"));
  m.def("quick_identify_enhanced", &quick_identify_enhanced, py::arg("image_path"));
  m.def("quick_classify_by_color", &quick_classify_by_color, py::arg("image_path"));
  m.def("quick_classify_by_color_simple", &quick_classify_by_color_simple, py::arg("image_path"));
  m.def("classify_by_color_ratio_accurate", &classify_by_color_ratio_accurate, py::arg("image_path"),
        "修正版：准确统计颜色数量（考虑实际有效的颜色）");
}

void bind_document_analyzer(py::module_& m) { m.attr("DocumentAnalyzer") = make_document_analyzer_class(m); }

const BindingRegistrar kColourClassifiers("vexto_image", 280, bind_colour_classifiers);
const BindingRegistrar kDocumentAnalyzer("vexto_image", 285, bind_document_analyzer);

}  // namespace
}  // namespace vexto::image
