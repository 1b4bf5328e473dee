// vexto_image's table-aware text lines: the two merge passes, the histogram
// detection, the clustering detection and the choice between them. Records
// are host dicts; the window and cluster searches run in C++.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/module_bindings.h"
#include "image/common/host_image.h"
#include "image/common/numpy_stats.h"
#include "image/textlines/table_clusters.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vexto::image {

namespace {

struct TableAxis {
  const char* position;
  const char* start;
  const char* end;
  const char* ratio;
  int across_column;  // the histogram (or clustered) coordinate
  int along_column;   // the extent coordinate
  const char* merge_axis;
};

const TableAxis kRows{"y_position", "x_start", "x_end", "length_ratio", 1, 0, "y"};
const TableAxis kColumns{"x_position", "y_start", "y_end", "height_ratio", 0, 1, "x"};

const TableAxis& axis_of(bool horizontal) { return horizontal ? kRows : kColumns; }

py::module_ numpy() { return py::module_::import("numpy"); }

double number(py::handle value) { return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(); }

// `record[key]`, or `fallback` when the record has no such field.
py::object field_or(py::handle record, const char* key, py::object fallback) {
  return record.attr("get")(key, fallback);
}

// The first record whose value is the extreme, as the host's min and max pick it.
py::object extreme(const std::vector<py::object>& values, bool smallest) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i) {
    poll_host_signals();
    bool better = smallest ? values[i] < values[best] : values[best] < values[i];
    if (better) best = i;
  }
  return values[best];
}

py::object merge_line_group(py::list group, py::object is_horizontal) {
  if (py::len(group) == 0) return py::none();
  const TableAxis& ax = axis_of(py::bool_(is_horizontal));
  py::object infinity = py::float_(std::numeric_limits<double>::infinity());
  py::object minus_infinity = py::float_(-std::numeric_limits<double>::infinity());
  std::vector<double> positions, angles, densities, weights, weighted;
  std::vector<py::object> starts, ends;
  py::object point_count = py::int_(0);
  for (py::handle member : group) {
    poll_host_signals();
    py::object count = member[py::str("point_count")];
    point_count = point_count + count;
    positions.push_back(number(member[py::str(ax.position)]));
    starts.push_back(field_or(member, ax.start, infinity));
    ends.push_back(field_or(member, ax.end, minus_infinity));
    double angle = number(field_or(member, "angle", py::int_(0)));
    angles.push_back(angle);
    weights.push_back(number(count));
    weighted.push_back(angle * weights.back());
    densities.push_back(number(field_or(member, "density", py::int_(0))));
  }
  py::object start = extreme(starts, true), end = extreme(ends, false);
  py::object angle = py::int_(0);
  if (py::bool_(point_count > py::int_(0))) {
    // NumPy's average with weights: sum(angle * count) / sum(count).
    angle = numpy().attr("float64")(numpy_sum(weighted.data(), weighted.size()) /
                                    numpy_sum(weights.data(), weights.size()));
  }
  // The merged extent over the first member's ratio, never below 0.001
  // (the host's max(ratio, 0.001)); 0 when that ratio is absent, not
  // positive or not a number.
  py::object ratio = py::int_(0);
  py::object first_ratio = field_or(group[0], ax.ratio, py::int_(0));
  if (py::bool_(first_ratio > py::int_(0))) {
    py::object floor = py::float_(0.001);
    ratio = (end - start) / (py::bool_(floor > first_ratio) ? floor : first_ratio);
  }
  py::dict r;
  r[ax.position] = numpy().attr("float64")(numpy_mean(positions));
  r["point_count"] = point_count;
  r[ax.start] = start;
  r[ax.end] = end;
  r[ax.ratio] = ratio;
  r["angle"] = angle;
  r["density"] = numpy().attr("float64")(numpy_mean(densities));
  r["original_lines"] = group;
  return r;
}

void sort_by_position(py::list& lines, const TableAxis& ax) {
  lines.attr("sort")("key"_a = py::module_::import("operator").attr("itemgetter")(ax.position));
}

// A group of one is its record; a larger group becomes one merged record.
py::object close_group(py::list group, bool horizontal) {
  if (py::len(group) == 1) return group[0];
  return merge_line_group(group, py::bool_(horizontal));
}

