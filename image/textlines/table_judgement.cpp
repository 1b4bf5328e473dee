// vexto_image's table-aware heavy-text judgement: the kept lines of both
// directions against the table rules or the rules for other images; the
// first rule that matches gives the verdict.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Goes through the host's str(), so a number reads in a reason just as the host would print it.
std::string text(const py::object& value) { return to_utf8(py::str(value)); }

// `value` as the host's format(value, spec) writes it.
std::string formatted(const py::object& value, const char* spec) { return text(builtin("format")(value, spec)); }

// For fixed confidences, which reach the host as a Python float.
py::tuple verdict(bool is_text, double confidence, const std::string& reason) {
  return py::make_tuple(is_text, confidence, utf8_to_py(reason));
}

// For computed confidences: the host object is passed on as it is, keeping its numeric type.
py::tuple verdict(bool is_text, const py::object& confidence, const std::string& reason) {
  return py::make_tuple(is_text, confidence, utf8_to_py(reason));
}

// The lines of one direction that passed the point minimum. The sum is a host object grown with
// the host's own addition, so its type follows the records' counts.
struct KeptLines {
  std::vector<py::object> records;
  py::object points = py::int_(0);  // sum of their point counts
  size_t size() const { return records.size(); }
};

// Keeps input order. With min_points 3, counts of 2, 3 and 7 leave two records and a sum of 10;
// the dropped line adds nothing to either.
KeptLines kept(const py::object& lines, int min_points) {
  KeptLines out;
  for (py::handle line : lines) {
    poll_host_signals();
    py::object count = line[py::str("point_count")];
    if (!py::bool_(count >= py::int_(min_points))) continue;
    out.records.push_back(py::reinterpret_borrow<py::object>(line));
    out.points = out.points + count;
  }
  return out;
}

// The spread of the kept lines' positions over the image size; 0 for fewer
// than two lines or a size that is not above 0.
py::object coverage(const KeptLines& lines, const char* key, const py::object& size) {
  // Returns before any position is read, so a single line needs no position field.
  if (lines.size() < 2) return py::int_(0);
  py::list positions;
  for (const py::object& line : lines.records) {
    poll_host_signals();
    positions.append(line[py::str(key)]);
  }
  if (!py::bool_(size > py::int_(0))) return py::int_(0);
  // Positions 100, 250 and 400 on a size of 1000 give 0.3; only the outermost lines matter, not
  // how evenly the others are spread.
  return (builtin("max")(positions) - builtin("min")(positions)) / size;
}

// Rule order matters, because the first match returns. The divisions by a line count sit behind
// checks that the count is at least 2 or 3, so an empty direction never divides by zero.
py::tuple table_rules(const KeptLines& h, const KeptLines& v, const py::object& total_points) {
  const size_t n_h = h.size(), n_v = v.size();
  py::object float_n_h = py::float_(static_cast<double>(n_h)), float_n_v = py::float_(static_cast<double>(n_v));
  if (n_h >= 2 && n_v >= 2) {
    py::object per_row = h.points / float_n_h;
    // Four rows holding 40 points give 10 per row and pass. `total_points` is the caller's own
    // figure, not the sum over the kept lines.
    if (py::bool_(per_row >= py::int_(8)) && py::bool_(total_points >= py::int_(30))) {
      return verdict(true, 0.65, "表格内文字(" + std::to_string(n_h) + "行,每行" + formatted(per_row, ".0f") + "点)");
    }
    // Stops small grids before the looser rules below: 3 rows with 18 points average 6 and would
    // pass the next rule, but with 2 or 3 columns beside them they end here. Larger grids fall
    // through.
    if (n_h <= 3 && n_v <= 3) return verdict(false, 0.2, "可能是空表格或图片");
  }
  if (n_h >= 3 && py::bool_(h.points / float_n_h >= py::int_(5))) {
    return verdict(true, 0.6, "表格内水平文字(" + std::to_string(n_h) + "行)");
  }
  if (n_v >= 3 && py::bool_(v.points / float_n_v >= py::int_(5))) {
    return verdict(true, 0.6, "表格内垂直文字(" + std::to_string(n_v) + "列)");
  }
  return verdict(false, 0.3, "表格结构但缺少文字特征");
}

