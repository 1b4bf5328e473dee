/*
 * Scores seven image types from a feature mapping and returns the key of the highest score with
 * its confidence. Each feature is converted on reading to a small C++ number that remembers
 * whether it was an int or a float, so the rules run without Python objects yet give the result
 * type Python would. A value that cannot be converted is sent through the comparison the rules
 * would first make with it, to raise the same error. The winner is the first maximum in key order,
 * and a narrow lead over the runner-up limits its confidence.
 */
#include "image/classify/rule_engine_v7.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace vexto::image {

namespace {

// An int or a float with the host's arithmetic: an operation on two ints is
// an int (true division aside), anything with a float is a float.
struct Number {
  // Selects the member that counts: i when true, d when false. The defaults make a fresh Number
  // the int 0, which is what a type keeps when its rule never assigns a score.
  bool whole = true;
  long long i = 0;
  double d = 0;

  static Number of(long long v) { return {true, v, static_cast<double>(v)}; }
  static Number real(double v) { return {false, 0, v}; }
  double value() const { return whole ? static_cast<double>(i) : d; }

  friend Number operator+(Number a, Number b) {
    return a.whole && b.whole ? of(a.i + b.i) : real(a.value() + b.value());
  }
  friend Number operator-(Number a, Number b) {
    return a.whole && b.whole ? of(a.i - b.i) : real(a.value() - b.value());
  }
  friend Number operator*(Number a, Number b) {
    return a.whole && b.whole ? of(a.i * b.i) : real(a.value() * b.value());
  }
  // Always a float, even for two ints: 30 / 5 is 6.0. The rules divide only by constants, so a
  // zero divisor does not arise.
  friend Number operator/(Number a, Number b) { return real(a.value() / b.value()); }
  // Two ints compare exactly, any other pair as doubles. With a NaN the result is false, so a NaN
  // feature fails its guards and adds no points.
  friend bool operator<(Number a, Number b) { return a.whole && b.whole ? a.i < b.i : a.value() < b.value(); }
  friend bool operator>(Number a, Number b) { return b < a; }

  py::object to_host() const { return whole ? py::object(py::int_(i)) : py::object(py::float_(d)); }
};

// min(a, b) as the host's min of two: b only when it is smaller.
Number min(Number a, Number b) { return b < a ? b : a; }

Number k(long long v) { return Number::of(v); }
Number r(double v) { return Number::real(v); }

// The comparison each feature is first used in, in rule order: a value that
// is no number fails there, with the host's own TypeError.
struct FirstUse {
  const char* key;
  int op;
  double bound;
  // Decides whether the bound is rebuilt as an int or a float, because Python's TypeError text
  // names the operand types.
  bool whole_bound;
  bool bound_first;  // `bound < value` rather than `value op bound`
};
// Must follow the rules below: if the first comparison of a feature changes its operator, bound or
// operand order, its row has to change too, or the error text will differ from the rule.
constexpr FirstUse kFirstUses[] = {
    {"red_ratio", Py_GT, 0.15, false, false},        {"red_area_ratio", Py_GT, 0.001, false, false},
    {"non_hv_ratio", Py_GT, 0.2, false, false},      {"angle_deviation", Py_GT, 10, true, false},
    {"white_percentage", Py_LT, 0.3, false, false},  {"saturation_std", Py_GT, 50, true, false},
    {"text_in_squares_ratio", Py_GT, 0.3, false, false}, {"sharpness", Py_GT, 100, true, false},
    {"kp_std", Py_GT, 30, true, false},              {"noise_std", Py_LT, 2, true, true},
    {"texture_entropy", Py_GT, 2.5, false, false},   {"grid_count", Py_GT, 20, true, false},
};

[[noreturn]] void fail_as_host(const char* key, const py::object& v) {
  for (const FirstUse& use : kFirstUses) {
    if (std::string_view(use.key) != key) continue;
    py::object bound = use.whole_bound ? py::object(py::int_(static_cast<long long>(use.bound)))
                                       : py::object(py::float_(use.bound));
    // Run only for the exception it may raise; a comparison that succeeds is dropped and the
    // search goes on to the float conversion.
    PyObject* result = use.bound_first ? PyObject_RichCompare(bound.ptr(), v.ptr(), use.op)
                                       : PyObject_RichCompare(v.ptr(), bound.ptr(), use.op);
    if (result == nullptr) throw py::error_already_set();
    Py_DECREF(result);
  }
  // Comparable but no number: the host's float() says why.
  PyObject* number = PyNumber_Float(v.ptr());
  if (number == nullptr) throw py::error_already_set();
  Py_DECREF(number);
  throw py::type_error(std::string("feature '") + key + "' is not a real number");
}

Number read(const py::handle& features, const char* key) {
  py::object v = features[py::str(key)];
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    // An int too large for long long sets overflow without raising, and falls through to the
    // double conversion below. A bool is an int subclass and reads as 0 or 1.
    long long i = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (!overflow) return Number::of(i);
  }
  // Objects with number support pass, so a NumPy integer, which is no Python int, becomes a float.
  if (!PyFloat_Check(v.ptr()) && !PyNumber_Check(v.ptr())) fail_as_host(key, v);
  const double d = PyFloat_AsDouble(v.ptr());
  // -1.0 is also a valid feature value, so only a pending Python error marks a failed conversion.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return Number::real(d);
}

}  // namespace

