// Host functions of the fast text check, the photo features, the
// visualisation sheet and the quick region detectors.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "image/common/owned_mat.h"
#include "image/fasttext/contrast_features.h"
#include "image/fasttext/frequency_features.h"
#include "image/fasttext/host_arrays.h"
#include "image/fasttext/quick_detectors.h"
#include "image/fasttext/verdict_file.h"
#include "image/fasttext/visual_sheet.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Needs the GIL. Repeated imports are cheap, as Python returns the module it has already loaded.
py::object numpy() { return py::module_::import("numpy"); }
// Makes a NumPy scalar, so that the host gets np.float64 and not a plain Python float.
py::object float64(double value) { return numpy().attr("float64")(value); }
py::object bool_(bool value) { return numpy().attr("bool_")(value); }

// Returns None whatever the check finds. The last two arguments are accepted so that calls passing
// them still bind, but they change nothing.
py::none is_heavy_text_image_fast(const py::object& image_path, const py::object&, const py::object&) {
  fast_text_check(image_path);
  return py::none();
}

// Keeps long horizontal and vertical strokes and drops the rest, by one opening with a flat kernel
// and one with a tall kernel. The kernels are a tenth of the picture: 1000 x 800 pixels give 100 x
// 1 and 1 x 80, so away from the border a horizontal run of 99 pixels vanishes and one of 100
// stays.
py::array detect_table_lines(const py::array& binary, const py::object&) {
  const auto [h, w] = two_axes(binary);
  if (binary.dtype().kind() == 'b') {
    // OpenCV's bindings refuse boolean arrays: the host's own call says so.
    py::module_ cv2 = py::module_::import("cv2");
    cv2.attr("morphologyEx")(binary, cv2.attr("MORPH_OPEN"),
                             cv2.attr("getStructuringElement")(cv2.attr("MORPH_RECT"), py::make_tuple(w / 10, 1)));
  }
  cv::Mat image = typed_view(binary, {"morphologyEx"});
  // Declared outside the block because the host array can be built from it only once the GIL is
  // held again.
  cv::Mat lines;
  {
    vexto::HostGilRelease release;
    // Wide openings of the whole picture, which cannot poll: apart, on a
    // copy of the host's pixels.
    lines = vexto::call_interruptibly([image = owned_mat(image), h = h, w = w] {
      cv::Mat horizontal, vertical, found;
      cv::morphologyEx(image, horizontal, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {w / 10, 1}));
      cv::morphologyEx(image, vertical, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, h / 10}));
      cv::bitwise_or(horizontal, vertical, found);
      // Two passes with a 2 x 2 kernel add two pixels in each direction, so a stroke one pixel
      // thick becomes three thick and small gaps close.
      cv::dilate(found, found, cv::Mat::ones(2, 2, CV_8U), cv::Point(-1, -1), 2);
      return found;
    });
  }
  return host_array_of(lines);
}

py::tuple analyze_frequency_features(const py::array& gray, const py::object&) {
  const auto [h, w] = two_axes(gray);
  // A side shorter than 2 is refused here with an IndexError worded like NumPy's, before any
  // conversion: 1 x 500 raises, 2 x 500 goes on.
  if (std::min(h, w) < 2) throw py::index_error("index -1 is out of bounds for axis 0 with size 0");
  const py::array values = converted(gray, py::dtype::of<double>(), true);
  FrequencyFeatures f;
  {
    vexto::HostGilRelease release;
    // The Mat is only a header over the buffer of `values`. That array therefore has to stay alive
    // through the call, and its rows must lie without gaps, as no step is given. The const_cast is
    // there because the Mat constructor takes a non-const pointer.
    f = frequency_features(cv::Mat(h, w, CV_64F, const_cast<void*>(values.data())));
  }
  py::dict details;
  details["energy_ratio"] = float64(f.energy_ratio);
  details["high_freq_energy"] = float64(f.high_freq_energy);
  // The energy in the tuple is the same host object as the one in `details`.
  return py::make_tuple(bool_(f.is_photo), details["high_freq_energy"], details);
}

