// HorizontalTextLineDetector and VerticalTextLineDetector: plain host classes
// whose methods run one procedure over the axis. Records are host dicts with
// the values NumPy would give them (coordinates in the points' own type);
// the band search itself runs in C++ without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/common/host_image.h"
#include "image/textlines/cv_error.h"
#include "image/textlines/line_axis.h"
#include "image/textlines/line_detection.h"
#include "image/textlines/line_drawing.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vexto::image {

namespace {

py::module_ numpy() { return py::module_::import("numpy"); }

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Column `column` of a host array as float64 values, indexed as NumPy
// indexes it (so a malformed array fails with NumPy's error).
std::vector<double> column_values(const py::object& array, int column) {
  py::object values = array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), column)];
  // NumPy's own conversion, so values that are no numbers fail with its error.
  return float64_values(values);
}

// The caller's points as an N x 2 array (a copy in the input's element type)
// with both coordinates, and the host types of the values derived from them.
struct HostPoints {
  const LineAxis& axis;
  py::object array;
  std::vector<double> across, along;
  py::object coordinate;  // the element type: builds start, end, extent and gap values
  py::object ratio;       // the type of coordinate / coordinate
  // Whether NumPy's mean runs in float64 (integer and float64 points), as
  // the C++ means do; other floats are averaged by NumPy itself.
  bool float64_means;

  HostPoints(const LineAxis& a, py::handle points) : axis(a), array(numpy().attr("array")(points)) {
    // The extent of the whole set is the first thing taken from the points:
    // points that are no numbers fail there, with NumPy's TypeError.
    array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), axis.along_column)].attr("min")();
    across = column_values(array, axis.across_column);
    along = column_values(array, axis.along_column);
    py::object dtype = array.attr("dtype");
    coordinate = dtype.attr("type");
    py::object one = numpy().attr("ones")(1, dtype);
    ratio = numpy().attr("true_divide")(one, one).attr("dtype").attr("type");
    std::string kind = py::str(dtype.attr("kind"));
    float64_means = kind != "f" && kind != "c" ? true : dtype.attr("itemsize").cast<int>() == 8;
  }

  // The mean of the grouping coordinates of `indices`, as NumPy gives it.
  py::object band_mean(const std::vector<int64_t>& indices, double computed) const {
    if (float64_means) return numpy().attr("float64")(computed);
    py::object band = rows(indices);
    return band[py::make_tuple(py::slice(py::none(), py::none(), py::none()), axis.across_column)].attr("mean")();
  }

  py::object rows(const std::vector<int64_t>& indices) const {
    py::array_t<int64_t> index(static_cast<py::ssize_t>(indices.size()), indices.data());
    return array[index];
  }
};

// A detected band as the record detection builds.
py::dict band_record(const HostPoints& p, const Band& b, double total_extent) {
  const LineAxis& ax = p.axis;
  py::dict r;
  r[ax.position_key] = p.band_mean(b.rows, b.position);
  r[ax.start_key] = p.coordinate(b.start);
  r[ax.end_key] = p.coordinate(b.end);
  r["points"] = p.rows(b.rows);
  r[ax.extent_key] = p.coordinate(b.extent);
  r[ax.ratio_key] = total_extent > 0 ? p.ratio(b.ratio) : py::object(py::int_(0));
  r["point_count"] = py::int_(static_cast<int64_t>(b.rows.size()));
  r["is_continuous"] = py::bool_(b.continuous);
  r["max_gap"] = b.max_gap > 0 ? p.coordinate(b.max_gap) : py::object(py::int_(0));
  return r;
}

// The members' points stacked in group order, then ordered along the line.
py::object stacked_points(const py::object& stacked, int along_column) {
  py::object along = stacked[py::make_tuple(py::slice(py::none(), py::none(), py::none()), along_column)];
  return stacked[numpy().attr("argsort")(along)];
}