// Runs from strong evidence to weak, rows before columns at each step, so when both directions
// qualify the reason names the rows.
py::tuple other_rules(const KeptLines& h, const KeptLines& v, const py::object& img_h, const py::object& img_w) {
  const size_t n_h = h.size(), n_v = v.size();
  if (n_h < 2 && n_v < 2) return verdict(false, 0.0, "无足够文本行");
  // A direction with fewer than two lines gets coverage 0 and so fails each coverage bound below.
  py::object h_cov = coverage(h, "y_position", img_h), v_cov = coverage(v, "x_position", img_w);
  auto at_least = [](const py::object& value, double bound) { return py::bool_(value >= py::float_(bound)); };
  // Caps a confidence at `bound`; on a tie the host's min returns its first argument, the bound.
  auto smaller = [](double bound, const py::object& value) { return builtin("min")(py::float_(bound), value); };
  auto percent = [](const py::object& value) { return formatted(value * py::int_(100), ".1f") + "%"; };
  const std::string counts = "(H:" + std::to_string(n_h) + ",V:" + std::to_string(n_v) + ")";
  // One well-spread direction is enough, but the confidence averages both: coverages 0.4 and 0.2
  // give 0.3.
  if (n_h >= 3 && n_v >= 3 && (at_least(h_cov, 0.3) || at_least(v_cov, 0.3))) {
    return verdict(true, smaller(0.9, (h_cov + v_cov) / py::int_(2)), "双方向文本布局" + counts);
  }
  // Confidence grows with coverage, from 0.5 at coverage 0.2 up to the cap of 0.8 at 0.5.
  if (n_h >= 5 && at_least(h_cov, 0.2)) {
    return verdict(true, smaller(0.8, h_cov + py::float_(0.3)), "多行水平文本(" + std::to_string(n_h) + "行)");
  }
  if (n_v >= 5 && at_least(v_cov, 0.2)) {
    return verdict(true, smaller(0.8, v_cov + py::float_(0.3)), "多列垂直文本(" + std::to_string(n_v) + "列)");
  }
  // Only 3 or 4 rows get this far with such coverage, as 5 or more would have matched the rule for
  // many rows. Coverage 0.35 is written as 35.0%.
  if (n_h >= 3 && at_least(h_cov, 0.3)) {
    return verdict(true, 0.6, "水平文本行(" + std::to_string(n_h) + "行,覆盖" + percent(h_cov) + ")");
  }
  if (n_v >= 3 && at_least(v_cov, 0.3)) {
    return verdict(true, 0.6, "垂直文本列(" + std::to_string(n_v) + "列,覆盖" + percent(v_cov) + ")");
  }
  // Accepts two rows, or three and four whose coverage lies between 0.2 and 0.3, provided the kept
  // rows hold at least 30 points together.
  if (n_h >= 2 && py::bool_(h.points >= py::int_(30)) && at_least(h_cov, 0.2)) {
    return verdict(true, 0.4, "少量水平行但点数多(" + text(h.points) + "点)");
  }
  if (n_v >= 2 && py::bool_(v.points >= py::int_(30)) && at_least(v_cov, 0.2)) {
    return verdict(true, 0.4, "少量垂直列但点数多(" + text(v.points) + "点)");
  }
  return verdict(false, 0.1, "文本行不足" + counts);
}

// Filters both directions with the same minimum, then applies one rule set. The image size is used
// only without a table, `total_points` only with one.
py::tuple judge(py::object lines_h, py::object lines_v, py::object img_h, py::object img_w, py::object is_table,
                py::object total_points, py::object debug) {
  const bool table = py::bool_(is_table);
  // Table lines may be shorter: a line of 4 points counts in a table but is dropped elsewhere.
  const int min_points = table ? 3 : 5;
  KeptLines h = kept(lines_h, min_points), v = kept(lines_v, min_points);
  if (py::bool_(debug)) {
    print_line("有效水平行: " + std::to_string(h.size()) + ", 有效垂直行: " + std::to_string(v.size()) +
               ", 表格模式: " + text(is_table));
  }
  return table ? table_rules(h, v, total_points) : other_rules(h, v, img_h, img_w);
}

void bind_table_judgement(py::module_& m) {
  // Keeps pybind11 from adding generated signatures, so the docstring is just the given text.
  py::options options;
  options.disable_function_signatures();
  m.def("judge_with_table_awareness", &judge, py::doc("考虑表格情况的判断逻辑"), py::arg("lines_h"),
        py::arg("lines_v"), py::arg("img_h"), py::arg("img_w"), py::arg("is_table"), py::arg("total_points"),
        py::arg("debug") = false);
}

}  // namespace

const BindingRegistrar kTableJudgement("vexto_image", 332, bind_table_judgement);

}  // namespace vexto::image
