/*
 * Scores the line records found in two directions and decides whether they look like real text.
 * Each direction is first cut down to records with enough points, then measured for likeness
 * between lines, for share of the image covered and for evenness of spacing. The verdict applies
 * these figures in a fixed order: uneven spacing can reject first, then layouts with lines in both
 * directions are judged, then a single direction. Records and numbers stay host objects
 * throughout, so the functions call back into the interpreter and need the GIL.
 */
#include "image/heavytext/line_verdict.h"

#include <string>
#include <vector>

#include "core/console.h"
#include "core/host_signals.h"
#include "image/common/host_numbers.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// Just the exact string "y" means horizontal. A non-string, "Y" or "x" falls to the vertical side
// without an error.
bool horizontal_axis(const py::handle& axis) {
  return PyUnicode_Check(axis.ptr()) && py::str(axis).cast<std::string>() == "y";
}

// Goes through the record's own get, so a missing key reads as the integer 0, while a key stored
// with None still comes back as None.
py::object field(const py::handle& record, const char* key) {
  return record.attr("get")(key, 0);
}

// The sorted positions of the records and their gaps above 0.
py::list positive_gaps(const py::list& sorted) {
  // Expects ascending input. Equal positions give a gap of 0 and are dropped, so the result can be
  // shorter than the count of positions minus one: 10, 10, 30, 55 gives 20 and 25.
  py::list gaps;
  for (size_t i = 1; i < sorted.size(); ++i) {
    poll_host_signals();
    py::object gap = sorted[i] - sorted[i - 1];
    if (host::test(gap, py::int_(0), Py_GT)) gaps.append(gap);
  }
  return gaps;
}

py::list sorted_list(const py::list& values) {
  // PySequence_List builds a new list, so sorting in place leaves the caller's order alone.
  py::list out = py::reinterpret_steal<py::list>(PySequence_List(values.ptr()));
  if (!out) throw py::error_already_set();
  if (PyList_Sort(out.ptr()) < 0) throw py::error_already_set();
  return out;
}

// The records with at least 8 points (a missing count is 0).
py::list kept_lines(const py::handle& lines) {
  py::list kept;
  for (py::handle record : lines) {
    poll_host_signals();
    // The record itself is appended, not a copy, so later readers see the same dict the caller
    // holds.
    if (host::test(field(record, "point_count"), py::int_(8), Py_GE)) kept.append(record);
  }
  return kept;
}

// Returns a null object for an empty list. The callers below ask only for a direction that has at
// least two kept lines.
py::object smallest_point_count(const py::list& lines) {
  py::object smallest;
  for (py::handle record : lines) {
    poll_host_signals();
    py::object count = field(record, "point_count");
    if (!smallest || host::test(count, smallest, Py_LT)) smallest = count;
  }
  return smallest;
}

// The defaults are what a direction with fewer than two lines reports: not consistent, no score,
// no coverage, and a spacing CV of 1.0, which reads as irregular.
struct DirectionStats {
  py::object consistent = py::bool_(false);
  py::object score = py::int_(0);
  py::object coverage = py::int_(0);
  py::object spacing_cv = py::float_(1.0);
};

// Runs the three checks on one direction and keeps their figures, dropping the reason texts. With
// exactly two lines the spacing CV is still the 1.0 fallback, because one gap has no spread to
// measure.
DirectionStats measure(const py::list& lines, const char* axis, const py::handle& height, const py::handle& width,
                       const py::handle& debug) {
  DirectionStats s;
  if (lines.size() < 2) return s;
  const py::str axis_text(axis);
  py::tuple consistency = check_text_line_consistency(lines, axis_text, debug);
  s.consistent = consistency[0];
  s.score = consistency[1];
  s.coverage = check_text_line_spatial_distribution(lines, height, width, axis_text, debug)[0];
  s.spacing_cv = check_line_spacing_consistency(lines, axis_text, debug)[0];
  return s;
}

py::tuple verdict(bool is_text, const py::object& confidence, const std::string& reason) {
  return py::make_tuple(py::bool_(is_text), confidence, py::str(reason));
}

}  // namespace