// The merged record of several detected bands, with the values the host
// merge gives (Python's min and max keep the first extreme).
py::dict merged_band_record(const HostPoints& p, const Detection& d, const DetectedLine& line) {
  const LineAxis& ax = p.axis;
  const Band& first = d.bands[line.members[0]];
  double start = first.start, end = first.end, max_gap = first.max_gap;
  bool continuous = false;
  // The members' points ordered along the line: each band is sorted, so
  // merging them does it (rows with equal running coordinates have no
  // defined order).
  std::vector<std::pair<double, int64_t>> merged, next;
  for (size_t m : line.members) {
    const Band& b = d.bands[m];
    start = std::min(start, b.start);
    end = std::max(end, b.end);
    max_gap = std::max(max_gap, b.max_gap);
    continuous = continuous || b.continuous;
    next.resize(merged.size() + b.along_order.size());
    std::merge(merged.begin(), merged.end(), b.along_order.begin(), b.along_order.end(), next.begin());
    merged.swap(next);
  }
  std::vector<int64_t> rows(merged.size());
  for (size_t i = 0; i < merged.size(); ++i) rows[i] = merged[i].second;
  py::object position;
  if (p.float64_means) {
    position = numpy().attr("float64")(line.position);
  } else {
    py::list positions;
    for (size_t m : line.members) positions.append(p.band_mean(d.bands[m].rows, 0));
    position = numpy().attr("mean")(positions);
  }
  py::dict r;
  r[ax.position_key] = position;
  r[ax.start_key] = p.coordinate(start);
  r[ax.end_key] = p.coordinate(end);
  r["points"] = p.rows(rows);
  r[ax.extent_key] = p.coordinate(end - start);
  r[ax.ratio_key] = d.total_extent > 0 ? p.ratio(line.ratio) : py::object(py::int_(0));
  r["point_count"] = py::int_(line.point_count);
  r["is_continuous"] = py::bool_(continuous);
  r["max_gap"] = max_gap > 0 ? p.coordinate(max_gap) : py::object(py::int_(0));
  r["merged"] = py::bool_(true);
  return r;
}

LineSettings settings_of(const LineAxis& ax, const py::object& self) {
  auto number = [&](const char* name) { return py::float_(self.attr(name)).cast<double>(); };
  return {number("distance_threshold"), number("min_line_points"), number(ax.extent_setting),
          number(ax.tolerance_setting)};
}

py::list detect(const LineAxis& ax, const py::object& self, const py::object& points) {
  if (py::len(points) == 0) return py::list();
  HostPoints p(ax, points);
  LineSettings settings = settings_of(ax, self);
  Detection d;
  {
    vexto::HostGilRelease nogil;
    d = detect_lines(p.across, p.along, settings);
  }
  py::list out;
  for (const DetectedLine& line : d.lines) {
    poll_host_signals();
    out.append(line.members.size() == 1 ? band_record(p, d.bands[line.members[0]], d.total_extent)
                                        : merged_band_record(p, d, line));
  }
  return out;
}

// Merging of host records: the members of each group folded into a new
// record; a record nothing merged with comes back itself.
py::object merge(const LineAxis& ax, const py::list& lines, const py::object& threshold) {
  if (py::len(lines) <= 1) return lines;
  std::vector<double> positions;
  for (py::handle record : lines) {
    poll_host_signals();
    positions.push_back(py::float_(record[ax.position_key]).cast<double>());
  }
  py::list out;
  for (const std::vector<size_t>& group : group_by_position(positions, py::float_(threshold).cast<double>())) {
    poll_host_signals();
    if (group.size() == 1) {
      out.append(lines[group[0]]);
      continue;
    }
    auto field = [&](const char* key) {
      py::list values;
      for (size_t i : group) {
        poll_host_signals();
        values.append(lines[i][key]);
      }
      return values;
    };
    py::object start = builtin("min")(field(ax.start_key)), end = builtin("max")(field(ax.end_key));
    py::dict r;
    r[ax.position_key] = numpy().attr("mean")(field(ax.position_key));
    r[ax.start_key] = start;
    r[ax.end_key] = end;
    r["points"] = stacked_points(numpy().attr("vstack")(field("points")), ax.along_column);
    r[ax.extent_key] = end - start;
    r[ax.ratio_key] = builtin("max")(field(ax.ratio_key));
    r["point_count"] = builtin("sum")(field("point_count"));
    r["is_continuous"] = builtin("any")(field("is_continuous"));
    r["max_gap"] = builtin("max")(field("max_gap"));
    r["merged"] = py::bool_(true);
    out.append(r);
  }
  return out;
}

