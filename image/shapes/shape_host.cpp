/*
 * Translates between the C++ shape structures and Python objects. The functions towards the host
 * build dictionaries whose NumPy arrays own copies of the data, so the C++ side may be destroyed
 * afterwards; those from the host push input through NumPy's conversion before copying values into
 * vectors. Whatever touches a Python object here needs the interpreter lock held, while shape_data
 * works on C++ data alone.
 */
#include "image/shapes/shape_host.h"

#include <pybind11/numpy.h>

#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::image::shapes {

py::dict shape_to_host(const Shape& shape) {
  // (N, 1, 2) is OpenCV's own contour layout. The new array is contiguous and row-major, so one
  // running pointer can fill it in x, y order.
  py::array_t<int32_t> contour({static_cast<py::ssize_t>(shape.contour.size()), py::ssize_t{1}, py::ssize_t{2}});
  int32_t* p = contour.mutable_data();
  for (const cv::Point& point : shape.contour) {
    *p++ = point.x;
    *p++ = point.y;
  }
  py::dict record;
  record["contour"] = contour;
  record["area"] = py::float_(shape.area);
  // Without a base object pybind11 copies the buffer, so the record does not depend on the shape's
  // lifetime.
  record["features"] = py::array_t<double>(shape.features.size(), shape.features.data());
  record["index"] = py::int_(shape.index);
  return record;
}

py::list shapes_to_host(const std::vector<Shape>& shapes) {
  py::list out;
  for (const Shape& s : shapes) out.append(shape_to_host(s));
  return out;
}

py::tuple relationship_to_host(const Relationship& r) {
  py::dict details;
  details["description"] = py::str(r.description);
  switch (r.relation) {
    case Relation::kIdentical:
      details["matched_count"] = r.matched;
      break;
    case Relation::kAContainedInB:
      // All of A is matched in this case, so its shape count serves as the contained count.
      details["contained_count"] = r.shapes_a;
      details["extra_in_b"] = r.unmatched_b;
      break;
    case Relation::kBContainedInA:
      details["contained_count"] = r.shapes_b;
      details["extra_in_a"] = r.unmatched_a;
      break;
    case Relation::kPartialOverlap:
      details["common_count"] = r.matched;
      details["unique_in_a"] = r.unmatched_a;
      details["unique_in_b"] = r.unmatched_b;
      break;
    case Relation::kDisjoint:
      details["shapes_in_a"] = r.shapes_a;
      details["shapes_in_b"] = r.shapes_b;
      // Returns early, so a disjoint result has no avg_similarity key.
      return py::make_tuple(relation_name(r.relation), details);
  }
  details["avg_similarity"] = py::float_(r.avg_similarity);
  return py::make_tuple(relation_name(r.relation), details);
}

py::dict signature_to_host(const SignatureStats& stats, py::list shapes) {
  py::dict sig;
  sig["num_shapes"] = py::len(shapes);
  sig["mean_feature"] = py::array_t<double>(stats.mean.size(), stats.mean.data());
  sig["std_feature"] = py::array_t<double>(stats.std.size(), stats.std.data());
  py::list areas;
  for (double a : stats.areas) areas.append(py::float_(a));
  sig["areas"] = areas;
  sig["areas_hash"] = py::str(stats.areas_hash);
  sig["shapes"] = shapes;
  return sig;
}

py::array_t<double> double_array(py::handle values) {
  // asarray applies NumPy's rules first, then the flags ensure contiguous storage. Neither step
  // copies a fitting array, so the result can share the caller's memory: treat it as read-only and
  // keep it alive while its data pointer is used.
  return py::array_t<double, py::array::c_style | py::array::forcecast>(
      py::module_::import("numpy").attr("asarray")(values, "float64"));
}

std::vector<double> doubles_from_host(py::handle values) {
  const py::array_t<double> a = double_array(values);
  // The braces select the iterator-range constructor, as pointers are not convertible to double.
  // size() counts all elements, so a multi-dimensional input is flattened in row order.
  return {a.data(), a.data() + a.size()};
}

namespace {

// Reads (x, y) rows of `points` as T into `out`.
template <class T, class Point>
void read_points(const py::array& points, std::vector<Point>& out) {
  // Accepts (N, 2) and (N, 1, 2) alike; an odd number of values makes NumPy raise. The flags then
  // convert the element type to T.
  py::array_t<T, py::array::c_style | py::array::forcecast> rows(points.attr("reshape")(-1, 2));
  for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
    // Polls at row 0 and every 65536 rows after it, keeping the cost per point small.
    if ((i & 0xFFFF) == 0) poll_host_signals();
    out.emplace_back(rows.at(i, 0), rows.at(i, 1));
  }
}

}  // namespace

HostContour contour_from_host(py::handle contour) {
  py::array points = py::module_::import("numpy").attr("asarray")(contour);
  HostContour out;
  // Just the floating kind counts as float, and float64 is narrowed to float32. Other kinds are
  // read as int32.
  out.is_float = points.dtype().kind() == 'f';
  if (out.is_float) {
    read_points<float>(points, out.float_points);
  } else {
    read_points<int32_t>(points, out.int_points);
  }
  return out;
}

ShapeData shape_data_from_host(py::handle shapes) {
  ShapeData out;
  for (py::handle record : shapes) {
    poll_host_signals();
    out.features.push_back(doubles_from_host(record[py::str("features")]));
    out.areas.push_back(py::cast<double>(record[py::str("area")]));
  }
  return out;
}

// Gives native shapes the same layout as shape_data_from_host, with entry i of both vectors
// describing the same shape.
ShapeData shape_data(const std::vector<Shape>& shapes) {
  ShapeData out;
  for (const Shape& s : shapes) {
    out.features.emplace_back(s.features.begin(), s.features.end());
    out.areas.push_back(s.area);
  }
  return out;
}

ImagePath image_path_from_host(py::handle path) {
  return {platform_path(path), to_utf8(py::str(path))};
}

}  // namespace vexto::image::shapes