py::tuple classify_rule_based_v7(const py::handle& features) {
  // Looks the key up again at each use, so short-circuiting decides what is read: red_area_ratio
  // is needed only when red_ratio is above 0.15.
  auto f = [&](const char* key) { return read(features, key); };
  std::array<Number, 7> scores{};  // kImageTypeKeysV7 order
  // These positions index both the scores and the key table, and they settle ties, so reordering
  // them can change results.
  enum { kStamp, kDevice, kPhotoWithDocument, kElectronicDoc, kNaturalPhoto, kPattern, kOther };

  if (f("red_ratio") > r(0.15) && f("red_area_ratio") > r(0.001)) {
    scores[kStamp] = min(k(0) + (k(85) + k(10) * f("red_ratio")), k(98));
  }

  Number device = k(0);
  // A ratio of 0.3 adds 40 + 0.1 * 200 = 60.
  if (f("non_hv_ratio") > r(0.2)) device = device + (k(40) + (f("non_hv_ratio") - r(0.2)) * k(200));
  if (f("angle_deviation") > k(10)) device = device + (k(30) + (f("angle_deviation") - k(10)) * k(2));
  if (f("white_percentage") < r(0.3)) device = device + k(10);
  if (f("saturation_std") > k(50)) device = device + k(10);
  scores[kDevice] = min(device, k(90));

  Number doc = k(0);
  // A white share of 0.6 adds 40 + 0.25 * 100 = 65.
  if (f("white_percentage") > r(0.35)) doc = doc + (k(40) + (f("white_percentage") - r(0.35)) * k(100));
  if (f("non_hv_ratio") < r(0.15)) doc = doc + k(30);
  if (f("angle_deviation") < k(5)) doc = doc + k(15);
  if (f("text_in_squares_ratio") > r(0.3)) doc = doc + k(15) * f("text_in_squares_ratio");
  if (f("sharpness") > k(100)) doc = doc + k(10);
  scores[kElectronicDoc] = min(doc, k(95));

  Number photo = k(0);
  // A kp_std of 100 adds 30 + 20.0; from 200 on, the term stays at 70.
  if (f("kp_std") > k(30)) photo = photo + (k(30) + min(f("kp_std") / k(5), k(40)));
  if (k(2) < f("noise_std") && f("noise_std") < k(15)) photo = photo + k(20);
  if (f("white_percentage") < r(0.3)) photo = photo + k(15);
  if (f("saturation_std") > k(60)) photo = photo + k(10);
  if (f("texture_entropy") > r(2.5)) photo = photo + k(10);
  scores[kNaturalPhoto] = min(photo, k(85));

  Number doc_photo = k(0);
  // Both ends are exclusive. A ratio of 0.3 adds 30 + 0.15 * 150 = 52.5.
  if (r(0.15) < f("non_hv_ratio") && f("non_hv_ratio") < r(0.4))
    doc_photo = doc_photo + (k(30) + (f("non_hv_ratio") - r(0.15)) * k(150));
  if (k(5) < f("angle_deviation") && f("angle_deviation") < k(20))
    doc_photo = doc_photo + (k(20) + (f("angle_deviation") - k(5)) * k(2));
  if (r(0.2) < f("white_percentage") && f("white_percentage") < r(0.5)) doc_photo = doc_photo + k(20);
  if (f("text_in_squares_ratio") > r(0.1)) doc_photo = doc_photo + k(15);
  scores[kPhotoWithDocument] = min(doc_photo, k(85));

  Number pattern = k(0);
  // 100 grids add 40 + 20.0, and from 200 on this term alone reaches the cap of 80.
  if (f("grid_count") > k(20)) pattern = pattern + (k(40) + min(f("grid_count") / k(5), k(40)));
  if (f("text_in_squares_ratio") < r(0.1)) pattern = pattern + k(20);
  scores[kPattern] = min(pattern, k(80));

  // A fixed floor: the winning score is never below 40, and this type wins only when no other
  // score reaches 40.
  scores[kOther] = k(40);

  size_t best = 0;
  // Strictly greater, so the earliest type keeps a tie.
  for (size_t i = 1; i < scores.size(); ++i)
    if (scores[i] > scores[best]) best = i;
  Number confidence = scores[best];
  // Sorts a copy, because best must still index the unsorted scores.
  std::array<Number, 7> sorted = scores;
  std::stable_sort(sorted.begin(), sorted.end(), [](Number a, Number b) { return b < a; });
  // With 80 against 70 the lead is 10 and the confidence drops to 70; with 60 against 50 it stays
  // 60.
  if ((sorted[0] - sorted[1]) < k(15)) confidence = min(confidence, k(70));
  return py::make_tuple(kImageTypeKeysV7[best], confidence.to_host());
}

}  // namespace vexto::image
