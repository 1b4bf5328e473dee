// DocumentAnalyzer: seventeen colour-transition features carried onto a
// common scale, weighted text and stamp scores, the QR-code check and the
// natural-scene check.
#include "image/colour/document_analyzer.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/colour/document_checks.h"
#include "image/colour/host_class.h"
#include "image/common/host_image.h"
#include "image/common/owned_mat.h"
#include "image/common/host_numbers.h"
#include "image/streams/array_mat.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vexto::image {

namespace {

using Measure = double (*)(const cv::Mat&);

// Ties a raw feature key to the host method that yields it and to the native measure behind that
// method. The method name serves twice, for registering the method on the class and for looking it
// up on the instance.
struct FeatureOperation {
  const char* key;
  const char* method;
  Measure measure;
};

// The order here is the order in which the measures run and enter the raw dictionary. Each key
// also needs a range in norm_params, since normalisation walks the ranges and would leave out a
// feature without one.
const std::array<FeatureOperation, 12> kFeatureOperations = {{
    {"high_contrast_edges", "_check_high_contrast_edges", &high_contrast_edges},
    {"binary_regions", "_check_binary_regions", &binary_regions},
    {"color_uniformity", "_check_color_uniformity", &colour_uniformity},
    {"red_dominance", "_check_red_dominance", &red_dominance},
    {"texture_periodicity", "_check_texture_periodicity", &texture_periodicity},
    {"gradient_sharpness", "_check_gradient_sharpness", &gradient_sharpness},
    {"grayscale_ratio", "_check_grayscale_dominance", &grayscale_dominance},
    {"shape_circularity", "_check_shape_circularity", &shape_circularity},
    {"shape_rectangularity", "_check_shape_rectangularity", &shape_rectangularity},
    {"layout_alignment", "_check_layout_alignment", &layout_alignment},
    {"text_line_density", "_check_text_line_density", &text_line_density},
    {"stamp_cluster_score", "_check_stamp_clustering", &stamp_clustering},
}};

// Keys copied from the result of _classify_colors into the raw features. A replacement of that
// method has to supply all of them, or the lookup fails.
constexpr const char* kColourKeys[] = {"black_ratio", "white_ratio",    "red_ratio",     "other_ratio",
                                       "bw_ratio",    "is_binary_like", "has_red_signal"};
constexpr const char* kFlags[] = {"is_binary_like", "has_red_signal"};

// Builds a fresh dictionary of (min, max) ranges for each instance, so changing the ranges on one
// analyzer leaves the others alone.
py::dict norm_params() {
  py::dict p;
  const std::pair<const char*, py::tuple> ranges[] = {{"high_contrast_edges", py::make_tuple(0.03, 0.22)},
                                                      {"binary_regions", py::make_tuple(0.3, 1.0)},
                                                      {"color_uniformity", py::make_tuple(0.2, 0.85)},
                                                      {"red_dominance", py::make_tuple(0, 0.35)},
                                                      {"texture_periodicity", py::make_tuple(0.5, 1.0)},
                                                      {"gradient_sharpness", py::make_tuple(0, 0.6)},
                                                      {"grayscale_ratio", py::make_tuple(0.4, 1.0)},
                                                      {"shape_circularity", py::make_tuple(0, 1.0)},
                                                      {"shape_rectangularity", py::make_tuple(0, 1.0)},
                                                      {"layout_alignment", py::make_tuple(0, 1.0)},
                                                      {"text_line_density", py::make_tuple(0, 1.0)},
                                                      {"stamp_cluster_score", py::make_tuple(0, 1.0)},
                                                      {"black_ratio", py::make_tuple(0, 0.6)},
                                                      {"white_ratio", py::make_tuple(0, 0.8)},
                                                      {"red_ratio", py::make_tuple(0, 0.5)},
                                                      {"other_ratio", py::make_tuple(0, 0.7)},
                                                      {"bw_ratio", py::make_tuple(0.3, 1.0)}};
  for (const auto& [key, range] : ranges) p[key] = range;
  return p;
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// The image argument as an 8-bit three-channel view; `array` keeps it alive.
struct RgbImage {
  py::array array;
  cv::Mat view;
};
RgbImage rgb_image(const py::object& img_array) {
  RgbImage image;
  // The array's own memory packed by NumPy's C routines (its class is asked
  // for nothing).
  image.array = c_order(plain_array(img_array));
  // The dimension count is tested first because asking a 2-D array for its third extent would
  // raise a different error.
  if (image.array.ndim() != 3 || image.array.shape(2) != 3 || element_of(image.array) != kUint8Element)
    throw py::value_error("expected an h x w x 3 array of 8-bit values");
  // An array without elements becomes an empty matrix of the right type instead of a view of its
  // memory.
  image.view = image.array.size() == 0 ? cv::Mat(0, 0, CV_8UC3) : mat_view(image.array, {"cvtColor"});
  return image;
}

template <class F>
auto without_gil(F&& fn) {
  // The lock stays released until fn has returned, so fn must neither touch host objects nor
  // return one.
  vexto::HostGilRelease nogil;
  return fn();
}

// `measure` of the picture `rgb`, run apart on a copy of the host's pixels
// (whole-picture filters and passes that cannot poll), the caller waiting
// hearing the host's signals. Call without the GIL.
template <class Fn>
auto apart(Fn measure, const cv::Mat& rgb) {
  return vexto::call_interruptibly([measure, rgb = owned_mat(rgb)] { return measure(rgb); });
}

// A feature as a real number; one that is none fails with the host's float() error.
double number(const py::handle& mapping, const char* key) {
  // A missing key surfaces here as the host's KeyError. PyNumber_Float returns a new reference,
  // which is dropped once the double has been read.
  py::object value = mapping[py::str(key)];
  PyObject* real = PyNumber_Float(value.ptr());
  if (real == nullptr) throw py::error_already_set();
  const double out = PyFloat_AS_DOUBLE(real);
  Py_DECREF(real);
  return out;
}
// Uses the host's truth test, so a flag need not be a real bool: a NumPy bool or an int from a
// replaced method works too.
bool truth(const py::handle& mapping, const char* key) { return py::bool_(mapping[py::str(key)]); }

py::dict classify_colors(py::object, py::object img_array) {
  const RgbImage image = rgb_image(img_array);
  const cv::Mat& rgb = image.view;
  const PixelCensus c =
      without_gil([&] { return apart([](const cv::Mat& m) { return take_census(m, ChannelOrder::kRgb); }, rgb); });
  const double red = c.share(c.red), black = c.share(c.black), white = c.share(c.white), grey = c.share(c.grey);
  py::dict out;
  out["black_ratio"] = black;
  out["white_ratio"] = white;
  out["red_ratio"] = red;
  out["other_ratio"] = 1 - (((red + black) + white) + grey);
  out["bw_ratio"] = (black + white) + grey;
  // Grey is left out here although bw_ratio includes it: black 0.5, white 0.35 and grey 0.15 give
  // bw_ratio 1.0 but no binary flag.
  out["is_binary_like"] = black + white > 0.9;
  out["has_red_signal"] = red > 0.01;
  return out;
}

// Each numeric feature as (value - min) / (max - min) of its range,
// clamped to 0..1; the two flags as they are.
py::dict normalize_features(py::object self, py::dict raw) {
  py::dict out;
  // The ranges are read from the instance, so ranges set by host code take effect. A range whose
  // key is absent from raw raises KeyError.
  for (auto [key, range] : py::dict(self.attr("norm_params"))) {
    poll_host_signals();
    const double lo = range[py::int_(0)].cast<double>(), hi = range[py::int_(1)].cast<double>();
    const double v = raw[key].cast<double>();
    // With the range 0.3 to 1.0 a raw 0.65 becomes 0.35 / 0.7 = 0.5. A range without width would
    // divide by zero, so it acts as a step instead: 1 from hi upwards, 0 below.
    double scaled = hi > lo ? (v - lo) / (hi - lo) : (v >= hi ? 1.0 : 0.0);
    out[key] = std::clamp(scaled, 0.0, 1.0);
  }
  for (const char* flag : kFlags) out[flag] = raw[flag];
  return out;
}

// Scores the QR evidence from 0 to 1. A red signal rules a code out before the image is even read;
// otherwise finder marks set the base score, and grid peaks or a strongly two-toned picture can
// only raise it.
py::object check_qr_code(py::object, py::object img_array, py::object features) {
  if (truth(features, "has_red_signal")) return py::int_(0);
  const RgbImage image = rgb_image(img_array);
  const cv::Mat& rgb = image.view;
  const auto [finders, has_grid] = without_gil([&] {
    const cv::Mat gray = channel_mean_u8(rgb);
    const int count = finder_pattern_candidates(gray);
    // The second spectrum is computed only when the first shows no grid, as one direction is
    // enough.
    bool grid = has_grid_peaks(spectrum_profile(gray, true)) || has_grid_peaks(spectrum_profile(gray, false));
    return std::make_pair(count, grid);
  });
  // Python's max and min keep the chosen operand, so a score of 0 stays an int.
  py::object score = finders >= 3   ? py::object(py::float_(1.0))
                     : finders == 2 ? py::object(py::float_(0.7))
                     : finders == 1 ? py::object(py::float_(0.4))
                                    : py::object(py::int_(0));
  const py::object max = builtin("max"), min = builtin("min");
  // A grid sets a floor of 0.6: one finder mark rises from 0.4 to 0.6, while two keep their 0.7.
  if (has_grid) score = max(score, 0.6);
  // The feature is the normalised one, so this floor reaches at most 0.5: a value of 0.9 gives
  // 0.45, which lifts a single finder mark but not two.
  if (number(features, "binary_regions") > 0.6) score = max(score, number(features, "binary_regions") * 0.5);
  return min(1.0, score);
}

// Scores colour variety and the spread of gradient strengths equally, then corrects for stamp-like
// shapes and for a large share of unclassed colour. The features argument must be the normalised
// dictionary.
double check_natural_scene(py::object, py::object img_array, py::object features) {
  const RgbImage image = rgb_image(img_array);
  const cv::Mat& rgb = image.view;
  const auto [colours, histogram] =
      without_gil([&] { return std::make_pair(sampled_colour_variety(rgb), gradient_histogram(rgb)); });
  double color_score = std::min(1.0, static_cast<double>(colours) / 800);
  double gradient_score = 0;
  // A picture without gradients has no histogram, and its gradient score stays 0.
  if (!histogram.empty()) {
    py::module_ np = py::module_::import("numpy");
    py::array_t<long> counts(static_cast<py::ssize_t>(histogram.size()), histogram.data());
    // The small constants keep the division and the logarithm away from zero; an empty bin then
    // adds nothing to the entropy.
    py::object hist = counts / (np.attr("sum")(counts) + py::float_(1e-10));
    py::object entropy = -np.attr("sum")(hist * np.attr("log2")(hist + py::float_(1e-10)));
    // Entropy over 50 bins cannot exceed log2(50), about 5.64, so this part tops out near 0.94.
    gradient_score = std::min(1.0, entropy.cast<double>() / 6);
  }
  if (number(features, "shape_circularity") > 0.5 || number(features, "red_dominance") > 0.3) {
    gradient_score *= 0.5;
    color_score *= 0.5;
  }
  double score = color_score * 0.5 + gradient_score * 0.5;
  // Normalised other_ratio above 0.5 means a raw share above 0.35 with the default range. A score
  // of 0.5 and a ratio of 0.9 average to 0.7.
  if (number(features, "other_ratio") > 0.5) score = (score + number(features, "other_ratio")) / 2;
  return score;
}

// Returns (type, confidence, raw features). Measures fill raw, normalisation turns it into
// features, and the scores are weighed from those; the two flags are read from raw. Every step
// goes through the instance, so a subclass's replacement takes part.
py::tuple analyze_color_transition_type(py::object self, py::object image_path) {
  // The steps are native methods called from here, with no host code in
  // between to run a signal handler: they are polled for between steps.
  py::object img_array = pillow_rgb_array(image_path);
  poll_host_signals();
  py::object color_class = self.attr("_classify_colors")(img_array);
  py::dict raw;
  for (const FeatureOperation& op : kFeatureOperations) {
    poll_host_signals();
    raw[op.key] = self.attr(op.method)(img_array);
  }
  // The colour values must join raw before normalisation, which looks up five of them by range and
  // the two flags by name.
  for (const char* key : kColourKeys) raw[key] = color_class[py::str(key)];
  py::object features = self.attr("_normalize_features")(raw);
  poll_host_signals();
  py::object qr_score = self.attr("_check_qr_code_enhanced")(img_array, features);
  // A clear code ends the analysis before the natural-scene work. With the native check and
  // features clamped to 0..1, only three or more finder marks pass 0.85, since every other path
  // stops at 0.7.
  if (host::test(qr_score, py::float_(0.85), Py_GT)) return py::make_tuple("qr_code", qr_score, raw);

  auto f = [&](const char* key) { return number(features, key); };
  // The weights add up to 1, so features in 0..1 give a score in 0..1 before the adjustments
  // below. The last term fades to nothing once normalised red reaches 0.5.
  double text_score = f("binary_regions") * 0.3 + f("texture_periodicity") * 0.1 + f("grayscale_ratio") * 0.1 +
                      f("layout_alignment") * 0.2 + f("text_line_density") * 0.15 + f("bw_ratio") * 0.1 +
                      (1 - f("shape_circularity")) * 0.03 + (1 - std::min(1.0, f("red_ratio") * 2)) * 0.02;
  // These weights also add up to 1, which keeps the stamp score comparable with the text score.
  double stamp_score = f("red_dominance") * 0.3 + f("shape_circularity") * 0.25 + f("red_ratio") * 0.2 +
                       f("stamp_cluster_score") * 0.1 + f("gradient_sharpness") * 0.05 + f("color_uniformity") * 0.05 +
                       (1 - f("binary_regions")) * 0.05;
  // The host's methods' scores keep the host's arithmetic and comparisons.
  poll_host_signals();
  py::object natural_score = self.attr("_check_natural_scene_enhanced")(img_array, features);

  // The adjustments multiply rather than exclude each other. A round, strongly red picture meets
  // this rule and the third, ending with stamp times 2.4 and text times 0.15.
  if (truth(raw, "has_red_signal") && f("shape_circularity") > 0.4) {
    stamp_score *= 1.5;
    text_score *= 0.5;
  }
  // With the default ranges these limits mean a raw bw share above 0.895 and raw red below 0.01,
  // so this rule does not meet the red-signal one.
  if (f("bw_ratio") > 0.85 && f("red_ratio") < 0.02 && f("layout_alignment") > 0.3) {
    text_score *= 1.4;
    stamp_score *= 0.4;
  }
  if (f("red_ratio") > 0.15 && f("shape_circularity") > 0.6) {
    stamp_score *= 1.6;
    text_score *= 0.3;
  }
  const bool is_hybrid = truth(raw, "has_red_signal") && f("layout_alignment") > 0.2 && f("binary_regions") > 0.6;
  // The product may be any host number, as a replaced check can return its own type.
  // PyNumber_Multiply gives a new reference, or null with the host error set, which the next
  // statement throws.
  natural_score = py::reinterpret_steal<py::object>(PyNumber_Multiply(
      natural_score.ptr(), py::float_(f("other_ratio") > 0.6 && !truth(raw, "has_red_signal") ? 1.2 : 0.8).ptr()));
  if (!natural_score) throw py::error_already_set();

  py::dict scores;
  // Insertion order settles ties, because the host's max keeps the first of equal entries:
  // text_scan wins over stamp, and stamp over natural.
  scores["text_scan"] = text_score;
  scores["stamp"] = stamp_score;
  scores["natural"] = natural_score;
  scores["qr_code"] = qr_score;
  py::object image_type = builtin("max")(scores, "key"_a = scores.attr("get"));
  py::object confidence = scores[image_type];
  // Overrides the winner, even a natural or qr_code one, when both document scores are solid.
  // Stamp 0.5 and text 0.45 are within a factor of 1.2, so the result is hybrid at 0.475.
  if (is_hybrid && stamp_score > 0.4 && text_score > 0.4) {
    if (stamp_score > text_score * 1.2) {
      image_type = py::str("stamp");
      confidence = py::float_(stamp_score);
    } else if (text_score > stamp_score * 1.2) {
      image_type = py::str("text_scan");
      confidence = py::float_(text_score);
    } else {
      image_type = py::str("hybrid");
      confidence = py::float_((text_score + stamp_score) / 2);
    }
  }
  // The boosts can push a score past 1. The host's min then returns its integer operand, so 1.3 is
  // reported as the int 1.
  return py::make_tuple(image_type, builtin("max")(0, builtin("min")(1, confidence)), raw);
}

}  // namespace

py::array pillow_rgb_array(const py::object& image_path) {
  // Conversion to RGB gives three 8-bit channels whatever the file's mode, the layout rgb_image
  // insists on.
  py::object image = py::module_::import("PIL.Image").attr("open")(image_path).attr("convert")("RGB");
  return py::module_::import("numpy").attr("array")(image);
}

py::object make_document_analyzer_class(py::module_& m) {
  py::options options;
  // The setting lasts as long as the options object, so it must stay in scope while the methods
  // are added.
  options.disable_function_signatures();
  py::object cls = make_plain_class(m, "DocumentAnalyzer", "分析图片中的文本扫描件和印章特征（优化版）");
  set_plain_init(cls, "", "", py::cpp_function([](py::object self) { self.attr("norm_params") = norm_params(); }));
  add_method(cls, "analyze_color_transition_type", &analyze_color_transition_type,
             "\n        基于颜色过渡分析图像类型（优化版）\n        ", py::arg("image_path"));
  add_method(cls, "_check_qr_code_enhanced", &check_qr_code, "增强的二维码检测", py::arg("img_array"),
             py::arg("features"));
  add_method(cls, "_check_natural_scene_enhanced", &check_natural_scene, "增强的自然景物检测", py::arg("img_array"),
             py::arg("features"));
  add_method(cls, "_classify_colors", &classify_colors, nullptr, py::arg("img_array"));
  for (const FeatureOperation& op : kFeatureOperations) {
    Measure measure = op.measure;
    // Captures the function pointer by value, since the method outlives this loop. The array is
    // checked and viewed with the GIL held, and only the measuring runs without it.
    auto fn = [measure](py::object, py::object img_array) {
      const RgbImage image = rgb_image(img_array);
      return without_gil([&] { return apart(measure, image.view); });
    };
    add_method(cls, op.method, fn, nullptr, py::arg("img_array"));
  }
  add_method(cls, "_normalize_features", &normalize_features, nullptr, py::arg("raw_features"));
  return cls;
}

}  // namespace vexto::image