py::object extend(const LineAxis& ax, const py::object& lines, const py::object& low, const py::object& high) {
  for (py::handle record : lines) {
    poll_host_signals();
    py::object start = record[ax.start_key], end = record[ax.end_key];
    bool short_of_range = py::bool_(start > low) || py::bool_(end < high);
    record[ax.start_extended_key] = short_of_range ? low : start;
    record[ax.end_extended_key] = short_of_range ? high : end;
    record["is_extended"] = py::bool_(short_of_range);
  }
  return lines;
}

std::vector<PointXY> point_pairs(const py::object& array) {
  std::vector<double> xs = column_values(array, 0), ys = column_values(array, 1);
  std::vector<PointXY> out(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) out[i] = {xs[i], ys[i]};
  return out;
}

void visualize(const LineAxis& ax, const py::object& points, const py::object& lines, const py::object& save_path) {
  py::object array = numpy().attr("array")(points);
  for (int column : {0, 1}) {
    // An empty set has no bounding box: NumPy's own error.
    numpy().attr("min")(array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), column)]);
  }
  std::vector<PointXY> all = point_pairs(array);
  std::vector<DrawnLine> drawn;
  auto number = [](py::handle value) { return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(); };
  for (py::handle record : lines) {
    poll_host_signals();
    DrawnLine line{};
    line.points = point_pairs(numpy().attr("array")(record["points"]));
    line.position = number(record[ax.position_key]);
    line.start_extended = number(record[ax.start_extended_key]);
    line.end_extended = number(record[ax.end_extended_key]);
    line.is_extended = py::bool_(record.attr("get")("is_extended", false));
    if (line.is_extended) {
      line.start = number(record[ax.start_key]);
      line.end = number(record[ax.end_key]);
    }
    drawn.push_back(std::move(line));
  }
  std::string path = platform_path(save_path);
  bool written = with_cv_errors([&] {
    vexto::HostGilRelease nogil;
    return cv::imwrite(path, draw_text_lines(ax, all, drawn));
  });
  // The confirmation only for a picture that was written.
  if (written) print_line("可视化已保存到: " + to_utf8(py::str(save_path)));
}

py::object extract(const LineAxis& ax, const py::object& self, const py::object& points, const py::object& show,
                   const py::object& save_path) {
  py::object array = numpy().attr("array")(points);
  py::ssize_t count = py::len(array);
  if (count == 0) return py::list();
  print_line(ax.first_message + std::to_string(count));
  py::object lines = self.attr(ax.detect_method)(array);
  py::object along = array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ax.along_column)];
  lines = self.attr(ax.extend_method)(lines, along.attr("min")(), along.attr("max")());
  lines.attr("sort")("key"_a = py::module_::import("operator").attr("itemgetter")(ax.position_key));
  print_line("检测完成: 共找到 " + std::to_string(py::len(lines)) + ax.last_message);
  if (py::bool_(show) && !save_path.is_none() && py::bool_(save_path)) {
    self.attr("visualize_with_opencv")(array, lines, save_path);
  }
  return lines;
}

