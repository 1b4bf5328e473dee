/*
 * Composes one BGR canvas of three by three equal cells from a dictionary of host arrays and
 * writes it as an image file. The panel functions draw on private copies and hand back new host
 * arrays, and the sheet brings each picture to the cell's size and three channels before copying
 * it in. Everything that touches host objects, including building the summary strings, comes first
 * under the GIL; the summary cell, the titles and the encoding follow without it, on native data
 * alone. Titles go on last because placing a picture overwrites its whole cell.
 */
#include "image/fasttext/visual_sheet.h"

#include <pybind11/numpy.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <vector>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/owned_mat.h"
#include "image/fasttext/host_arrays.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// Channel order is OpenCV's blue, green, red, so (0, 0, 255) is red.
const cv::Scalar kRed(0, 0, 255), kGreen(0, 255, 0), kYellow(0, 255, 255), kMagenta(255, 0, 255),
    kBlack(0, 0, 0);
// Row-major order: title i belongs to row i / 3 and column i % 3, so index 5 labels row 1, column
// 2. It has to stay in step with the cells chosen in save_visualization.
const std::array<const char*, 9> kTitles = {"Original",           "Grayscale",      "Table Detection",
                                            "Binary (OTSU)",      "Binary (Lines Removed)",
                                            "Contours Detection", "Text Lines",     "Processed Binary",
                                            "Result Summary"};

// An 8-bit host image as an OpenCV image (a copy: the sheet never writes
// the caller's arrays).
cv::Mat image_of(const py::object& value) {
  // NumPy's own C conversion of the value (an array's own memory), packed,
  // so a value that is no image fails with its error.
  const py::array array = packed_as(value, py::dtype::of<uint8_t>());
  // Missing axes count as 1: a one-dimensional array of n values becomes a column of n rows.
  const int rows = array.ndim() > 0 ? static_cast<int>(array.shape(0)) : 1;
  const int cols = array.ndim() > 1 ? static_cast<int>(array.shape(1)) : 1;
  const int channels = array.ndim() == 3 ? static_cast<int>(array.shape(2)) : 1;
  if (array.ndim() > 3 || channels > 4) throw py::value_error("expected an image of one to four channels");
  // The Mat header only borrows the array's memory, which may go when `array` does; the clone owns
  // its pixels.
  return cv::Mat(rows, cols, CV_8UC(channels), const_cast<void*>(array.data())).clone();
}

// Cells are addressed by zero-based row and column, and a later placement in the same cell
// replaces the earlier one.
class Sheet {
 public:
  // The canvas starts white, so a cell whose picture is skipped stays white.
  Sheet(int h, int w) : h_(h), w_(w), canvas_(3 * h, 3 * w, CV_8UC3, cv::Scalar::all(255)) {}

  // The axis count is taken from the host value, because a Mat cannot tell (h, w) from (h, w, 1).
  void place(const py::object& value, int row, int col) {
    if (value.is_none()) return;
    place(image_of(value), row, col, value.attr("ndim").cast<int>() == 2);
  }

  void place(cv::Mat img, int row, int col, bool two_axes) {
    if (two_axes) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
    if (img.rows != h_ || img.cols != w_) cv::resize(img, img, cv::Size(w_, h_));
    if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);  // (h, w, 1) broadcasts
    // Two and four channels end here. The resize has already happened, so for a cell of 100 by 200
    // a four-channel picture reports (100,200,4), whatever its own size was.
    if (img.channels() != 3) {
      throw py::value_error("could not broadcast input array from shape (" + std::to_string(h_) + "," +
                            std::to_string(w_) + "," + std::to_string(img.channels()) + ") into shape (" +
                            std::to_string(h_) + "," + std::to_string(w_) + ",3)");
    }
    // Columns scale with the width and rows with the height: with cells 100 high and 200 wide, row
    // 1, column 2 starts at x = 400, y = 100. Size and type match the cell by now, so the pixels
    // land in the canvas itself.
    img.copyTo(canvas_(cv::Rect(col * w_, row * h_, w_, h_)));
  }

  int h() const { return h_; }
  int w() const { return w_; }
  cv::Mat& canvas() { return canvas_; }

 private:
  int h_, w_;
  cv::Mat canvas_;
};