py::tuple check_text_line_consistency(const py::handle& lines, const py::handle& axis, const py::handle& debug) {
  if (py::len(lines) < 2) return py::make_tuple(false, 0.0, "行数不足");
  const bool horizontal = horizontal_axis(axis);
  // The extent keys follow the direction: length for horizontal lines, height for vertical ones.
  // Reading the other pair would only collect zeros where the records lack it.
  const std::vector<const char*> collected = horizontal
                                                 ? std::vector<const char*>{"point_count", "length", "length_ratio", "max_gap"}
                                                 : std::vector<const char*>{"point_count", "height", "height_ratio", "max_gap"};
  py::dict values;
  for (const char* name : collected) values[name] = py::list();
  for (py::handle record : lines) {
    poll_host_signals();
    // The cast yields another reference to the list stored in the dict, so the append changes the
    // stored list.
    for (const char* name : collected) values[name].cast<py::list>().append(field(record, name));
  }
  std::vector<std::pair<std::string, py::object>> cvs;
  // This fixed order sets the order of the debug output; names not collected for this direction
  // are skipped.
  for (const char* name : {"point_count", "length", "height", "length_ratio", "height_ratio", "max_gap"}) {
    if (!values.contains(name)) continue;
    py::list positive;
    for (py::handle v : values[name].cast<py::list>()) {
      poll_host_signals();
      if (host::test(v, py::int_(0), Py_GT)) positive.append(v);
    }
    // A measure with fewer than two positive values is left out of the average instead of counting
    // as perfectly even.
    if (positive.size() < 2) continue;
    py::object mean = host::mean(positive);
    if (host::test(mean, py::int_(0), Py_GT)) cvs.emplace_back(name, host::stdev(positive) / mean);
  }
  if (cvs.empty()) return py::make_tuple(false, 0.0, "无法计算一致性");
  py::list cv_values;
  for (const auto& [name, cv] : cvs) cv_values.append(cv);
  // Each usable measure weighs the same. CVs of 0.2, 0.3 and 0.4 average 0.3, which gives a score
  // of 0.7 and a consistent result.
  const py::object avg_cv = host::mean(cv_values);
  // max(0, min(1, 1 - avg_cv)): the bound itself (an int) at or beyond it.
  py::object score = py::int_(1) - avg_cv;
  if (!host::test(score, py::int_(1), Py_LT)) score = py::int_(1);
  // An average CV of 1.3 would give -0.3 and ends here as 0.
  if (!host::test(score, py::int_(0), Py_GT)) score = py::int_(0);
  if (host::truth(debug)) {
    print_line("  文本行一致性分析 (" + host::text(axis) + "):");
    for (const auto& [name, cv] : cvs) print_line("    " + name + ": CV=" + host::format(cv, ".3f"));
    print_line("    平均CV: " + host::format(avg_cv, ".3f") + ", 一致性分数: " + host::format(score, ".3f"));
  }
  // Tests the average itself, not the clamped score; exactly 0.6 is not consistent. The host's
  // comparison result is passed on as it is.
  py::object is_consistent = host::compare(avg_cv, py::float_(0.6), Py_LT);
  return py::make_tuple(is_consistent, score, "一致性=" + host::format(score, ".2f"));
}

py::tuple check_text_line_spatial_distribution(const py::handle& lines, const py::handle& img_height,
                                               const py::handle& img_width, const py::handle& axis,
                                               const py::handle& debug) {
  const size_t count = py::len(lines);
  if (count < 2) return py::make_tuple(0.0, "行数不足(" + std::to_string(count) + ")");
  const bool horizontal = horizontal_axis(axis);
  // Horizontal lines are stacked down the image, so their spread is measured against the height;
  // vertical lines use the width.
  const py::handle total = horizontal ? img_height : img_width;
  py::list positions;
  for (py::handle record : lines) {
    poll_host_signals();
    // Subscripting raises when the position is missing, whereas the spacing check reads a missing
    // position as 0.
    positions.append(record[horizontal ? "y_position" : "x_position"]);
  }
  positions = sorted_list(positions);
  const py::object pos_range = positions[positions.size() - 1] - positions[0];
  // Positions 100, 300 and 700 in a height of 1000 span 600, a coverage of 0.6. A total of 0 or
  // less yields 0 instead of a division.
  const py::object coverage = host::test(total, py::int_(0), Py_GT)
                                  ? py::object(pos_range / py::reinterpret_borrow<py::object>(total))
                                  : py::object(py::int_(0));
  // The gap CV worked out here is only printed; the returned coverage does not depend on it.
  if (host::truth(debug)) {
    const py::list gaps = positive_gaps(positions);
    py::object gap_cv = py::float_(1.0);
    if (gaps.size() >= 2) {
      py::object mean = host::mean(gaps);
      if (host::test(mean, py::int_(0), Py_GT)) gap_cv = host::stdev(gaps) / mean;
    }
    print_line("  空间分布(" + host::text(axis) + "): 范围=" + host::format(pos_range, ".0f") + "/" +
               host::text(total) + ", 覆盖率=" + host::format(coverage, ".1%") + ", 间距CV=" +
               host::format(gap_cv, ".2f"));
  }
  return py::make_tuple(coverage, "覆盖率=" + host::format(coverage, ".1%"));
}