// The constructor: stores the four settings unchecked, in this order.
template <const LineAxis& (*Axis)()>
PyObject* init_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
  const LineAxis& ax = Axis();
  static const char* names[] = {"distance_threshold", "min_line_points", ax.extent_setting, ax.tolerance_setting,
                                nullptr};
  static PyObject* defaults[4] = {PyLong_FromLong(5), PyLong_FromLong(8), PyFloat_FromDouble(0.3),
                                  PyLong_FromLong(3)};
  PyObject* values[4] = {defaults[0], defaults[1], defaults[2], defaults[3]};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOO:__init__", const_cast<char**>(names), &values[0],
                                   &values[1], &values[2], &values[3])) {
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) {
    if (PyObject_SetAttrString(self, names[i], values[i]) != 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef& init_method(const LineAxis& ax) {
  static std::string horizontal_doc = std::string("__init__($self, distance_threshold=5, min_line_points=8, ") +
                                      horizontal_axis().extent_setting + "=0.3, " +
                                      horizontal_axis().tolerance_setting + "=3)\n--\n\n";
  static std::string vertical_doc = std::string("__init__($self, distance_threshold=5, min_line_points=8, ") +
                                    vertical_axis().extent_setting + "=0.3, " + vertical_axis().tolerance_setting +
                                    "=3)\n--\n\n";
  static PyMethodDef horizontal{"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(init_detector<horizontal_axis>)),
                                METH_VARARGS | METH_KEYWORDS, horizontal_doc.c_str()};
  static PyMethodDef vertical{"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(init_detector<vertical_axis>)),
                              METH_VARARGS | METH_KEYWORDS, vertical_doc.c_str()};
  return &ax == &horizontal_axis() ? horizontal : vertical;
}

py::object make_detector_class(py::module_& m, const LineAxis& ax) {
  py::options options;
  options.disable_function_signatures();
  py::dict body;
  body["__module__"] = m.attr("__name__");
  body["__doc__"] = ax.class_doc;
  auto builtin_type = [](PyTypeObject* type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
  };
  py::object cls = builtin_type(&PyType_Type)(ax.class_name, py::make_tuple(builtin_type(&PyBaseObject_Type)), body);
  const LineAxis* axis = &ax;
  auto method = [&](const char* name, auto fn, auto... extra) {
    cls.attr(name) = py::cpp_function(fn, py::is_method(cls), py::name(name), extra...);
  };
  // pybind11 treats a function named __init__ as its own constructor, so the
  // plain class gets a method of the host's C API instead.
  py::object init = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &init_method(ax)));
  if (!init) throw py::error_already_set();
  cls.attr("__init__") = init;
  method(
      ax.detect_method, [axis](py::object self, py::object points) { return detect(*axis, self, points); },
      py::doc(ax.detect_doc), py::arg("points"));
  method(
      ax.merge_method,
      [axis](py::object, py::list lines, py::object threshold) { return merge(*axis, lines, threshold); },
      py::doc(ax.merge_doc), py::arg("lines"), py::arg(ax.merge_threshold) = 5);
  method(
      ax.extend_method,
      [axis](py::object, py::object lines, py::object low, py::object high) { return extend(*axis, lines, low, high); },
      py::doc(ax.extend_doc), py::arg("lines"), py::arg(ax.extend_min), py::arg(ax.extend_max));
  method(
      "extract_text_lines",
      [axis](py::object self, py::object points, py::object show, py::object save_path) {
        return extract(*axis, self, points, show, save_path);
      },
      py::doc(ax.extract_doc), py::arg("points"), py::arg("visualize") = false,
      py::arg("save_path") = py::none());
  method(
      "visualize_with_opencv",
      [axis](py::object, py::object points, py::object lines, py::object save_path) {
        visualize(*axis, points, lines, save_path);
      },
      py::doc("使用 OpenCV 保存可视化"), py::arg("points"), py::arg("lines"), py::arg("save_path"));
  return cls;
}

void bind_text_line_detectors(py::module_& m) {
  m.attr(horizontal_axis().class_name) = make_detector_class(m, horizontal_axis());
  m.attr(vertical_axis().class_name) = make_detector_class(m, vertical_axis());
}

}  // namespace

const BindingRegistrar kTextLineDetectors("vexto_image", 320, bind_text_line_detectors);

}  // namespace vexto::image
