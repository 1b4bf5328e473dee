/*
 * Carries values between the host's objects and native types, and runs the host-side steps of
 * match filtering on them. Each wrapper around a C API call turns a reported failure into
 * py::error_already_set, so callers see the host's own exception. Spans of existing matches are
 * gathered as (start, end) tuples, which the coverage test checks new spans against; deduplication
 * then works on whole match records. The loops over host sequences poll for signals every 1024
 * items.
 */
#include "similarity/semantic/host_values.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "core/host_signals.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {

py::int_ host_page(const PageNumber& page) {
  // Going through the decimal string keeps page numbers of any size exact; no digits at all reads
  // as page 0.
  PyObject* value = PyLong_FromString(page.digits.empty() ? "0" : page.digits.c_str(), nullptr, 10);
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(value);
}

bool truthy(py::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

bool host_compare(py::handle a, py::handle b, int op) {
  int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

double host_double(py::handle value) {
  double d = PyFloat_AsDouble(value.ptr());
  // -1.0 is also a legitimate value, so only a pending host error marks a failure.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

int64_t saturated_int64(py::handle value) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // On overflow the call returns -1 with no error set, so this test lets it through to the next
  // line: 2**70 becomes LLONG_MAX and -2**70 LLONG_MIN.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return v;
}

py::list host_covered_ranges(py::handle existing_matches, py::handle key) {
  py::list ranges;
  size_t seen = 0;
  for (py::handle match : py::iter(existing_matches)) {
    if ((seen++ & 0x3FF) == 0) poll_host_signals();
    py::object position = match.attr("get")(key);
    if (!truthy(position)) continue;
    ranges.append(py::make_tuple(position[py::str("start")], position[py::str("end")]));
  }
  return ranges;
}

std::vector<CoveredSpan> covered_spans(const py::list& ranges) {
  std::vector<CoveredSpan> spans;
  spans.reserve(ranges.size());
  for (py::handle range : ranges) {
    if ((spans.size() & 0x3FF) == 0) poll_host_signals();
    spans.push_back({host_double(range[py::int_(0)]), host_double(range[py::int_(1)])});
  }
  return spans;
}

py::object matches_or_empty(py::handle existing_matches) {
  if (existing_matches.is_none() || !truthy(existing_matches)) return py::list();
  return py::reinterpret_borrow<py::object>(existing_matches);
}

py::object field(py::handle record, const char* key) { return record[py::str(key)]; }

namespace {

// `a, b = item` with the host's messages.
std::pair<py::object, py::object> unpack_pair(py::handle item) {
  // Drops the host's own error in favour of one worded like a failed unpacking, naming the item's
  // type.
  PyObject* it = PyObject_GetIter(item.ptr());
  if (it == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(item.ptr())->tp_name + " object");
  }
  py::iterator values = py::reinterpret_steal<py::iterator>(it);
  std::vector<py::object> got;
  for (py::handle v : values) {
    // Stops at the third value, so a long or endless iterator is not drained.
    if (got.size() == 2) throw py::value_error("too many values to unpack (expected 2)");
    got.push_back(py::reinterpret_borrow<py::object>(v));
  }
  if (got.size() < 2)
    throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(got.size()) + ")");
  return {got[0], got[1]};
}

}  // namespace

bool host_range_is_covered(py::handle start, py::handle end, py::handle covered_ranges) {
  size_t seen = 0;
  for (py::handle range : py::iter(covered_ranges)) {
    if ((seen++ & 0x3FF) == 0) poll_host_signals();
    auto [range_start, range_end] = unpack_pair(range);
    // Both ends are inclusive and each range is tested alone: (10, 50) covers (10, 50), but (0,
    // 30) and (30, 60) together do not cover (20, 40).
    if (host_compare(range_start, start, Py_LE) && host_compare(end, range_end, Py_LE)) return true;
  }
  return false;
}

py::list host_deduplicate_semantic_matches(py::handle matches) {
  py::object score_of = py::module_::import("operator").attr("itemgetter")("semantic_score");
  // The host's sort is stable even in reverse, so matches with equal scores keep their incoming
  // order and the earlier one wins below.
  matches.attr("sort")("key"_a = score_of, "reverse"_a = true);
  py::set used1, used2;
  py::list kept;
  size_t seen = 0;
  auto span = [](py::handle match, const char* key) {
    py::object position = field(match, key);
    return py::make_tuple(position[py::str("start")], position[py::str("end")]);
  };
  for (py::handle match : py::iter(matches)) {
    if ((seen++ & 0x3FF) == 0) poll_host_signals();
    py::tuple span1 = span(match, "position_file1"), span2 = span(match, "position_file2");
    // A match falls if either of its spans was already taken by a better one; only identical spans
    // clash, overlapping ones do not. A dropped match claims nothing: if B loses on its first
    // span, a later C may still use B's second.
    if (used1.contains(span1) || used2.contains(span2)) continue;
    used1.add(span1);
    used2.add(span2);
    kept.append(match);
  }
  // The score order served only the choice of survivors; this key orders them by first page, start
  // on it, then second page.
  py::cpp_function page_order([](py::handle match) {
    return py::make_tuple(field(match, "page_file1"), field(match, "position_file1")[py::str("start")],
                          field(match, "page_file2"));
  });
  return py::module_::import("builtins").attr("sorted")(kept, "key"_a = page_order);
}

}  // namespace vexto::similarity
