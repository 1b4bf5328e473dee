// RobustCameraClassifierV11 and robust_camera_check_v11: the V11 measures
// and decision rules. The class is a plain host class whose methods find
// each other on the instance, so a host subclass may replace any of them;
// measures it did not replace run natively, side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "image/classify/features_v11.h"
#include "image/classify/host_images.h"
#include "image/classify/model_loader.h"
#include "image/classify/rule_engine_v11.h"
#include "image/classify/texture_entropy.h"
#include "image/colour/host_class.h"
#include "image/common/host_numbers.h"
#include "image/streams/array_mat.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// The class's own method objects, to tell a host override from them.
struct Originals {
  py::object detect_text_regions, detect_squares, calculate_texture_entropy;
};
// bind_classifier_v11 fills this once the methods are on the class, and extract_features reads it.
// It is never deleted, so no static destructor drops Python references after the interpreter has
// ended.
Originals& originals() {
  static Originals* o = new Originals();  // lives as long as the class
  return *o;
}

py::object host_number(const Json& v) {
  return v.is_number_integer() ? py::object(py::int_(v.get<long long>())) : host_float64(v.get<double>());
}

// A grey argument: a two-axis 8-bit array; the host's unpacking error for
// another number of axes, as `h, w = gray_img.shape` raises it.
std::pair<py::array, cv::Mat> gray_view(const py::object& gray_img) {
  // Only the number of axes is tested here: a colour array with three gives the first error, a
  // flat one the second with "got 1". Anything that is not an array goes straight to image_view.
  if (py::isinstance<py::array>(gray_img)) {
    const py::ssize_t axes = py::reinterpret_borrow<py::array>(gray_img).ndim();
    if (axes > 2) throw py::value_error("too many values to unpack (expected 2)");
    if (axes < 2) throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(axes) + ")");
  }
  return image_view(gray_img, 1);
}

py::list host_boxes(const std::vector<cv::Rect>& boxes) {
  py::list out;
  for (const cv::Rect& b : boxes) out.append(py::make_tuple(b.x, b.y, b.width, b.height));
  return out;
}

py::tuple host_squares(const SquareDetection& found) {
  py::list squares, contours;
  for (const SquareCell& s : found.squares) squares.append(contour_array(s.polygon));
  for (const auto& c : found.contours) contours.append(contour_array(c));
  return py::make_tuple(squares, contours);
}

py::list detect_text_regions(py::object, py::object gray_img) {
  auto [array, gray] = gray_view(gray_img);
  std::vector<cv::Rect> boxes;
  {
    // The result is declared outside this block because host_boxes builds Python objects and may
    // run only after the GIL is held again.
    vexto::HostGilRelease nogil;
    boxes = detect_text_boxes(gray);
  }
  return host_boxes(boxes);
}

py::tuple detect_squares(py::object, py::object gray_img, int min_size, int max_size) {
  auto [array, gray] = image_view(gray_img, 1);
  SquareDetection found;
  {
    vexto::HostGilRelease nogil;
    found = detect_square_cells(gray, min_size, max_size);
  }
  return host_squares(found);
}

py::object calculate_texture_entropy(py::object, py::object gray_img, py::object window_size) {
  return host_number(host_texture_entropy(gray_img, window_size));
}

// `text_area / (h * w)` and the box count, in the host's arithmetic, for
// boxes a host override returned.
std::pair<py::object, py::object> host_text_measures(const py::object& boxes, int rows, int cols) {
  // The sum starts as a Python int, so it takes on whatever number type the override's boxes hold.
  // Boxes (0, 0, 10, 20) and (5, 5, 30, 10) give 200 + 300 = 500, which on a 100 by 100 image is a
  // coverage of 0.05.
  py::object area = py::int_(0);
  for (py::handle box : boxes) {
    py::tuple b = host::unpack(py::reinterpret_borrow<py::object>(box), 4);
    area = area + b[2] * b[3];
  }
  const long pixels = static_cast<long>(rows) * cols;
  py::object coverage = pixels > 0 ? py::object(area / py::int_(pixels)) : py::object(py::int_(0));
  return {py::int_(py::len(boxes)), coverage};
}

