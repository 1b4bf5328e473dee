// Shapes, matches, relationships and signatures as the host sees them:
// dictionaries of NumPy arrays, ints and floats, keys in their fixed order.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "image/shapes/shape_matching.h"
#include "image/shapes/shape_signature.h"

namespace vexto::image::shapes {

// {"contour": int32 (N, 1, 2), "area", "features": float64 (26,), "index"}.
pybind11::dict shape_to_host(const Shape& shape);
pybind11::list shapes_to_host(const std::vector<Shape>& shapes);

// (type, details) with the details' keys of the relation.
pybind11::tuple relationship_to_host(const Relationship& r);

// {"num_shapes", "mean_feature", "std_feature", "areas", "areas_hash",
// "shapes"}; `shapes` is the host list of the signature's records.
pybind11::dict signature_to_host(const SignatureStats& stats, pybind11::list shapes);

// A host sequence of numbers as float64 values (NumPy's conversion rules).
std::vector<double> doubles_from_host(pybind11::handle values);
// The same as a C-ordered float64 array (the host's own when it is one).
pybind11::array_t<double> double_array(pybind11::handle values);

// A host contour (N points of x, y in any layout NumPy can reshape).
struct HostContour {
  std::vector<cv::Point> int_points;    // integer contours
  std::vector<cv::Point2f> float_points;  // floating-point contours
  bool is_float = false;
};
HostContour contour_from_host(pybind11::handle contour);

// The feature vectors and areas of host shape records, read as the
// matching reads them ("features", then "area", record by record).
struct ShapeData {
  std::vector<std::vector<double>> features;
  std::vector<double> areas;
};
ShapeData shape_data_from_host(pybind11::handle shapes);
ShapeData shape_data(const std::vector<Shape>& shapes);

// The image path's bytes and its text, as the shape reader wants them.
struct ImagePath {
  std::string bytes;
  std::string text;
};
ImagePath image_path_from_host(pybind11::handle path);

}  // namespace vexto::image::shapes