// -sum(p * log(p + 1e-6)) with NumPy's own logarithm and summation.
double numpy_entropy(const std::vector<double>& p) {
  // contrast_features calls this while its caller has released the GIL, so it must be taken again
  // before any NumPy object is touched.
  vexto::HostGilAcquire gil;
  py::object np = numpy();
  py::object bins = py::array_t<double>(p.size(), p.data());
  // The 1e-6 keeps the logarithm finite for empty bins, which then add nothing to the sum. It also
  // shifts the result a little: two bins of 0.5 give about 0.693, and a single bin of 1 gives
  // about -0.000001 instead of 0.
  py::object terms = bins.attr("__mul__")(np.attr("log")(bins.attr("__add__")(1e-6)));
  return -np.attr("sum")(terms).cast<double>();
}

// Rounds for the printed lines only: 0.12345 with 3 decimals gives "0.123". Text too long for the
// buffer is cut off, not written past its end.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Computes all features in one go without the GIL, then prints them when asked and packs them for
// the host. The printed figures are rounded, the returned ones are not.
py::tuple analyze_image_contrast_enhanced(const py::array& gray, const py::object& debug) {
  // Called for its check of the array's shape alone; the sizes are not needed here.
  two_axes(gray);
  cv::Mat image = typed_view(gray, {"Sobel"});
  ContrastFeatures f;
  {
    vexto::HostGilRelease release;
    // `gray` is held by the caller's argument during this call, which keeps the pixels behind
    // `image` alive while the GIL is released.
    f = contrast_features(image, numpy_entropy);
  }
  // Takes the host's truth value, so any object works as the flag, and one whose truth test raises
  // passes that error on.
  if (py::bool_(debug)) {
    print_line("增强对比度分析:");
    print_line("  - 方向熵: " + fixed(f.direction_entropy, 2));
    print_line("  - 边缘密度: " + fixed(f.edge_density, 3) + ", CV: " + fixed(f.edge_density_cv, 3));
    print_line("  - LBP熵: " + fixed(f.lbp_entropy, 2) + ", 主模式比例: " + fixed(f.dominant_pattern_ratio, 3));
    print_line("  - 局部对比度CV: " + fixed(f.std_cv, 3));
    print_line("  - 高对比度区域比例: " + fixed(f.high_contrast_blocks, 3));
    print_line("  - 照片得分: " + fixed(f.photo_score, 3));
    print_line(std::string("  - 是否为照片: ") + (f.is_photo_likely ? "True" : "False"));
  }
  // Created once, so that the tuple and the dictionary share the same two objects.
  py::object score = float64(f.photo_score), verdict = bool_(f.is_photo_likely);
  py::dict features;
  features["direction_entropy"] = float64(f.direction_entropy);
  features["edge_density"] = float64(f.edge_density);
  features["edge_density_cv"] = float64(f.edge_density_cv);
  features["lbp_entropy"] = float64(f.lbp_entropy);
  features["dominant_pattern_ratio"] = float64(f.dominant_pattern_ratio);
  features["std_cv"] = float64(f.std_cv);
  features["high_contrast_blocks"] = float64(f.high_contrast_blocks);
  features["photo_score"] = score;
  features["is_photo_likely"] = verdict;
  return py::make_tuple(verdict, score, features);
}

// A detector that works without the GIL on the reader's shared image.
template <class F>
py::none detached(F&& detect) {
  {
    // The inner block gives the GIL back before the None is made. It does so as well when `detect`
    // throws, so pybind11 can turn the exception into a host error. `detect` itself must not touch
    // host objects.
    vexto::HostGilRelease release;
    detect();
  }
  return py::none();
}