// Works in two passes: the native measures together without the GIL, then the replaced ones
// through self while the dict is filled. An optional left empty in f is the sign to call the host
// method, except for lines, where it means zeros.
py::dict extract_features(py::object self, py::object img) {
  auto [array, view] = colour_view(img);
  const Originals& o = originals();
  NativeMeasures native;
  // The override checks look at Python objects, so they have to be settled before the GIL is
  // released.
  native.text_boxes = !is_overridden(self, "detect_text_regions", o.detect_text_regions);
  native.squares = !is_overridden(self, "detect_squares", o.detect_squares);
  native.texture_entropy = !is_overridden(self, "calculate_texture_entropy", o.calculate_texture_entropy);
  FeaturesV11 f;
  {
    vexto::HostGilRelease nogil;
    f = extract_features_v11(view, native);
  }
  const int rows = f.gray.rows, cols = f.gray.cols;
  py::object host_gray;  // made once, for the methods the host replaced
  auto gray = [&]() -> py::object {
    // The replaced methods in one call get this same array object, so a change one makes in place
    // is seen by the next. With nothing replaced it is not built.
    if (!host_gray) host_gray = host_image(f.gray);
    return host_gray;
  };
  py::dict d;
  d["white_percentage"] = host_float64(f.white_percentage);
  d["dark_percentage"] = host_float64(f.dark_percentage);
  if (f.text_boxes) {
    // Areas are summed in 64 bits and overlaps count twice, so coverage can pass 1: two 60 by 100
    // boxes in a 100 by 100 image give 1.2. No boxes give 0.0; no pixels give int 0 and avoid the
    // division.
    long long area = 0;
    for (const cv::Rect& b : *f.text_boxes) area += static_cast<long long>(b.width) * b.height;
    const long long pixels = static_cast<long long>(rows) * cols;
    d["text_region_count"] = py::int_(f.text_boxes->size());
    d["text_coverage"] = pixels > 0 ? py::object(py::float_(double(area) / double(pixels))) : py::object(py::int_(0));
  } else {
    auto [count, coverage] = host_text_measures(self.attr("detect_text_regions")(gray()), rows, cols);
    d["text_region_count"] = count;
    d["text_coverage"] = coverage;
  }
  if (f.lines) {
    d["line_count"] = py::int_(f.lines->line_count);
    d["h_lines"] = py::int_(f.lines->h_lines);
    d["v_lines"] = py::int_(f.lines->v_lines);
    // With h_lines 12, v_lines 8 and line_count 40 this is 0.5. It relies on line_count not being
    // 0 when lines is set; the else branch covers the case without lines.
    d["grid_strength"] = py::float_(double(f.lines->h_lines + f.lines->v_lines) / double(f.lines->line_count));
  } else {
    for (const char* key : {"line_count", "h_lines", "v_lines", "grid_strength"}) d[key] = py::int_(0);
  }
  if (f.squares) {
    d["square_count"] = py::int_(f.squares->squares.size());
  } else {
    // Only the first item of the override's result is counted, and the method is called with the
    // grey image alone, so its own size defaults apply.
    d["square_count"] = py::int_(py::len(self.attr("detect_squares")(gray())[py::int_(0)]));
  }
  d["non_hv_ratio"] = host_number(f.non_hv_ratio);
  d["angle_deviation"] = host_number(f.angle_deviation);
  d["noise_std"] = py::module_::import("numpy").attr("float32")(f.noise_std);
  d["texture_entropy"] =
      f.texture_entropy ? host_number(*f.texture_entropy) : self.attr("calculate_texture_entropy")(gray());
  d["saturation_std"] = host_float64(f.saturation_std);
  d["brightness_std"] = host_float64(f.brightness_std);
  d["color_variety"] = host_float64(f.color_variety);
  d["sharpness"] = host_float64(f.sharpness);
  d["red_ratio"] = host_float64(f.red_ratio);
  return d;
}

