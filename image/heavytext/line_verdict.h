// Whether the text lines the detectors found among an image's blob centres
// come from real text or from a mechanical pattern: the per-direction line
// statistics and the verdict built on them. The records are the host's
// dicts, read by key, and every number keeps the host's type.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// (is_consistent, consistency_score, reason): how alike the lines are in
// point count, extent and largest gap (mean CV of the positive values).
pybind11::tuple check_text_line_consistency(const pybind11::handle& lines, const pybind11::handle& axis,
                                            const pybind11::handle& debug);

// (coverage_ratio, reason): the share of the image's height ("y") or width
// between the first and the last line.
pybind11::tuple check_text_line_spatial_distribution(const pybind11::handle& lines, const pybind11::handle& img_height,
                                                     const pybind11::handle& img_width, const pybind11::handle& axis,
                                                     const pybind11::handle& debug);

// (spacing_cv, {mean, std, gaps, cv}): how regular the gaps between
// neighbouring lines are.
pybind11::tuple check_line_spacing_consistency(const pybind11::handle& lines, const pybind11::handle& axis,
                                               const pybind11::handle& debug);

// The HeavyTextVerdict (is_text, confidence, reason) of the lines of at
// least 8 points in both directions.
pybind11::tuple is_likely_real_text_lines(const pybind11::handle& lines_horizontal,
                                          const pybind11::handle& lines_vertical, const pybind11::handle& img_height,
                                          const pybind11::handle& img_width, const pybind11::handle& debug);

}  // namespace vexto::image
