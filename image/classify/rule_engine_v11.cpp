/*
 * Adds up a document, a photograph and a stamp score from a feature mapping and turns them into
 * one (type, confidence) pair. Arithmetic and comparisons run on Python objects, so int or float
 * results and host errors come out as Python itself gives them. All three scores are complete
 * before the cascade of returns at the end, where the first condition that holds decides, so the
 * order of those lines is part of the rules.
 */
#include "image/classify/rule_engine_v11.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object I(long v) { return py::int_(v); }
py::object F(double v) { return py::float_(v); }

bool above(const py::handle& a, const py::object& b) {
  // -1 means the comparison itself raised, for instance on a str feature, and the Python error is
  // passed on. A NaN feature compares false and so adds no term.
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}
bool below(const py::handle& a, const py::object& b) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}
bool at_least(const py::handle& a, const py::object& b) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The host's two-argument min and max: the second only when it is strictly
// smaller (larger).
py::object min2(const py::object& a, const py::object& b) { return below(b, a) ? b : a; }
py::object max2(const py::object& a, const py::object& b) { return above(b, a) ? b : a; }

py::object host_abs(const py::object& v) {
  PyObject* r = PyNumber_Absolute(v.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

py::tuple classify_rules_v11(const py::handle& features) {
  // A missing key raises the host's KeyError at the point where the rules first reach it.
  auto f = [&](const char* key) -> py::object { return features[py::str(key)]; };

  // Layer one: is this a plain document?
  py::object doc = I(0);
  const py::object white = f("white_percentage");
  if (above(white, F(0.5))) {
    doc = doc + (I(25) + (white - F(0.5)) * I(100));
  } else if (above(white, F(0.3))) {
    doc = doc + (I(10) + (white - F(0.3)) * I(50));
  }
  const py::object text_regions = f("text_region_count");
  if (above(text_regions, I(10))) {
    // True division gives a float: 12 regions add 20 + 6.0. From 40 regions on, the term stays at
    // 40.
    doc = doc + (I(20) + min2(text_regions / I(2), I(20)));
  } else if (above(text_regions, I(5))) {
    doc = doc + I(10);
  }
  const py::object coverage = f("text_coverage");
  if (above(coverage, F(0.1))) {
    doc = doc + (I(15) + coverage * I(50));
    doc = min2(doc, I(30));
  }
  const py::object squares = f("square_count");
  if (above(squares, I(20))) {
    doc = doc + (I(20) + min2(squares / I(3), I(20)));
  } else if (above(squares, I(10))) {
    doc = doc + I(10);
  }
  // v_lines is looked up only when h_lines is above 5.
  if (above(f("h_lines"), I(5)) && above(f("v_lines"), I(5))) doc = doc + I(15);
  const py::object non_hv = f("non_hv_ratio");
  if (below(non_hv, F(0.05))) doc = doc + I(10);
  const py::object variety = f("color_variety");
  if (below(variety, F(0.15))) doc = doc + I(10);
  const py::object saturation = f("saturation_std");
  if (below(saturation, I(15))) doc = doc + I(5);
  doc = min2(doc, I(95));

  // Layer two: is this a photograph?
  py::object photo = I(0);
  if (above(non_hv, F(0.15))) {
    photo = photo + (I(25) + (non_hv - F(0.15)) * I(150));
    // photo holds only this one term so far, so the cap bounds the term itself; it is reached at a
    // ratio of about 0.283.
    photo = min2(photo, I(45));
  } else if (above(non_hv, F(0.08))) {
    photo = photo + (I(10) + (non_hv - F(0.08)) * I(100));
  }
  const py::object deviation = f("angle_deviation");
  if (above(deviation, I(5))) {
    // A deviation of 12 adds 20 + 14 = 34; the term stops growing at a deviation of 20, where it
    // is 50.
    photo = photo + (I(20) + min2((deviation - I(5)) * I(2), I(30)));
  } else if (above(deviation, I(3))) {
    photo = photo + I(10);
  }
  const py::object entropy = f("texture_entropy");
  if (above(entropy, F(1.0))) {
    photo = photo + (I(15) + (entropy - F(1.0)) * I(10));
    photo = min2(photo, I(30));
  } else if (above(entropy, F(0.7))) {
    photo = photo + I(10);
  }
  const py::object brightness = f("brightness_std");
  if (above(brightness, I(50))) photo = photo + (I(15) + min2((brightness - I(50)) / I(5), I(15)));
  if (above(variety, F(0.3))) {
    photo = photo + (I(10) + (variety - F(0.3)) * I(50));
    photo = min2(photo, I(20));
  }
  const py::object noise = f("noise_std");
  if (above(noise, I(3))) photo = photo + (I(10) + min2((noise - I(3)) * I(2), I(15)));
  if (above(saturation, I(25))) photo = photo + (I(10) + min2((saturation - I(25)) / I(3), I(10)));
  if (below(white, F(0.3))) {
    photo = photo + I(15);
  } else if (below(white, F(0.5))) {
    photo = photo + I(5);
  }
  photo = min2(photo, I(90));

  py::object stamp = I(0);
  const py::object red = f("red_ratio");
  // The stamp score is either 0 or about 75 and up (60 + 0.15 * 100), so the later tests against
  // 60 only ask whether this branch was taken.
  if (above(red, F(0.15))) stamp = min2(I(60) + red * I(100), I(90));

  auto result = [](const char* key, const py::object& confidence) { return py::make_tuple(key, confidence); };
  const py::object gap = host_abs(doc - photo);
  if (above(doc, I(70)) && below(photo, I(30))) return result("electronic_doc", doc);
  if (above(doc, I(60)) && below(photo, I(20)) && (above(text_regions, I(8)) || above(coverage, F(0.05))))
    return result("electronic_doc", doc);
  // Wins even over a higher document score: doc 90 with photo 55 fails both tests above and
  // returns photo.
  if (above(photo, I(50))) return result("photo", photo);
  if (above(photo, I(35)) && below(doc, I(50))) return result("photo", photo);
  if (above(photo, I(30)) && (above(non_hv, F(0.15)) || above(deviation, I(10)))) return result("photo", photo);
  if (above(doc, photo + I(15))) return result("electronic_doc", doc);
  if (above(photo, doc + I(10))) return result("photo", photo);
  // After the two lead tests, doc is at most 15 ahead or photo at most 10, so the gap test
  // excludes only a document lead of 15.
  if (below(gap, I(15)) && above(white, F(0.6)) && above(text_regions, I(5))) return result("electronic_doc", doc);
  if (below(gap, I(15)) && below(white, F(0.4))) return result("photo", photo);
  // Larger photo scores have already returned, so photo is at most 50 here and the confidence
  // comes out as 50.
  if (above(stamp, I(60)) && above(photo, I(30))) return result("photo", max2(photo, I(50)));
  if (above(stamp, I(60))) return result("stamp", stamp);
  // A tie goes to photo. Both closing returns lift the confidence to at least 40.
  if (at_least(photo, doc)) return result("photo", max2(photo, I(40)));
  return result("electronic_doc", max2(doc, I(40)));
}

}  // namespace vexto::image