py::object merge_overlapping_detections(py::list lines, py::object is_horizontal, py::object /*is_table*/) {
  if (py::len(lines) <= 1) return lines;
  bool horizontal = py::bool_(is_horizontal);
  const TableAxis& ax = axis_of(horizontal);
  sort_by_position(lines, ax);
  py::list result, group;
  double previous = 0;
  for (py::handle line : lines) {
    poll_host_signals();
    double position = number(line[py::str(ax.position)]);
    if (py::len(group) > 0 && !(std::abs(position - previous) < 10)) {
      result.append(close_group(group, horizontal));
      group = py::list();
    }
    group.append(line);
    previous = position;
  }
  result.append(close_group(group, horizontal));
  return result;
}

py::object merge_close_lines_improved(py::list lines, py::object axis, py::object threshold_obj) {
  if (py::len(lines) <= 1) return lines;
  bool horizontal = py::isinstance<py::str>(axis) && axis.cast<std::string>() == "y";
  const TableAxis& ax = axis_of(horizontal);
  sort_by_position(lines, ax);
  size_t n = py::len(lines);
  std::vector<double> positions(n);
  std::vector<py::object> counts(n);
  for (size_t i = 0; i < n; ++i) {
    poll_host_signals();
    positions[i] = number(lines[i][py::str(ax.position)]);
  }
  const double threshold = number(threshold_obj);
  std::vector<bool> used(n, false);
  py::list result;
  auto count_of = [&](size_t i) -> double {
    if (!counts[i]) counts[i] = lines[i][py::str("point_count")];
    return number(counts[i]);
  };
  for (size_t i = 0; i < n; ++i) {
    if (used[i]) continue;
    used[i] = true;
    py::list group;
    group.append(lines[i]);
    for (size_t j = 0; j < n; ++j) {
      if ((j & 0xFFF) == 0) poll_host_signals();
      if (used[j]) continue;
      double diff = std::abs(positions[i] - positions[j]);
      double factor = std::max(count_of(i), count_of(j)) / 10;
      double adjusted = threshold * (1 + factor * 0.1);
      if (diff <= adjusted) {
        group.append(lines[j]);
        used[j] = true;
      }
    }
    result.append(close_group(group, horizontal));
  }
  return result;
}

// The centres' two coordinates, and how values derived from them are typed.
struct Centres {
  py::object array;
  std::vector<double> across, along;
  py::object across_values;  // the histogram coordinate as the host's array
  py::object coordinate;  // element type of the centres
  py::object along_extent;  // largest minus smallest extent coordinate, typed

  Centres(py::object centers, const TableAxis& ax) : array(std::move(centers)) {
    auto column = [&](int c) {
      py::object values = array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)];
      // NumPy's own conversion, so values that are no numbers fail with its error.
      return std::make_pair(values, float64_values(values));
    };
    auto [across_host, a] = column(ax.across_column);
    auto [along_values, b] = column(ax.along_column);
    across_values = across_host;
    across = std::move(a);
    along = std::move(b);
    coordinate = py::reinterpret_borrow<py::object>(along_values).attr("dtype").attr("type");
    along_extent = along_values.attr("max")() - along_values.attr("min")();
  }

  // start, end and ratio of the centres `members` along the line.
  // The members index both columns, which a host's array answering its
  // slices itself may have given in other lengths: checked before any read.
  std::tuple<py::object, py::object, py::object> span(const std::vector<size_t>& members) const {
    if (members.empty()) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    for (size_t m : members) {
      if (m >= along.size() || m >= across.size()) throw py::index_error("a centre's index is outside its columns");
    }
    double lo = along[members[0]], hi = lo;
    for (size_t m : members) {
      lo = std::min(lo, along[m]);
      hi = std::max(hi, along[m]);
    }
    py::object start = coordinate(lo), end = coordinate(hi);
    py::object ratio = (end - start) / along_extent;
    return {start, end, ratio};
  }
};