py::tuple check_line_spacing_consistency(const py::handle& lines, const py::handle& axis, const py::handle& debug) {
  // Gives callers the same four keys as a full result, with the CV at 1.0 so that unmeasurable
  // spacing counts as irregular. The gaps found so far are kept in it.
  auto fallback = [](const py::list& gaps) {
    py::dict stats;
    stats["mean"] = 0;
    stats["std"] = 0;
    stats["gaps"] = gaps;
    stats["cv"] = 1.0;
    return py::make_tuple(1.0, stats);
  };
  // Two gaps need at least three lines.
  if (py::len(lines) < 3) return fallback(py::list());
  const char* key = horizontal_axis(axis) ? "y_position" : "x_position";
  py::list positions;
  for (py::handle record : lines) {
    poll_host_signals();
    positions.append(field(record, key));
  }
  const py::list gaps = positive_gaps(sorted_list(positions));
  // Coinciding lines can still leave too few gaps: positions 40, 40 and 90 give the single gap 50.
  if (gaps.size() < 2) return fallback(gaps);
  const py::object mean_gap = host::mean(gaps);
  if (host::test(mean_gap, py::int_(0), Py_EQ)) return fallback(gaps);
  const py::object std_gap = host::stdev(gaps);
  // Dividing by the mean makes the figure independent of image scale; gaps of 20, 20 and 20 give
  // 0.
  const py::object spacing_cv = std_gap / mean_gap;
  if (host::truth(debug)) {
    print_line("  行间距一致性 (" + host::text(axis) + "): 均值=" + host::format(mean_gap, ".1f") + ", 标准差=" +
               host::format(std_gap, ".1f") + ", CV=" + host::format(spacing_cv, ".3f"));
  }
  py::dict stats;
  stats["mean"] = mean_gap;
  stats["std"] = std_gap;
  stats["gaps"] = gaps;
  stats["cv"] = spacing_cv;
  return py::make_tuple(spacing_cv, stats);
}