// Goes through the host's int(), so 12.7 becomes 12, and a value that does not fit a C int raises
// instead of wrapping.
int to_int(const py::handle& value) { return py::int_(py::reinterpret_borrow<py::object>(value)).cast<int>(); }

// A result's value, an array as its plain view: the sheet reads its own
// shape and pixels, never what its class reports.
py::object result_value(const py::object& results, const char* key) {
  return plain_if_array(results.attr("get")(key));
}

py::object copy_of_resized(const py::object& results) {
  py::object resized = result_value(results, "resized");
  return resized.attr("copy")();  // None fails here, as the host's copy does
}

// The table overlay: "gray" in colour, rule pixels of the mask in red. The
// host's own indexing checks the mask against the image.
py::object table_overlay(const py::object& gray, const py::object& mask) {
  cv::Mat colour;
  // A missing grey image becomes an empty Mat, on which cvtColor throws, so no blank overlay is
  // produced.
  cv::cvtColor(gray.is_none() ? cv::Mat() : image_of(gray), colour, cv::COLOR_GRAY2BGR);
  py::object overlay = host_array_of(colour);
  // The comparison selects pixels, and the tuple is spread over their three channels in blue,
  // green, red order.
  overlay[mask.attr("__gt__")(0)] = py::make_tuple(0, 0, 255);
  return overlay;
}

// Boxes are (x, y, width, height): (10, 20, 30, 40) is drawn from (10, 20) to (40, 60). The
// centres come second so that their dots stay visible over the box lines.
py::object contour_panel(const py::object& results) {
  py::object panel = copy_of_resized(results);
  cv::Mat img = image_of(panel);
  for (py::handle box : results.attr("get")("valid_boxes")) {
    poll_host_signals();  // no host code runs between the boxes
    py::tuple values = py::tuple(py::reinterpret_borrow<py::object>(box));
    if (values.size() != 4) raise_unpack_error(4, values.size());
    const int x = to_int(values[0]), y = to_int(values[1]), bw = to_int(values[2]), bh = to_int(values[3]);
    cv::rectangle(img, cv::Point(x, y), cv::Point(x + bw, y + bh), kGreen, 2);
  }
  py::object centres = result_value(results, "centers");
  if (!centres.is_none()) {
    for (py::handle row : centres) {
      poll_host_signals();
      // Centres may be fractional; the whole row is truncated to integers first, so each one has
      // to be an array row and not a plain tuple.
      py::object point = py::reinterpret_borrow<py::object>(row).attr("astype")(py::module_::import("builtins").attr("int"));
      cv::circle(img, cv::Point(point[py::int_(0)].cast<int>(), point[py::int_(1)].cast<int>()), 3, kRed, -1);
    }
  }
  return host_array_of(img);
}

// Tests presence only: a key that holds None passes here and then fails in to_int.
bool holds(const py::handle& record, const char* a, const char* b) {
  return record.contains(py::str(a)) && record.contains(py::str(b));
}

py::object lines_panel(const py::object& results, const py::object& lines_h, const py::object& lines_v) {
  cv::Mat img = image_of(copy_of_resized(results));
  for (py::handle line : lines_h) {
    poll_host_signals();
    // Read before the check of the ends, so a horizontal record needs "y_position" even when it is
    // not drawn; a vertical record without both ends is skipped before its position is read.
    const int y = to_int(line["y_position"]);
    if (holds(line, "x_start", "x_end")) {
      cv::line(img, cv::Point(to_int(line["x_start"]), y), cv::Point(to_int(line["x_end"]), y), kYellow, 2);
    }
  }
  for (py::handle line : lines_v) {
    poll_host_signals();
    if (!holds(line, "y_start", "y_end")) continue;
    const int x = to_int(line["x_position"]);
    cv::line(img, cv::Point(x, to_int(line["y_start"])), cv::Point(x, to_int(line["y_end"])), kMagenta, 2);
  }
  return host_array_of(img);
}