// The slope of the least-squares line across = m * along + b, as NumPy's
// lstsq gives it with rcond=None: singular values below eps * max(k, 2)
// times the largest count as zero, and a rank-one problem (all `along`
// equal) gets the minimum-norm solution.
double fitted_slope(const std::vector<double>& e, const std::vector<double>& c) {
  const double k = static_cast<double>(e.size());
  double se = 0, sc = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    se += e[i];
    sc += c[i];
  }
  const double e_mean = se / k, c_mean = sc / k;
  double sxx = 0, sxy = 0, see = 0, sec = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    sxx += (e[i] - e_mean) * (e[i] - e_mean);
    sxy += (e[i] - e_mean) * (c[i] - c_mean);
    see += e[i] * e[i];
    sec += e[i] * c[i];
  }
  // Eigenvalues of the normal matrix [[see, se], [se, k]] (squared singular values).
  const double trace = see + k, det = k * sxx;
  const double l1 = trace / 2 + std::sqrt(std::max(0.0, trace * trace / 4 - det));
  const double l2 = l1 > 0 ? det / l1 : 0;
  const double cutoff = std::numeric_limits<double>::epsilon() * std::max(k, 2.0);
  if (l1 > 0 && std::sqrt(std::max(l2, 0.0) / l1) >= cutoff) return sxy / sxx;
  // Rank one: x = v1 (v1 . A^T c) / l1, with v1 the leading eigenvector.
  double vx = l1 - k, vy = se;
  if (vx == 0 && vy == 0) vx = 1;
  const double norm = std::hypot(vx, vy);
  vx /= norm;
  vy /= norm;
  return l1 > 0 ? vx * (vx * sec + vy * sc) / l1 : 0;
}

struct HistogramSettings {
  int min_bins, max_bins;
  double threshold_factor, close_widths;
};

py::list detect_with_histogram(py::object centers, py::object /*img_dim*/, py::object is_table,
                               py::object is_horizontal, py::object /*n_bins*/) {
  centers = plain_if_array(centers);
  py::ssize_t n_centres = py::len(centers);
  if (n_centres < 5) return py::list();
  bool table = py::bool_(is_table), horizontal = py::bool_(is_horizontal);
  const TableAxis& ax = axis_of(horizontal);
  const HistogramSettings s = table ? HistogramSettings{30, 150, 0.3, 2.5} : HistogramSettings{20, 100, 0.4, 2};
  Centres centres(centers, ax);
  const std::vector<double>& c = centres.across;
  // The histogram, its edges and each bin's window come from NumPy itself,
  // so they carry the centres' own dtype rules (float32 centres get float32
  // edges, and float32 comparisons).
  py::module_ np = numpy();
  py::object values = centres.across_values;
  py::object lo = values.attr("min")(), hi = values.attr("max")();
  const long long by_range = py::int_((hi - lo) / py::int_(10)).cast<long long>();
  const int bins = static_cast<int>(std::max<long long>(std::min<long long>(by_range, s.max_bins), s.min_bins));
  py::tuple histogram = np.attr("histogram")(values, "bins"_a = bins, "range"_a = py::make_tuple(lo, hi));
  py::object counts = histogram[0], edges = histogram[1];
  const double t = std::max(2.0, static_cast<double>(n_centres) / bins * s.threshold_factor);

  py::list candidates;
  for (int i = 0; i < bins; ++i) {
    if (!(py::int_(counts[py::int_(i)]).cast<long long>() >= t)) continue;
    py::object left = edges[py::int_(i)], right = edges[py::int_(i + 1)];
    py::object position = (left + right) / py::int_(2), window = (right - left) * py::float_(1.2);
    const double half = py::float_(window).cast<double>();
    py::object inside = values.attr("__ge__")(position - window).attr("__and__")(
        values.attr("__le__")(position + window));
    py::array_t<long long> indices = np.attr("flatnonzero")(inside).attr("astype")("int64");
    std::vector<size_t> members(indices.data(), indices.data() + indices.size());  // in input order
    const size_t k = members.size();
    auto [start, end, ratio] = centres.span(members);
    py::object angle = py::int_(0);
    if (k > 2) {
      std::vector<double> e(k), y(k);
      for (size_t j = 0; j < k; ++j) {
        e[j] = centres.along[members[j]];
        y[j] = c[members[j]];
      }
      angle = numpy().attr("float64")(std::atan(fitted_slope(e, y)) * 180 / M_PI);
    }
    py::dict r;
    r[ax.position] = position;
    r["point_count"] = py::int_(k);
    r[ax.start] = start;
    r[ax.end] = end;
    r[ax.ratio] = ratio;
    r["angle"] = angle;
    // k / max(2 * half, 1): over the host's int 1 when the window is narrower.
    r["density"] = 1 > 2 * half ? py::object(py::float_(static_cast<double>(k)))
                                : numpy().attr("float64")(static_cast<double>(k) / (2 * half));
    r["bin_index"] = py::int_(i);
    candidates.append(r);
  }
  py::object lines = candidates;
  if (py::len(candidates) > 1) lines = merge_overlapping_detections(candidates, is_horizontal, is_table);
  py::object width = edges[py::int_(1)] - edges[py::int_(0)];
  lines = merge_close_lines_improved(lines, py::str(ax.merge_axis), width * py::float_(s.close_widths));
  py::list kept;
  for (py::handle line : lines) {
    if (py::bool_(field_or(line, ax.ratio, py::int_(0)) > py::float_(0.05))) kept.append(line);
  }
  return kept;
}

