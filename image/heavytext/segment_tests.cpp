/*
 * Tests segments and point runs with the host's own operators, so results keep the types of the
 * inputs. Small wrappers turn a failed C API call into a thrown host error, and the public tests
 * are built on them. The grid test counts crossings with the pair test; the others measure stroke
 * width, line spacing and point distances independently. No state is kept between calls.
 */
#include "image/heavytext/segment_tests.h"

#include "core/host_signals.h"
#include "image/common/host_image.h"
#include "image/common/host_numbers.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object I(long v) { return py::int_(v); }

// Converts as int() does, dropping the fraction towards zero: 7.9 becomes 7 and -0.5 becomes 0, so
// a coordinate just outside the image can still land on pixel 0.
py::object host_int(const py::handle& v) {
  PyObject* r = PyNumber_Long(v.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// Rounds down as the host's // does, so 23 by 2 gives 11 and negative values move away from zero.
py::object floor_divide(const py::handle& a, const py::handle& b) {
  PyObject* r = PyNumber_FloorDivide(a.ptr(), b.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object square(const py::object& v) {
  PyObject* r = PyNumber_Power(v.ptr(), py::int_(2).ptr(), Py_None);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object item(const py::handle& sequence, long i) { return py::reinterpret_borrow<py::object>(sequence)[I(i)]; }

py::object numpy(const char* name) { return py::module_::import("numpy").attr(name); }

// C is left of the line A -> B: (Cy - Ay)(Bx - Ax) > (By - Ay)(Cx - Ax).
py::object ccw(const py::object& ax, const py::object& ay, const py::object& bx, const py::object& by,
               const py::object& cx, const py::object& cy) {
  // The comparison is strict, so three points on one line give false in either order.
  return host::compare((cy - ay) * (bx - ax), (by - ay) * (cx - ax), Py_GT);
}

// The first ten items of an iterable.
py::list first_ten(const py::list& items) {
  py::list out;
  for (size_t i = 0; i < items.size() && i < 10; ++i) out.append(items[i]);
  return out;
}

bool is_point(const py::handle& v) {
  // The ndarray type is looked up only when the value is neither a list nor a tuple.
  return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()) ||
         py::isinstance(v, numpy("ndarray"));
}

}  // namespace

py::object do_segments_intersect(const py::handle& seg1, const py::handle& seg2) {
  const py::tuple a = host::unpack(seg1, 4), b = host::unpack(seg2, 4);
  const py::object x1 = a[0], y1 = a[1], x2 = a[2], y2 = a[3];
  const py::object x3 = b[0], y3 = b[1], x4 = b[2], y4 = b[3];
  // Each segment must separate the end points of the other. For (0, 0, 4, 4) and (0, 4, 4, 0) the
  // first pair of orientations is false and true, the second true and false, so they cross.
  py::object first = host::compare(ccw(x1, y1, x3, y3, x4, y4), ccw(x2, y2, x3, y3, x4, y4), Py_NE);
  // A false first result is returned as it is and the second test is not evaluated.
  if (!host::truth(first)) return first;
  return host::compare(ccw(x1, y1, x2, y2, x3, y3), ccw(x1, y1, x2, y2, x4, y4), Py_NE);
}

bool check_grid_intersection(const py::handle& indices1, const py::handle& indices2,
                             const py::handle& line_segments) {
  // Every index is resolved, including those past the tenth that are not tested, so a bad index
  // raises in either group.
  py::list group1, group2;
  py::object segments = py::reinterpret_borrow<py::object>(line_segments);
  for (py::handle i : indices1) {
    poll_host_signals();
    group1.append(segments[i]);
  }
  for (py::handle i : indices2) {
    poll_host_signals();
    group2.append(segments[i]);
  }
  int crossings = 0;
  // Taking ten from each group bounds the work at 100 pair tests.
  const py::list second = first_ten(group2);
  for (py::handle s1 : first_ten(group1)) {
    const py::tuple a = host::unpack(s1, 5);
    for (py::handle s2 : second) {
      const py::tuple b = host::unpack(s2, 5);
      // The counter rises only when the pair crosses, and the fourth crossing ends the search. Two
      // lines crossing two others are enough. The fifth value of each record is not used.
      if (host::truth(do_segments_intersect(py::make_tuple(a[0], a[1], a[2], a[3]),
                                            py::make_tuple(b[0], b[1], b[2], b[3]))) &&
          ++crossings >= 4)
        return true;
    }
  }
  return false;
}

py::object check_is_fine_line(const py::handle& binary_img, const py::handle& x1_, const py::handle& y1_,
                              const py::handle& x2_, const py::handle& y2_) {
  const py::object x1 = py::reinterpret_borrow<py::object>(x1_), y1 = py::reinterpret_borrow<py::object>(y1_);
  const py::object x2 = py::reinterpret_borrow<py::object>(x2_), y2 = py::reinterpret_borrow<py::object>(y2_);
  // An array is read through its plain view: its own shape and pixels.
  const py::object image = plain_if_array(binary_img);
  const py::object length = host::sqrt(square(x2 - x1) + square(y2 - y1));
  if (host::test(length, I(10), Py_LT)) return py::bool_(false);
  // One sample for every 3 pixels, at most 20: a length of 10 gives 3 samples, 60 or more gives
  // 20. The length check above keeps this at 3 or higher, so the division by samples - 1 below
  // cannot be by zero.
  const long samples = std::min(host_int(length / I(3)).cast<long>(), 20L);
  const py::object dx = (x2 - x1) / length, dy = (y2 - y1) / length;
  // The direction turned by 90 degrees, still of unit length, so one step along it is one pixel
  // across the stroke.
  const py::object nx = -dy, ny = dx;
  const py::object shape = image.attr("shape");
  const long rows = item(shape, 0).cast<long>(), cols = item(shape, 1).cast<long>();
  py::list widths;
  for (long i = 0; i < samples; ++i) {
    // Runs from 0 to 1 inclusive, so both end points are sampled.
    const py::object t = I(i) / I(samples - 1);
    const py::object cx = host_int(x1 + t * (x2 - x1)), cy = host_int(y1 + t * (y2 - y1));
    const long c = cx.cast<long>(), r = cy.cast<long>();
    // Samples outside the image are skipped and do not affect the width figures.
    if (c < 0 || c >= cols || r < 0 || r >= rows) continue;
    long width = 0;
    // Walks outwards on both sides until the background, the border or 9 steps. The centre pixel
    // is not counted, so a horizontal stroke 5 pixels high sampled in its middle gives 4, and the
    // largest width is 18.
    for (int direction : {1, -1}) {
      for (long step = 1; step <= 9; ++step) {
        const py::object offset = I(direction * step);
        const long px = host_int(cx + nx * offset).cast<long>(), py_ = host_int(cy + ny * offset).cast<long>();
        if (px < 0 || px >= cols || py_ < 0 || py_ >= rows) break;
        // Pixels are indexed row first, then column.
        if (!host::test(image[py::make_tuple(py_, px)], I(0), Py_GT)) break;
        ++width;
      }
    }
    if (width > 0) widths.append(width);
  }
  // No sample found foreground beside its centre, so there is nothing to average.
  if (widths.size() == 0) return py::bool_(false);
  const py::object avg_width = host::mean(widths), width_std = host::stdev(widths);
  py::object thin = host::compare(avg_width, I(5), Py_LE);
  // When the stroke is too wide, the host's own false value is returned and the spread is not
  // compared.
  if (!host::truth(thin)) return thin;
  return host::compare(width_std, I(3), Py_LT);
}

py::object check_regular_line_spacing(const py::handle& segments, const py::handle& angle_, const py::handle& h,
                                      const py::handle& w) {
  if (py::len(segments) < 3) return py::bool_(false);
  const py::object angle = py::reinterpret_borrow<py::object>(angle_);
  const py::object forty_five = I(45);
  // Within 45 degrees of 0 or 180 counts as horizontal, within 45 of 90 as vertical. Exactly 45 or
  // 135, or an angle such as -90, meets neither test and takes the distance branch below.
  const bool horizontal = host::test(host::abs(angle), forty_five, Py_LT) ||
                          host::test(host::abs(angle - I(180)), forty_five, Py_LT);
  const bool vertical = host::test(host::abs(angle - I(90)), forty_five, Py_LT);
  py::list positions;
  for (py::handle segment : segments) {
    poll_host_signals();
    const py::tuple s = host::unpack(segment, 5);
    const py::object x1 = s[0], y1 = s[1], x2 = s[2], y2 = s[3];
    if (horizontal) {
      // The midpoint stands for the whole segment, so a slight tilt matters little: ends at 10 and
      // 13 give 11.
      positions.append(floor_divide(y1 + y2, I(2)));
    } else if (vertical) {
      positions.append(floor_divide(x1 + x2, I(2)));
    } else {
      // Distance from the origin to the line of this direction through (x1, y1).
      const py::object radians = numpy("radians")(angle);
      const py::object a = numpy("sin")(radians), b = -numpy("cos")(radians);
      const py::object c = -(a * x1 + b * y1);
      positions.append(host::abs(c) / host::sqrt(square(a) + square(b)));
    }
  }
  // Gaps are taken between neighbours, so the positions must be in order whatever order the
  // segments came in.
  if (PyList_Sort(positions.ptr()) < 0) throw py::error_already_set();
  py::list gaps;
  for (size_t i = 1; i < positions.size(); ++i) {
    poll_host_signals();
    gaps.append(positions[i] - positions[i - 1]);
  }
  const py::object gap_std = host::stdev(gaps), gap_mean = host::mean(gaps);
  // All segments share one position; returning here avoids dividing by zero. Gaps of 0 between
  // some of the segments are kept and raise the CV.
  if (host::test(gap_mean, I(0), Py_EQ)) return py::bool_(false);
  const py::object cv = gap_std / gap_mean;
  const py::object img_size = host::test(w, h, Py_GT) ? py::reinterpret_borrow<py::object>(w)
                                                      : py::reinterpret_borrow<py::object>(h);
  // Exactly 2000 still uses 0.4. Positions 0, 100 and 200 have equal gaps and a CV of 0, so they
  // pass.
  return host::compare(cv, py::float_(host::test(img_size, I(2000), Py_GT) ? 0.5 : 0.4), Py_LT);
}

double calculate_connection_ratio(const py::handle& points) {
  const size_t n = py::len(points);
  if (n < 2) return 0.0;
  // Other sequences, a NumPy array included, score 0.0; only a list is measured.
  if (!PyList_Check(points.ptr())) return 0.0;
  const py::list list = py::reinterpret_borrow<py::list>(points);
  py::list distances;
  for (size_t i = 1; i < n; ++i) {
    poll_host_signals();
    const py::object current = list[i], previous = list[i - 1];
    // Only the current entry is examined, so a list must not mix points with plain positions.
    if (is_point(current)) {
      const py::object dx = item(current, 0) - item(previous, 0), dy = item(current, 1) - item(previous, 1);
      distances.append(host::sqrt(dx * dx + dy * dy));
    } else {
      distances.append(host::abs(current - previous));
    }
  }
  const py::object mean_dist = host::mean(distances), std_dist = host::stdev(distances);
  auto below = [](const py::object& v, double bound) { return host::test(v, py::float_(bound), Py_LT); };
  // Close points are graded by absolute spread: distances all equal to 10 have mean 10 and std 0
  // and give 0.9.
  if (below(mean_dist, 15)) return below(std_dist, 10) ? 0.9 : 0.7;
  // In this band the spread is taken relative to the mean, which is at least 15 here, so the
  // division is sound.
  if (below(mean_dist, 30)) return below(std_dist / mean_dist, 0.5) ? 0.7 : 0.5;
  if (below(mean_dist, 50)) return 0.3;
  return 0.1;
}

}  // namespace vexto::image
