// Straight text lines among 2-D points, along one axis: the bands of points
// around each integer value of the grouping coordinate, merged when their
// positions lie close, filtered and ordered by position. Pure C++ on the
// point coordinates; the host records are built from the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vexto::image {

struct LineSettings {
  double distance_threshold;  // a gap above 5 times this breaks continuity
  double min_line_points;
  double min_extent_ratio;  // min_line_length / min_line_height
  double tolerance;         // y_tolerance / x_tolerance
};

// One candidate line: the points within the tolerance of one integer value
// of the grouping coordinate.
struct Band {
  double position = 0;          // NumPy mean of the band's grouping coordinates
  std::vector<int64_t> rows;    // the band's points, in input order
  std::vector<std::pair<double, int64_t>> along_order;  // (running coordinate, row), ascending
  double start = 0, end = 0;    // smallest and largest running coordinate
  double extent = 0;            // end - start
  double ratio = 0;             // extent over the whole set's extent; 0 when that is not positive
  bool continuous = true;
  double max_gap = 0;           // largest gap between neighbours along the line; 0 when none is positive
};

// A line of the result: one band, or several merged (group order).
struct DetectedLine {
  std::vector<size_t> members;  // indices into Detection::bands
  double position = 0;          // the band's, or the NumPy mean of the members'
  double ratio = 0;             // largest member ratio
  int64_t point_count = 0;      // sum of member counts
};

struct Detection {
  std::vector<Band> bands;           // the kept candidates, most points first
  std::vector<DetectedLine> lines;   // merged, filtered, ordered by position
  double total_extent = 0;           // largest minus smallest running coordinate
};

// Groups of records by position: each group is a seed (the first record no
// earlier group took) and the later records within `threshold` (inclusive)
// of the seed's own position, in list order.
std::vector<std::vector<size_t>> group_by_position(const std::vector<double>& positions, double threshold);

// The lines among points whose grouping coordinates are `across` and running
// coordinates `along` (same length, at least one point). Throws
// pybind11::index_error as NumPy would when an empty band is not skipped
// (min_line_points of 0 or less with a negative or fractional tolerance).
Detection detect_lines(const std::vector<double>& across, const std::vector<double>& along,
                       const LineSettings& settings);

// The distance merging uses when detection calls it.
inline constexpr double kDetectionMergeThreshold = 5;

}  // namespace vexto::image
