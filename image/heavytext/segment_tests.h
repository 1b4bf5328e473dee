// Geometric tests on straight segments and point runs that tell the ruling
// of a table from other straight edges: crossing segments and grids, thin
// strokes of steady width, regular spacing, and how closely neighbouring
// points follow one another. Every value is the caller's, used with the
// host's own arithmetic, so NumPy inputs give NumPy results. Need the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// Whether segments (x1, y1, x2, y2) cross by strict orientation tests; the
// last comparison's own result.
pybind11::object do_segments_intersect(const pybind11::handle& seg1, const pybind11::handle& seg2);

// At least 4 crossing pairs among the first ten segments of each group of
// `line_segments` (records of five values).
bool check_grid_intersection(const pybind11::handle& indices1, const pybind11::handle& indices2,
                             const pybind11::handle& line_segments);

// Whether the segment lies on a stroke at most 5 pixels wide on average
// with a width std below 3, measured across it at up to 20 samples.
pybind11::object check_is_fine_line(const pybind11::handle& binary_img, const pybind11::handle& x1,
                                    const pybind11::handle& y1, const pybind11::handle& x2,
                                    const pybind11::handle& y2);

// Whether parallel segments of direction `angle` are evenly spaced (gap CV
// below 0.4, or 0.5 for images above 2000 pixels).
pybind11::object check_regular_line_spacing(const pybind11::handle& segments, const pybind11::handle& angle,
                                            const pybind11::handle& h, const pybind11::handle& w);

// 0.0 to 0.9 by the mean and spread of the distances between neighbours of
// a list of points or positions.
double calculate_connection_ratio(const pybind11::handle& points);

}  // namespace vexto::image