void bind_fast_text(py::module_& m) {
  using py::arg;
  py::options options;
  // Must come before the definitions, since pybind11 reads the setting as each function is
  // defined.
  options.disable_function_signatures();
  m.def("is_heavy_text_image_fast", &is_heavy_text_image_fast, arg("image_path"), arg("debug") = false,
        arg("save_vis") = false);
  m.def("save_is_heavy_text_image_fast", &save_istext, arg("image_path"), arg("is_text"), arg("confidence"),
        arg("reason"));
  m.def("load_is_heavy_text_image_fast", &load_istext, arg("image_path"));
  m.def("detect_table_lines", &detect_table_lines, "检测并返回表格线条的掩码", arg("binary"), arg("debug") = false);
  m.def("analyze_frequency_features", &analyze_frequency_features, "\n    基于频域分析区分照片和文字\n    ",
        arg("gray"), arg("debug") = false);
  m.def("analyze_image_contrast_enhanced", &analyze_image_contrast_enhanced, "增强的对比度分析，更好地区分照片和文字",
        arg("gray"), arg("debug") = false);
  m.def("save_visualization", &save_visualization,
        "使用cv2保存可视化结果（将多个子图合并到一个图像中）\n\n    Args:\n        intermediate_results: "
        "包含中间结果的字典\n        save_path: 保存路径\n    ",
        arg("intermediate_results"), arg("save_path"));
}

// Defines eight functions that each take a path and return None. Five differ only in how the
// regions are drawn and come from a table, two share the MSER detector with its optimised flag off
// or on, and the last one combines strategies.
void bind_quick_detectors(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  struct EdgeMember {
    const char* name;
    const char* doc;
    EdgeDrawing drawing;
  };
  // A new way of drawing needs only a row here, as long as EdgeDrawing has a value for it.
  static const EdgeMember kMembers[] = {
      {"quick_detect", "\n    快速检测文字区域（简化版）\n    ", EdgeDrawing::kBoxes},
      {"quick_detect_contour", "\n    检测文字区域，画出任意形状轮廓\n    ", EdgeDrawing::kOutlines},
      {"quick_detect_convex", "\n    检测文字区域，画出凸包边框\n    ", EdgeDrawing::kHulls},
      {"quick_detect_polygon", "\n    检测文字区域，画出多边形近似边框\n    ", EdgeDrawing::kPolygons},
      {"quick_detect_filled", "\n    检测文字区域，用半透明填充\n    ", EdgeDrawing::kFilled},
  };
  for (const EdgeMember& member : kMembers) {
    // Copied out so that the lambda holds the value itself, because the bound function is called
    // long after this loop has ended.
    const EdgeDrawing drawing = member.drawing;
    m.def(
        member.name,
        [drawing](const HostPath& image_path) {
          // Capturing by reference is enough here, since `detached` runs the inner lambda before
          // it returns.
          return detached([&] { quick_detect_edges(image_path, drawing); });
        },
        member.doc, arg("image_path"));
  }
  m.def(
      "quick_detect_mser",
      [](const HostPath& image_path) { return detached([&] { quick_detect_mser(image_path, false); }); },
      "\n    使用MSER检测文字区域（对文字更敏感）\n    ", arg("image_path"));
  m.def(
      "quick_detect_mser_optimized",
      [](const HostPath& image_path) { return detached([&] { quick_detect_mser(image_path, true); }); },
      "\n    优化参数的 MSER 检测\n    ", arg("image_path"));
  m.def(
      "enhanced_text_detect",
      [](const HostPath& image_path) { return detached([&] { enhanced_text_detect(image_path); }); },
      "\n    融合多种策略的最终方案\n    ", arg("image_path"));
}

// Nothing else in the file refers to the two binding functions, so without these objects their
// members would not be defined.
const BindingRegistrar kFastText("vexto_image", 340, bind_fast_text);
const BindingRegistrar kQuickDetectors("vexto_image", 350, bind_quick_detectors);

}  // namespace
}  // namespace vexto::image
