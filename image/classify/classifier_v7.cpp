// RobustCameraClassifierV7 and robust_camera_check_v7: the fifteen V7
// features, the rule engine, and a trained model when one was loaded and
// asked for. The class is a plain host class and its methods find each
// other on the instance, so a host subclass may replace any of them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>

#include <array>
#include <string>
#include <utility>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/classify/features_v7.h"
#include "image/classify/host_images.h"
#include "image/classify/model_loader.h"
#include "image/classify/rule_engine_v7.h"
#include "image/classify/square_cells.h"
#include "image/classify/texture_entropy.h"
#include "image/common/host_contour.h"
#include "image/colour/host_class.h"
#include "image/common/host_numbers.h"
#include "image/crop/host_opencv.h"
#include "image/fasttext/host_arrays.h"
#include "image/streams/array_mat.h"
#include "image/typecheck/decision_chain.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vexto::image {

namespace {

// The order is a contract: init_classifier copies the keys in this order to feature_names, and
// classify_ml lays out the model's input columns by it, so a reordering would feed the scaler and
// model the wrong columns. classify_ml does not apply the weights.
constexpr std::array<std::pair<const char*, double>, 15> kFeatureWeights = {{
    {"red_ratio", 1.5},
    {"red_area_ratio", 1.5},
    {"non_hv_ratio", 1.2},
    {"angle_deviation", 1.2},
    {"white_percentage", 1.0},
    {"kp_std", 0.8},
    {"noise_std", 0.8},
    {"grid_count", 0.9},
    {"text_in_squares_ratio", 1.3},
    {"text_density", 1.3},
    {"edge_density", 1.0},
    {"texture_entropy", 0.8},
    {"saturation_std", 0.7},
    {"aspect_ratio", 0.5},
    {"sharpness", 0.7},
}};

// OpenCV's failures reach the host as cv2.error, as the host's cv2 raises them.
template <class F>
auto with_cv_errors(F&& fn) {
  try {
    return fn();
  } catch (const cv::Exception& e) {
    // Unwinding has already ended a HostGilRelease inside fn, but importing cv2 and setting a
    // Python error need the GIL, so it is taken explicitly first.
    vexto::HostGilAcquire gil;
    PyErr_SetString(py::module_::import("cv2").attr("error").ptr(), e.what());
    throw py::error_already_set();
  }
}

// The cells' bounding rectangles, each measured as the host's cv2 measures
// that contour.
std::vector<cv::Rect> cell_boxes(const py::handle& contours) {
  std::vector<cv::Rect> out;
  for (py::handle c : contours) out.push_back(with_cv_errors([&] { return ContourInput(c).bounding_rect(); }));
  return out;
}

py::dict host_features(const CameraFeaturesV7& f) {
  py::dict d;
  auto put = [&](const char* key, const Json& v) {
    // Integer values stay ints and the rest become floats. The keys stored below must match
    // kFeatureWeights, since classify_ml reads a missing one as 0 without an error.
    d[key] = v.is_number_integer() ? py::object(py::int_(v.get<long long>())) : py::object(py::float_(v.get<double>()));
  };
  put("red_ratio", f.red_ratio);
  put("red_area_ratio", f.red_area_ratio);
  put("non_hv_ratio", f.non_hv_ratio);
  put("angle_deviation", f.angle_deviation);
  put("white_percentage", f.white_percentage);
  put("kp_std", f.kp_std);
  d["noise_std"] = py::module_::import("numpy").attr("float32")(f.noise_std);
  put("grid_count", f.grid_count);
  put("text_in_squares_ratio", f.text_in_squares_ratio);
  put("text_density", f.text_density);
  put("edge_density", f.edge_density);
  put("texture_entropy", f.texture_entropy);
  put("saturation_std", f.saturation_std);
  put("aspect_ratio", f.aspect_ratio);
  put("sharpness", f.sharpness);
  return d;
}

// The class's own method objects, to tell a host override from them.
struct Originals {
  py::object detect_squares, detect_text_in_squares, calculate_texture_entropy;
};
Originals& originals() {
  static Originals* o = new Originals();  // lives as long as the class
  return *o;
}

py::tuple detect_squares(py::object, py::object gray_img, int min_size, int max_size) {
  auto [array, gray] = image_view(gray_img, 1);
  // The init-capture g gives the structured binding a name of its own, as C++17 lambdas cannot
  // capture the binding itself. The GIL guard sits inside the lambda, so it is gone before
  // with_cv_errors handles a failure.
  SquareDetection found = with_cv_errors([&, &g = gray] {
    vexto::HostGilRelease nogil;
    return detect_square_cells(g, min_size, max_size);
  });
  py::list squares, contours;
  for (const SquareCell& s : found.squares) {
    py::dict cell;
    cell["center"] = py::make_tuple(s.center.x, s.center.y);
    cell["area"] = s.area;
    cell["rect"] =
        py::make_tuple(py::make_tuple(double(s.rect.center.x), double(s.rect.center.y)),
                       py::make_tuple(double(s.rect.size.width), double(s.rect.size.height)), double(s.rect.angle));
    squares.append(cell);
  }
  // extract_all_features passes this second list, not the dicts, on to detect_text_in_squares.
  for (const auto& c : found.contours) contours.append(contour_array(c));
  return py::make_tuple(squares, contours);
}

py::tuple detect_text_in_squares(py::object, py::object gray_img, py::object square_contours) {
  // Without cells the answer is fixed and gray_img is not looked at, so an unusable image raises
  // nothing on this path.
  if (py::len(square_contours) == 0) return py::make_tuple(false, 0, 0);
  const std::vector<cv::Rect> boxes = cell_boxes(square_contours);
  auto [array, gray] = image_view(gray_img, 1);
  TextInSquares text = with_cv_errors([&, &g = gray] {
    vexto::HostGilRelease nogil;
    return text_in_square_cells(g, boxes);
  });
  auto number = [](const Json& v) {
    return v.is_number_integer() ? py::object(py::int_(v.get<long>())) : py::object(py::float_(v.get<double>()));
  };
  return py::make_tuple(text.has_text, number(text.text_ratio), number(text.avg_text_density));
}

py::object calculate_texture_entropy(py::object, py::object gray_img, py::object window_size) {
  const Json result = host_texture_entropy(gray_img, window_size);
  return result.is_number_integer() ? py::object(py::int_(0)) : py::object(py::float_(result.get<double>()));
}

// The hooks are set only for replaced methods. They keep the host's results in locals and hand the
// native code placeholders; once it returns, the dict is built and the placeholders are
// overwritten from those locals.
py::dict extract_all_features(py::object self, py::object img) {
  auto [array, view] = colour_view(img);
  const Originals& o = originals();
  FeatureHooks hooks;
  // The host's own grey image, made once, for any method it replaced.
  auto host_gray = [](const cv::Mat& gray) { return host_image(gray.clone()); };
  // What the host's methods returned, stored as they came: a value that is
  // no number fails where the features are used, as it would in the host.
  py::object grid_count, text_ratio, text_density, texture;
  bool has_text = false;
  // Replacing either method sends both through self, because the second works on the contours the
  // first returned; the one not replaced then runs as the class's own method.
  if (is_overridden(self, "detect_squares", o.detect_squares) ||
      is_overridden(self, "detect_text_in_squares", o.detect_text_in_squares)) {
    // The hook refers to locals of this call, so it must not outlive it. It runs inside the
    // extraction below, which has released the GIL, and so takes the GIL before touching Python
    // objects.
    hooks.cells = [&](const cv::Mat& gray) {
      vexto::HostGilAcquire gil;
      // One cloned image serves both calls: detect_text_in_squares sees changes detect_squares
      // made in place, while the native grey image stays as it was.
      py::array g = host_gray(gray);
      py::tuple found = host::unpack(self.attr("detect_squares")(g), 2);
      grid_count = py::int_(py::len(found[0]));
      py::tuple text = host::unpack(self.attr("detect_text_in_squares")(g, found[1]), 3);
      has_text = host::truth(text[0]);
      text_ratio = text[1];
      text_density = text[2];
      return CellEvidence{};
    };
  }
  if (is_overridden(self, "calculate_texture_entropy", o.calculate_texture_entropy)) {
    hooks.texture = [&](const cv::Mat& gray) {
      vexto::HostGilAcquire gil;
      texture = self.attr("calculate_texture_entropy")(host_gray(gray));
      return Json(0);
    };
  }
  // A Python error raised in a hook is no cv::Exception, so with_cv_errors does not rewrite it as
  // cv2.error.
  CameraFeaturesV7 features = with_cv_errors([&, &v = view] {
    vexto::HostGilRelease nogil;
    return extract_features_v7(v, hooks);
  });
  py::dict d = host_features(features);
  // Tests whether the hook stored an object, not the value's truth, so a count of 0 from the host
  // still replaces the native one. With has_text false both text values become int 0, whatever the
  // host returned for them.
  if (grid_count) {
    d["grid_count"] = grid_count;
    d["text_in_squares_ratio"] = has_text ? text_ratio : py::int_(0);
    d["text_density"] = has_text ? text_density : py::int_(0);
  }
  if (texture) d["texture_entropy"] = texture;
  return d;
}

py::tuple classify_ml(py::object self, py::object features) {
  // The pair of None sends classify on to the rules, and the early return keeps scaler and model
  // from being read when they may not exist.
  if (!py::bool_(self.attr("use_ml"))) return py::make_tuple(py::none(), py::none());
  py::list row;
  for (py::handle key : self.attr("feature_names")) {
    poll_host_signals();
    row.append(features.attr("get")(key, 0));
  }
  py::module_ np = py::module_::import("numpy");
  py::object vector = np.attr("array")(row).attr("reshape")(1, -1);
  py::object scaled = self.attr("scaler").attr("transform")(vector);
  py::object probabilities = self.attr("model").attr("predict_proba")(scaled)[py::int_(0)];
  // Of probabilities 0.1, 0.7, 0.2 the best index is 1, which gives the second key and a
  // confidence of 70. The first wins a tie. The model's class columns must stand in the order of
  // kImageTypeKeysV7.
  py::object best = np.attr("argmax")(probabilities);
  py::object confidence = py::object(probabilities[best]) * py::int_(100);
  py::list keys;
  for (const char* k : kImageTypeKeysV7) keys.append(k);
  return py::make_tuple(keys[best], confidence);
}

py::tuple classify(py::object self, py::object img, py::object use_ml) {
  py::object features = self.attr("extract_all_features")(img);
  if (py::bool_(use_ml) && py::bool_(self.attr("use_ml"))) {
    py::tuple ml = host::unpack(self.attr("classify_ml")(features), 2);
    // The truth test comes first so that the None pair is not compared with 60. The bound is
    // strict: 60 falls to the rules, 60.5 keeps the model's answer.
    if (host::truth(ml[0]) && host::test(ml[1], py::int_(60), Py_GT)) return py::make_tuple(ml[0], ml[1], features);
  }
  py::tuple rule = host::unpack(self.attr("classify_rule_based")(features), 2);
  return py::make_tuple(rule[0], rule[1], features);
}

void init_classifier(py::object self, py::object model_path) {
  py::list names;
  py::dict weights;
  for (const auto& [key, weight] : kFeatureWeights) {
    names.append(key);
    weights[key] = weight;
  }
  self.attr("feature_names") = names;
  self.attr("feature_weights") = weights;
  // Cleared before the early returns, on which model and scaler are not set at all; it turns true
  // only at the end of loading, after both are in place.
  self.attr("use_ml") = false;
  if (!py::bool_(model_path)) return;
  if (!py::bool_(py::module_::import("os").attr("path").attr("exists")(model_path))) return;
  // A file that fails to read or to pass the model check leaves nothing of
  // itself on the instance.
  try {
    auto [model, scaler] = load_camera_model(model_path);
    self.attr("model") = model;
    self.attr("scaler") = scaler;
    self.attr("use_ml") = true;
    print_line("加载ML模型成功: " + to_utf8(py::str(model_path)));
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    print_line("加载ML模型失败，使用规则引擎");
    self.attr("model") = py::none();
    self.attr("scaler") = py::none();
    self.attr("use_ml") = false;
  }
}

py::tuple robust_camera_check_v7(py::object image_path, py::object use_ml, py::object model_path,
                                 py::object classifier_class) {
  py::object img = read_image_argument(image_path);
  // Returns before the classifier is made, so an unreadable image costs no model load. The tuple
  // keeps its three places, with the error in that of the features.
  if (img.is_none()) {
    py::dict error;
    error["error"] = "无法读取图像";
    return py::make_tuple("other", 0, error);
  }
  py::object classifier = classifier_class(model_path);
  py::tuple result = host::unpack(classifier.attr("classify")(img, use_ml), 3);
  const py::object kind = result[0];
  // Only a str is looked up; any other kind, such as None, becomes 未知.
  const std::string_view label = PyUnicode_Check(kind.ptr()) ? image_type_name(to_utf8(kind))
                                                             : std::string_view("未知");
  return py::make_tuple(py::str(label.data(), label.size()), result[1], result[2]);
}

void bind_classifier_v7(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  using py::arg;
  py::object cls = make_plain_class(m, "RobustCameraClassifierV7", nullptr);
  set_plain_init(cls, ", model_path=None", ", model_path", py::cpp_function(&init_classifier));
  cls.attr("__init__").attr("__doc__") =
      "\n        基于机器学习的分类器\n        如果model_path存在则加载模型，否则使用规则引擎\n        ";
  add_method(
cls, "extract_all_features", &extract_all_features, "提取所有特征", arg("img"));
  add_method(
cls, "detect_squares", &detect_squares, "检测方形区域", arg("gray_img"), arg("min_size") = 8,
         arg("max_size") = 150);
  add_method(
cls, "detect_text_in_squares", &detect_text_in_squares, "检测方块内是否有文字", arg("gray_img"),
         arg("square_contours"));
  add_method(
cls, "calculate_texture_entropy", &calculate_texture_entropy, "计算纹理熵", arg("gray_img"),
         arg("window_size") = 15);
  // Drops self, as the rules need only the features; classify still reaches it through the
  // instance, so a subclass can replace it.
  add_method(
      cls, "classify_rule_based", [](py::object, py::object features) { return classify_rule_based_v7(features); },
      "基于规则的分类（改进版）", arg("features"));
  add_method(
cls, "classify_ml", &classify_ml, "基于机器学习分类（如果有模型）", arg("features"));
  add_method(
cls, "classify", &classify, "主分类函数", arg("img"), arg("use_ml") = false);
  // The functions the instance's bound methods wrap, for the override checks.
  Originals& o = originals();
  // These reads have to follow the add_method calls. A different object here could make plain
  // instances look overridden and send them through the hooks.
  o.detect_squares = cls.attr("detect_squares");
  o.detect_text_in_squares = cls.attr("detect_text_in_squares");
  o.calculate_texture_entropy = cls.attr("calculate_texture_entropy");
  m.attr("RobustCameraClassifierV7") = cls;
  // With the defaults no model is loaded and the rules decide. The lambda holds cls, so rebinding
  // the module name has no effect on it.
  m.def(
      "robust_camera_check_v7",
      [cls](py::object image_path, py::object use_ml, py::object model_path) {
        return robust_camera_check_v7(image_path, use_ml, model_path, cls);
      },
      "V7版本：使用改进的规则引擎或机器学习", arg("image_path"), arg("use_ml") = false, arg("model_path") = py::none());
}

const BindingRegistrar kClassifierV7("vexto_image", 290, bind_classifier_v7);

}  // namespace
}  // namespace vexto::image