py::tuple classify(py::object self, py::object img) {
  py::object features = self.attr("extract_features")(img);
  py::tuple decision = classify_rules_v11(features);
  return py::make_tuple(decision[0], decision[1], features);
}

// The model file is read only through the restricted loader and the model
// check; whatever fails (missing, cut short, a refused class or state)
// leaves use_ml False and nothing of the file on the instance.
void init_classifier(py::object self, py::object model_path) {
  // Set first so that both early returns leave the flag defined; they set neither model nor
  // scaler, so readers have to test use_ml before touching those.
  self.attr("use_ml") = false;
  if (!py::bool_(model_path)) return;
  if (!py::bool_(py::module_::import("os").attr("path").attr("exists")(model_path))) return;
  try {
    auto [model, scaler] = load_camera_model(model_path);
    self.attr("model") = model;
    self.attr("scaler") = scaler;
    // Raised last, once both attributes are in place, so a failure in between cannot leave the
    // flag true.
    self.attr("use_ml") = true;
  } catch (py::error_already_set& e) {
    // Failures outside the ordinary kind are passed on to the caller instead of being turned into
    // use_ml False.
    if (!is_ordinary_failure(e)) throw;
    self.attr("model") = py::none();
    self.attr("scaler") = py::none();
    self.attr("use_ml") = false;
  }
}

py::tuple robust_camera_check_v11(py::object image_path, py::object classifier_class) {
  py::object img = read_image_argument(image_path);
  if (img.is_none()) {
    py::dict error;
    error["error"] = "无法读取图像";
    return py::make_tuple("其他", 0, error);
  }
  py::tuple result = host::unpack(classifier_class().attr("classify")(img), 3);
  py::dict type_names;
  type_names["photo"] = "照片";
  type_names["stamp"] = "印章";
  type_names["electronic_doc"] = "电子文档/截图";
  type_names["other"] = "其他类型";
  // A kind outside the table becomes 未知 instead of raising KeyError; the second and third values
  // pass through unchanged.
  return py::make_tuple(type_names.attr("get")(result[0], "未知"), result[1], result[2]);
}

void bind_classifier_v11(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  using py::arg;
  py::object cls = make_plain_class(m, "RobustCameraClassifierV11", nullptr);
  set_plain_init(cls, ", model_path=None", ", model_path", py::cpp_function(&init_classifier));
  add_method(cls, "extract_features", &extract_features, "提取所有特征", arg("img"));
  add_method(cls, "detect_text_regions", &detect_text_regions, "检测文字区域", arg("gray_img"));
  add_method(cls, "detect_squares", &detect_squares, "检测方形区域", arg("gray_img"), arg("min_size") = 8,
             arg("max_size") = 150);
  add_method(cls, "calculate_texture_entropy", &calculate_texture_entropy, "计算纹理熵", arg("gray_img"),
             arg("window_size") = 15);
  add_method(cls, "classify", &classify, "", arg("img"));
  Originals& o = originals();
  // Read back from the class after add_method so that is_overridden has the class's own methods to
  // compare with; any earlier, the attributes would not exist.
  o.detect_text_regions = cls.attr("detect_text_regions");
  o.detect_squares = cls.attr("detect_squares");
  o.calculate_texture_entropy = cls.attr("calculate_texture_entropy");
  m.attr("RobustCameraClassifierV11") = cls;
  // The lambda holds cls itself, so rebinding the module's RobustCameraClassifierV11 name does not
  // change which class this function builds.
  m.def(
      "robust_camera_check_v11", [cls](py::object image_path) { return robust_camera_check_v11(image_path, cls); },
      "\n    V11版本：分层判断\n    先判断文档，再判断照片\n    ", arg("image_path"));
}

const BindingRegistrar kClassifierV11("vexto_image", 300, bind_classifier_v11);

}  // namespace
}  // namespace vexto::image
