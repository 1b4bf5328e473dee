// is_heavy_text_image_simple and its building blocks: the image is read,
// binarised and cleared of rule lines without the GIL; the blob centres go
// to the text-line detector classes of the module (built by keyword, as the
// host would), and their lines to the plausibility verdict.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "image/common/apart_calls.h"
#include "image/common/host_numbers.h"
#include "image/heavytext/line_verdict.h"
#include "image/heavytext/parallel_lines.h"
#include "image/heavytext/segment_tests.h"
#include "image/heavytext/text_contour.h"
#include "image/streams/array_mat.h"
#include "image/streams/child_tasks.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vexto::image {

namespace {

// Needs the GIL, as it builds host objects. The "avg_angle" key exists only when the lines are
// parallel, so readers must check for it; "angles" is an empty list in every result.
py::dict parallel_line_result(const ParallelLines& found) {
  py::dict d;
  d["has_parallel_lines"] = py::bool_(found.has_parallel_lines);
  d["parallel_line_count"] = py::int_(found.lines.size());
  d["has_grid"] = py::bool_(found.has_grid);
  py::list lines;
  if (!found.lines.empty()) {
    // Each end point as the int32 scalar the Hough result holds.
    py::array_t<int32_t> all({static_cast<py::ssize_t>(found.lines.size()), py::ssize_t{4}});
    auto m = all.mutable_unchecked<2>();
    for (size_t i = 0; i < found.lines.size(); ++i)
      for (int k = 0; k < 4; ++k) m(i, k) = found.lines[i][k];
    for (size_t i = 0; i < found.lines.size(); ++i) lines.append(py::tuple(all[py::int_(i)]));
  }
  d["lines"] = lines;
  d["angles"] = py::list();
  if (found.has_parallel_lines) d["avg_angle"] = host_float64(found.avg_angle);
  return d;
}

py::dict detect_parallel_lines(py::array binary, py::object h, py::object w, py::object /*debug*/) {
  // Equal sides pick the height, which gives the same number.
  py::object longer = host::test(w, h, Py_GT) ? w : h;
  // The host's floor division is used, so a 1000 by 600 image needs segments of 250 pixels. A
  // failure is raised as the host's error.
  PyObject* quarter = PyNumber_FloorDivide(longer.ptr(), py::int_(4).ptr());
  if (!quarter) throw py::error_already_set();
  const double min_length = py::reinterpret_steal<py::object>(quarter).cast<double>();
  const cv::Mat image = host_image_view(binary, {"HoughLinesP", "image"});
  ParallelLines found;
  {
    // The search takes the GIL itself for NumPy, so it must not be held while waiting for it. The
    // block ends before the result dict is built, which needs the GIL again.
    vexto::HostGilRelease nogil;
    // The Hough transform cannot poll: it runs apart, on its own copy of
    // the host's pixels.
    found = vexto::call_interruptibly(
        [image = owned_mat(image), min_length] { return find_parallel_lines(image, min_length); });
  }
  return parallel_line_result(found);
}

// Measures the contour either directly or on a separate copy, with the same test and the same
// limits both ways.
bool valid_text_contour(py::handle cnt, double w, double h) {
  const ContourInput contour(cnt);
  const cv::Mat& points = contour.native_points();
  // Only contours of more than 65536 elements in continuous storage, and not measured by the host,
  // take the separate path. For smaller ones the copy and hand-over would not pay.
  if (!contour.measured_by_host() && points.isContinuous() && points.total() > (1u << 16)) {
    // A long contour is measured apart (a copy of its points), so that the
    // caller hears Ctrl-C meanwhile.
    vexto::HostGilRelease release;
    return vexto::call_interruptibly(
        [owned = owned_mat(points), w, h] { return is_valid_text_contour(ContourInput(owned), w, h); });
  }
  return is_valid_text_contour(contour, w, h);
}

// What the image side of the check finds.
struct Blobs {
  // Tells an unreadable image apart from one that was read but has no blobs.
  bool read = false;
  int rows = 0, cols = 0;
  ParallelLines parallel;
  std::vector<cv::Point> centers;
};

// The rule-line census only feeds the debug print, so it runs only then,
// beside the blob search.
Blobs find_blobs(const std::string& path, bool census) {
  // Works on plain C++ values only, because the caller has released the GIL.
  Blobs b;
  const cv::Mat img = imread_apart(path, cv::IMREAD_COLOR);
  // The defaults are returned, with read still false.
  if (img.empty()) return b;
  b.read = true;
  b.rows = img.rows;
  b.cols = img.cols;
  cv::Mat gray, binary;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  // The inverted threshold makes a pixel 255 when it is at least 2 darker than the weighted mean
  // of its 11 by 11 surroundings. Dark strokes thus become the foreground that the morphology and
  // contour steps work on.
  binary = adaptive_threshold_apart(gray, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 11, 2);
  std::future<ParallelLines> parallel;
  if (census) {
    // The captured Mat shares its pixels with the local one, so nothing below may write into
    // binary while the task runs; the following steps write to matrices of their own. The minimum
    // length is a whole number, as in detect_parallel_lines.
    parallel = vexto::start_apart(
        [binary, min_length = std::max(b.cols, b.rows) / 4] { return find_parallel_lines(binary, min_length); });
  }
  // Clear the horizontal and vertical runs at least a 30th of the image long.
  const cv::Mat kernel_h = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(b.cols / 30, 3), 1));
  const cv::Mat kernel_v = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, std::max(b.rows / 30, 3)));
  cv::Mat lines_h, lines_v, lines, cleaned, dilated;
  // Opening with a kernel one pixel thick keeps runs at least as long as the kernel and drops
  // shorter strokes, so mostly rules survive, not letters.
  cv::morphologyEx(binary, lines_h, cv::MORPH_OPEN, kernel_h, cv::Point(-1, -1), 1);
  cv::morphologyEx(binary, lines_v, cv::MORPH_OPEN, kernel_v, cv::Point(-1, -1), 1);
  cv::bitwise_or(lines_h, lines_v, lines);
  // Pixels set in both masks cancel out, which takes the long runs out of the strokes.
  cv::bitwise_xor(binary, lines, cleaned);
  // Thickens strokes by one pixel, so parts separated by a single empty pixel merge into one blob.
  cv::dilate(cleaned, dilated, cv::Mat::ones(2, 2, CV_8U), cv::Point(-1, -1), 1);
  std::vector<std::vector<cv::Point>> contours;
  // Only outer contours are taken, so the hole inside a letter does not add a second centre.
  find_contours_apart(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  for (const auto& contour : contours) {
    poll_host_signals();
    if (!is_valid_text_contour(ContourInput(contour), b.cols, b.rows)) continue;
    const cv::Rect box = cv::boundingRect(contour);
    // Integer halves: a box at x 10 with width 7 has its centre at 13.
    b.centers.emplace_back(box.x + box.width / 2, box.y + box.height / 2);
  }
  if (census) {
    // Waits in a way that still notices host signals; get() then hands over the result or rethrows
    // what the task threw.
    vexto::wait_checking_host_signals(parallel);
    b.parallel = parallel.get();
  }
  return b;
}