// The order of the returns below matters: each later case relies on the earlier ones having
// already handled their line counts.
py::tuple is_likely_real_text_lines(const py::handle& lines_horizontal, const py::handle& lines_vertical,
                                    const py::handle& img_height, const py::handle& img_width,
                                    const py::handle& debug) {
  const py::list filtered_h = kept_lines(lines_horizontal), filtered_v = kept_lines(lines_vertical);
  const size_t nh = filtered_h.size(), nv = filtered_v.size();
  const bool verbose = host::truth(debug);
  const std::string h_count = std::to_string(nh), v_count = std::to_string(nv);
  if (verbose) {
    print_line("过滤后水平行: " + h_count + "/" + std::to_string(py::len(lines_horizontal)));
    print_line("过滤后垂直行: " + v_count + "/" + std::to_string(py::len(lines_vertical)));
  }
  // One direction with two lines is enough to go on; otherwise the answer comes before anything is
  // measured.
  if (nh < 2 && nv < 2) return verdict(false, py::float_(0.1), "没有足够的有意义文本行");
  const DirectionStats h = measure(filtered_h, "y", img_height, img_width, debug);
  const DirectionStats v = measure(filtered_v, "x", img_height, img_width, debug);
  if (verbose) {
    auto line = [](const char* label, const DirectionStats& s) {
      print_line(std::string(label) + "一致性=" + host::text(s.consistent) + "(" + host::format(s.score, ".2f") +
                 "), 覆盖率=" + host::format(s.coverage, ".1%") + ", 行间距CV=" + host::format(s.spacing_cv, ".3f"));
    };
    line("水平行: ", h);
    line("垂直行: ", v);
  }
  const py::float_ irregular(0.8);
  // The count guard is needed because two lines carry the fallback CV of 1.0, which would always
  // exceed 0.8. Three or more lines with too few distinct positions also carry 1.0 and do count as
  // irregular.
  const bool h_irregular = nh >= 3 && host::test(h.spacing_cv, irregular, Py_GT);
  const bool v_irregular = nv >= 3 && host::test(v.spacing_cv, irregular, Py_GT);
  // Irregular horizontal spacing rejects the image only when the vertical lines are irregular too
  // or number fewer than three. Three or more regular vertical lines let it pass on to the
  // two-direction case.
  if (h_irregular) {
    if (verbose) print_line("  >> 水平行间距过于不一致(CV=" + host::format(h.spacing_cv, ".3f") + " > 0.8)，疑似机械/纹理");
    if (v_irregular) return verdict(false, py::float_(0.2), "双方向行间距都不一致");
    if (nv < 3) return verdict(false, py::float_(0.2), "水平行间距不一致(CV=" + host::format(h.spacing_cv, ".3f") + ")");
  }
  // When horizontal spacing was irregular as well, the function has already returned, so here the
  // horizontal lines are regular or too few to judge.
  if (v_irregular) {
    if (verbose) print_line("  >> 垂直行间距过于不一致(CV=" + host::format(v.spacing_cv, ".3f") + " > 0.8)，疑似机械/纹理");
    if (nh < 3) return verdict(false, py::float_(0.2), "垂直行间距不一致(CV=" + host::format(v.spacing_cv, ".3f") + ")");
  }
  // A tie keeps the horizontal score.
  auto larger_score = [&]() -> py::object { return host::test(v.score, h.score, Py_GT) ? v.score : h.score; };
  if (nh >= 3 && nv >= 3) {
    const py::float_ needed(0.4);
    // One direction reaching 0.4 is enough: coverages of 0.25 and 0.45 are accepted. The
    // confidence is the larger score, which may come from the other direction.
    if (host::test(h.coverage, needed, Py_GE) || host::test(v.coverage, needed, Py_GE))
      return verdict(true, larger_score(), "双方向文本行布局 (H:" + h_count + ", V:" + v_count + ")");
    return verdict(false, py::float_(0.3), "双方向文本行但覆盖率过低");
  }
  // At least one direction has exactly two lines here. Such thin evidence needs every kept line in
  // both directions to have 20 points, hence the test on the smallest counts.
  if (nh >= 2 && nv >= 2) {
    const py::object min_h = smallest_point_count(filtered_h), min_v = smallest_point_count(filtered_v);
    if (host::test(min_h, py::int_(20), Py_GE) && host::test(min_v, py::int_(20), Py_GE))
      return verdict(true, larger_score(), "双方向文本行 (H:" + h_count + ", V:" + v_count + ")");
    return verdict(false, py::float_(0.2), "双方向文本行但点数量不足");
  }
  // One direction only: enough lines with enough coverage, or many lines.
  auto single = [&](size_t n, const std::string& count, const DirectionStats& s, const char* lines_text,
                    const char* few_text) {
    // Three lines covering 0.3 of the image pass; five lines pass at any coverage; four lines
    // covering 0.2 fail with confidence 0.2.
    if (host::test(s.coverage, py::float_(0.3), Py_GE))
      return verdict(true, s.score, count + lines_text + "，覆盖率" + host::format(s.coverage, ".1%"));
    if (n >= 5) return verdict(true, s.score, count + lines_text);
    return verdict(false, py::float_(0.2), "仅" + count + few_text + host::format(s.coverage, ".1%"));
  };
  // The other direction has at most one line by now, so the order of these two tests does not
  // affect the result.
  if (nh >= 3) return single(nh, h_count, h, "条水平文本行", "条水平行，覆盖率");
  if (nv >= 3) return single(nv, v_count, v, "条垂直文本行", "条垂直行，覆盖率");
  // Two lines in a single direction are rejected whatever their point counts; the smallest count
  // only goes into the reason.
  if (nh == 2)
    return verdict(false, py::float_(0.2), "仅2条水平行且点数量不足(" + host::text(smallest_point_count(filtered_h)) + ")");
  return verdict(false, py::float_(0.2), "仅2条垂直行且点数量不足(" + host::text(smallest_point_count(filtered_v)) + ")");
}

}  // namespace vexto::image