py::list detect_with_clustering(py::object centers, py::object is_horizontal, py::object is_table) {
  centers = plain_if_array(centers);
  bool table = py::bool_(is_table);
  const TableAxis& ax = axis_of(py::bool_(is_horizontal));
  const double eps = table ? 15 : 20;
  const int min_samples = table ? 2 : 3;
  Centres centres(centers, ax);
  std::vector<int> labels;
  {
    vexto::HostGilRelease nogil;
    // Its sort of millions of values cannot poll: it runs apart, on its
    // own copy of them.
    labels = vexto::call_interruptibly(
        [across = centres.across, eps, min_samples] { return dbscan_1d(across, eps, min_samples); });
  }
  int clusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<std::vector<size_t>> members(clusters);
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] >= 0) members[labels[i]].push_back(i);
  }
  py::list out;
  for (const std::vector<size_t>& group : members) {
    poll_host_signals();
    if (static_cast<int>(group.size()) < min_samples) continue;
    std::vector<double> values;
    for (size_t m : group) values.push_back(centres.across[m]);
    auto [start, end, ratio] = centres.span(group);
    py::dict r;
    r[ax.position] = numpy().attr("float64")(numpy_mean(values));
    r["point_count"] = py::int_(group.size());
    r[ax.start] = start;
    r[ax.end] = end;
    r[ax.ratio] = ratio;
    r["method"] = "clustering";
    out.append(r);
  }
  return out;
}

py::list detect_enhanced(py::object centers, py::object img_dim, py::object is_table, py::object is_horizontal) {
  centers = plain_if_array(centers);
  py::list by_histogram = detect_with_histogram(centers, img_dim, is_table, is_horizontal, py::int_(50));
  py::list by_clustering = py::len(centers) > 10 ? detect_with_clustering(centers, is_horizontal, is_table)
                                                  : py::list();
  return py::len(by_histogram) > py::len(by_clustering) ? by_histogram : by_clustering;
}

void bind_table_lines(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("merge_line_group", &merge_line_group, py::doc("合并一组重叠的文本行"), py::arg("line_group"),
        py::arg("is_horizontal"));
  m.def("merge_overlapping_detections", &merge_overlapping_detections, py::doc("合并重叠的文本行检测结果"),
        py::arg("lines"), py::arg("is_horizontal"), py::arg("is_table"));
  m.def("merge_close_lines_improved", &merge_close_lines_improved, py::doc("改进版的合并接近行函数"),
        py::arg("lines"), py::arg("axis") = "y", py::arg("threshold") = 15);
  m.def("detect_text_lines_with_table_awareness", &detect_with_histogram, py::doc("考虑表格情况的文本行检测 - 改进版"),
        py::arg("centers"), py::arg("img_dim"), py::arg("is_table") = false, py::arg("is_horizontal") = true,
        py::arg("n_bins") = 50);
  m.def("detect_text_lines_by_clustering", &detect_with_clustering, py::doc("使用聚类方法检测文本行"),
        py::arg("centers"), py::arg("is_horizontal"), py::arg("is_table"));
  m.def("detect_text_lines_enhanced", &detect_enhanced, py::doc("增强版文本行检测，使用多种方法并取最优结果"),
        py::arg("centers"), py::arg("img_dim"), py::arg("is_table") = false, py::arg("is_horizontal") = true);
}

}  // namespace

const BindingRegistrar kTableLines("vexto_image", 331, bind_table_lines);

}  // namespace vexto::image