// Uses the host's +, so an image path of a type that cannot be added to text raises the host's
// error.
py::object concat(const py::object& a, const char* suffix) {
  PyObject* r = PyNumber_Add(a.ptr(), py::str(suffix).ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// The detector's lines, and how many points their "points" entries held
// (the entries are removed).
std::pair<py::list, long> detect(const char* detector, const char* extent_key, const char* tolerance_key,
                                 const py::array& centers, const py::object& image_path, const py::object& save_vis,
                                 const char* picture) {
  // Both detectors get the same four numbers; only the keywords of the last two differ between
  // them.
  py::object instance = host_global(detector)("distance_threshold"_a = 5, "min_line_points"_a = 8,
                                              py::arg(extent_key) = 0.3, py::arg(tolerance_key) = 3);
  // The suffix follows the whole path, extension included: a.png becomes a.png_line.jpg. Without a
  // visualisation no path is built and None is passed.
  py::object save_path = host::truth(save_vis) ? concat(image_path, picture) : py::object(py::none());
  py::list lines = instance.attr("extract_text_lines")(centers, "visualize"_a = save_vis, "save_path"_a = save_path);
  long points = 0;
  for (py::handle record : lines) {
    py::object r = py::reinterpret_borrow<py::object>(record);
    if (r.contains("points")) {
      // The total only feeds the debug print. Removing the entry changes the detector's record in
      // place, which does not affect the verdict, since that reads "point_count" instead.
      points += static_cast<long>(py::len(r["points"]));
      if (PyObject_DelItem(r.ptr(), py::str("points").ptr()) < 0) throw py::error_already_set();
    }
  }
  return {lines, points};
}

// Unreadable images and images with fewer than five blobs are answered before any detector is
// built; every other image gets its answer from the line verdict.
py::tuple is_heavy_text_image_simple(py::object image_path, py::object debug, py::object save_vis) {
  const auto start = std::chrono::steady_clock::now();
  // The path and the flag are turned into plain values while the GIL is still held, because the
  // image work below runs without it.
  const std::string path = platform_path(image_path);
  const bool verbose = host::truth(debug);
  Blobs blobs;
  {
    vexto::HostGilRelease nogil;
    blobs = find_blobs(path, verbose);
  }
  if (!blobs.read) return py::make_tuple(false, 0.0, "无法读取图像");
  const size_t n = blobs.centers.size();
  if (verbose) {
    print_line("平行线检测: " + std::to_string(blobs.parallel.lines.size()) + "条平行线, 网格结构: " +
               (blobs.parallel.has_grid ? "True" : "False"));
    print_line("候选文字轮廓数: " + std::to_string(n));
  }
  if (n < 5) return py::make_tuple(false, 0.0, "文字区域太少(" + std::to_string(n) + ")");
  // One row for each blob, x then y, shared by both detectors.
  py::array_t<int64_t> centers({static_cast<py::ssize_t>(n), py::ssize_t{2}});
  auto m = centers.mutable_unchecked<2>();
  for (size_t i = 0; i < n; ++i) {
    m(i, 0) = blobs.centers[i].x;
    m(i, 1) = blobs.centers[i].y;
  }
  // The horizontal detector runs first, and an exception from it means the vertical one is not
  // run.
  auto [horizontal, h_points] = detect("HorizontalTextLineDetector", "min_line_length", "y_tolerance", centers,
                                       image_path, save_vis, "_line.jpg");
  auto [vertical, v_points] = detect("VerticalTextLineDetector", "min_line_height", "x_tolerance", centers,
                                     image_path, save_vis, "_vertical.jpg");
  if (verbose) {
    print_line("水平文本行数: " + std::to_string(horizontal.size()) + " / " + std::to_string(h_points) + " / " +
               std::to_string(n));
    print_line("垂直文本行数: " + std::to_string(vertical.size()) + " / " + std::to_string(v_points) + " / " +
               std::to_string(n));
  }
  // The image size goes in as height, then width, matching the order the verdict expects.
  const py::tuple verdict = host::unpack(
      is_likely_real_text_lines(horizontal, vertical, py::int_(blobs.rows), py::int_(blobs.cols), debug), 3);
  // Covers everything from resolving the path to the verdict, and is only printed.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (verbose) {
    print_line("文本行真实性: " + host::text(verdict[0]) + " (置信度: " + host::format(verdict[1], ".2f") + ") - " +
               host::text(verdict[2]));
    print_line("处理时间: " + host::format(py::float_(elapsed), ".2f") + "秒");
  }
  return py::make_tuple(verdict[0], verdict[1], verdict[2]);
}

void bind_simple_heavy_text(py::module_& m) {
  // The setting holds while this object lives, so it must be created before the definitions below;
  // it keeps generated signatures out of their docstrings.
  py::options options;
  options.disable_function_signatures();
  using py::arg;
  m.def("check_is_fine_line", &check_is_fine_line, "\n    检查线段是否为细线（真正的表格线/边框）\n    而不是边缘纹理\n    ",
        arg("binary_img"), arg("x1"), arg("y1"), arg("x2"), arg("y2"));
  m.def(
      "check_regular_line_spacing", &check_regular_line_spacing,
      "\n    检查平行线之间的间距是否有规律\n    真正的表格线应该有均匀或规律的间距\n    ", arg("segments"), arg("angle"),
      arg("h"), arg("w"));
  m.def("do_segments_intersect", &do_segments_intersect, "判断两条线段是否相交", arg("seg1"), arg("seg2"));
  m.def(
      "check_grid_intersection",
      [](py::object indices1, py::object indices2, py::object line_segments, py::object, py::object) {
        // The two unnamed arguments, h and w, are accepted so that callers can pass them, but have
        // no effect on the result.
        return check_grid_intersection(indices1, indices2, line_segments);
      },
      "检查两组平行线是否相交形成网格", arg("indices1"), arg("indices2"), arg("line_segments"), arg("h"), arg("w"));
  // The debug argument is accepted and ignored.
  m.def("detect_parallel_lines", &detect_parallel_lines, "检测平行线（表格、边框、文本框）", arg("binary"), arg("h"),
        arg("w"), arg("debug") = false);
  m.def("calculate_connection_ratio", &calculate_connection_ratio, "", arg("points"));
  m.def(
      "check_text_line_consistency",
      [](py::object lines, py::object axis, py::object debug) { return check_text_line_consistency(lines, axis, debug); },
      "\n    检查检测到的文本行是否具有一致性\n    返回: (is_consistent, consistency_score, reason)\n    ", arg("lines"),
      arg("axis") = "y", arg("debug") = false);
  m.def(
      "check_text_line_spatial_distribution",
      [](py::object lines, py::object img_height, py::object img_width, py::object axis, py::object debug) {
        return check_text_line_spatial_distribution(lines, img_height, img_width, axis, debug);
      },
      "\n    检查文本行的空间分布是否合理\n    返回: (coverage_ratio, reason)\n    ", arg("lines"), arg("img_height"),
      arg("img_width"), arg("axis") = "y", arg("debug") = false);
  m.def(
      "check_line_spacing_consistency",
      [](py::object lines, py::object axis, py::object debug) { return check_line_spacing_consistency(lines, axis, debug); },
      "\n    检查文本行之间的间距是否一致\n    真实文字：行间距相对均匀（CV < 0.4）\n    机械纹理：行间距杂乱（CV > 0.7）\n"
      "    返回: (spacing_cv, stats_dict)\n    spacing_cv: 变异系数\n    stats_dict: 包含均值、标准差、间距列表\n    ",
      arg("lines"), arg("axis") = "y", arg("debug") = false);
  m.def(
      "is_likely_real_text_lines",
      [](py::object h, py::object v, py::object height, py::object width, py::object debug) {
        return is_likely_real_text_lines(h, v, height, width, debug);
      },
      "", arg("lines_horizontal"), arg("lines_vertical"), arg("img_height"), arg("img_width"), arg("debug") = false);
  // Bound to the wrapper, so long contours from the host are measured apart while short ones are
  // handled directly.
  m.def("is_valid_text_contour", &valid_text_contour, "\n    判断轮廓是否为有效的文字轮廓\n    ", arg("cnt"), arg("w"),
        arg("h"));
  m.def("is_heavy_text_image_simple", &is_heavy_text_image_simple,
        "\n    判断图片是否包含大量文字\n    返回: (is_heavy_text, confidence, reason)\n    ", arg("image_path"),
        arg("debug") = false, arg("save_vis") = false);
}

}  // namespace

// Constructed when the library is loaded, which hands over the binding function; nothing else in
// this code calls it.
const BindingRegistrar kSimpleHeavyText("vexto_image", 305, bind_simple_heavy_text);

}  // namespace vexto::image