std::vector<std::string> summary_lines(const py::object& results, const py::object& lines_h,
                                       const py::object& lines_v) {
  // The default covers a missing key only; a stored None cannot become a tuple and raises.
  py::tuple verdict = py::tuple(results.attr("get")("final_result", py::make_tuple(false, 0, "")));
  if (verdict.size() != 3) raise_unpack_error(3, verdict.size());
  py::object format = py::module_::import("builtins").attr("format");
  // The host's own formatting gives the numbers their text, so a confidence of 0.87654 reads
  // 0.877. The empty string leaves a blank row between the verdict and the counts.
  return {
      std::string("Result: ") + (py::bool_(verdict[0]) ? "TEXT HEAVY" : "TEXT LIGHT"),
      "Confidence: " + format(verdict[1], ".3f").cast<std::string>(),
      "Reason: " + py::str(verdict[2]).cast<std::string>(),
      "",
      "Valid Contours: " + std::to_string(py::len(results.attr("get")("valid_contours", py::list()))),
      "Horizontal Lines: " + std::to_string(py::len(lines_h)),
      "Vertical Lines: " + std::to_string(py::len(lines_v)),
      "Table Detected: " + py::str(results.attr("get")("is_table", false)).cast<std::string>(),
  };
}

}  // namespace

void save_visualization(const py::object& results, const std::string& save_path) {
  auto get = [&](const char* key) { return result_value(results, key); };
  py::object original = get("original");
  if (original.is_none()) return;
  // Height comes first, then width; these two fix the size of every cell.
  py::tuple shape = original.attr("shape");
  Sheet sheet(shape[0].cast<int>(), shape[1].cast<int>());
  sheet.place(original, 0, 0);
  py::object gray = get("gray");
  sheet.place(gray, 0, 1);
  py::object mask = get("table_mask");
  // Without a detected table or a mask, the cell repeats the plain grey picture.
  if (py::bool_(get("is_table")) && !mask.is_none()) {
    sheet.place(table_overlay(gray, mask), 0, 2);
  } else {
    sheet.place(gray, 0, 2);
  }
  sheet.place(get("binary"), 1, 0);
  sheet.place(get("binary_no_lines"), 1, 1);
  // "valid_contours" only decides whether this panel appears; what is drawn comes from
  // "valid_boxes" and "centers".
  if (!get("valid_contours").is_none()) sheet.place(contour_panel(results), 1, 2);
  py::object lines_h = results.attr("get")("lines_h", py::list());
  py::object lines_v = results.attr("get")("lines_v", py::list());
  // Not guarded like the contour panel: a dictionary with "original" but no "resized" raises here,
  // before anything is written.
  sheet.place(lines_panel(results, lines_h, lines_v), 2, 0);
  sheet.place(get("processed"), 2, 1);

  const std::vector<std::string> info = summary_lines(results, lines_h, lines_v);
  bool written;
  {
    vexto::HostGilRelease release;
    cv::Mat panel(sheet.h(), sheet.w(), CV_8UC3, cv::Scalar::all(240));
    for (size_t k = 0; k < info.size(); ++k) {
      // The point is the text's baseline. The eighth line, k = 7, sits at 30 + 175 = 205, so lower
      // cells cut the text off.
      cv::putText(panel, info[k], cv::Point(10, 30 + 25 * static_cast<int>(k)), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                  kBlack, 1);
    }
    // Uses the overload that takes a Mat, since the one for host values would need the GIL.
    sheet.place(panel, 2, 2, false);
    for (int i = 0; i < 9; ++i) {
      cv::putText(sheet.canvas(), kTitles[i], cv::Point((i % 3) * sheet.w() + 10, (i / 3) * sheet.h() + 20),
                  cv::FONT_HERSHEY_SIMPLEX, 0.7, kRed, 2);
    }
    // Encoding a sheet of nine pictures cannot poll: it runs apart.
    written = vexto::call_interruptibly(
        [save_path, canvas = owned_mat(sheet.canvas())] { return cv::imwrite(save_path, canvas); });
  }
  // The GIL is held again once the block has ended. A false result from the encoder passes without
  // a message.
  if (written) print_line("可视化结果已保存到: " + save_path);
}

}  // namespace vexto::image
