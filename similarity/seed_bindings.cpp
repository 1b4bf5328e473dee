// Host functions over seeds, position maps, page maps, the covered-range
// index and seed extension.
#include <optional>

#include "core/digest.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "similarity/extension.h"
#include "similarity/host_records.h"
#include "similarity/pages.h"
#include "similarity/release_apart.h"
#include "similarity/seeds.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

py::set get_11chars(py::handle text, py::handle lcs_length) {
  CompactText compact = host_compact(text);
  return host_seed_set(compact, host_lcs_length(lcs_length));
}

py::tuple create_position_map(py::handle text) { return host_position_map(host_compact(text)); }

py::dict build_seed_position_index(py::handle text_no_space, py::handle lcs_length) {
  int64_t length = host_lcs_length(lcs_length);
  std::u32string chars = to_u32(text_no_space);
  // A text shorter than one window has no seeds, so the answer is an empty dict and no index is
  // built.
  if (static_cast<int64_t>(chars.size()) < length) return py::dict();
  // Optionals, so that both can be built inside the scope that gives up the GIL and still be read
  // after it.
  std::optional<SeedIds> ids;
  std::optional<SeedPositions> positions;
  {
    // The work below reads only chars, a native copy of the text, so no host object is touched
    // while other host threads run.
    vexto::HostGilRelease release;
    ids.emplace(chars, static_cast<int32_t>(length));
    positions.emplace(ids->windows(0), ids->distinct());
  }
  std::u32string_view view = chars;
  // Host objects are made from here on, with the GIL held again. If a poll raises midway,
  // filled_apart hands the half-built dict to another thread, so the interrupt need not wait for
  // it to be freed.
  return filled_apart(py::dict(), [&](py::dict& index) {
    for (int32_t id = 0; id < ids->distinct(); ++id) {
      if ((id & 0x3FF) == 0) poll_host_signals();  // a large text's index takes seconds
      py::list list;
      for (const int32_t* p = positions->begin(id); p != positions->end(id); ++p) list.append(*p);
      // The key is the window's own text, cut at the id's first position: with length 11 and first
      // position 3 it is characters 3 to 13. The value lists the positions of every occurrence.
      index[to_py(view.substr(ids->first_pos(id), length))] = list;
    }
  });
}

// (start, end - start + 1) of position_map[first] .. position_map[last],
// read with the host's indexing.
py::tuple span_in_map(py::handle position_map, py::object first, py::object last) {
  // Indexing goes through the host, so a list counts a negative index from its end and raises
  // IndexError for one out of range. With the map [0, 1, 4, 5], first 1 and last 3 give (1, 5):
  // the length takes in the original characters that the map skips.
  py::object start = position_map[first];
  py::object end = position_map[last];
  return py::make_tuple(start, end - start + py::int_(1));
}

// Looks for the seed's first occurrence only and answers (-1, 0) when there is none. A seed of 11
// characters found at 4 reads map entries 4 and 14, the last one inclusive.
py::tuple find_seed_in_original(py::str seed, py::str text_no_space, py::handle, py::handle position_map) {
  py::int_ at = text_no_space.attr("find")(seed);
  if (at.cast<int64_t>() < 0) return py::make_tuple(-1, 0);
  return span_in_map(position_map, at, at + py::int_(py::len(seed)) - py::int_(1));
}

// Needs no text, since the caller already knows the compact position: position 5 with length 11
// reads entries 5 and 15.
py::tuple get_original_seed_span(py::handle position_map, py::object compact_pos, py::object seed_length) {
  return span_in_map(position_map, compact_pos, compact_pos + seed_length - py::int_(1));
}

// The tuple compares by seed count first, then by length in characters; the digest of the UTF-8
// bytes decides between different texts that tie on both. A text with a lone surrogate cannot be
// encoded, and the host's error passes on.
py::tuple build_file_order_key(py::str text, py::object seed_count) {
  py::bytes encoded = text.attr("encode")("utf-8");
  return py::make_tuple(seed_count, py::len(text), sha256_hex(std::string(encoded)));
}

py::list build_position_to_page_map(py::handle text) {
  std::vector<int32_t> pages = build_page_map(to_u32(text));
  // Made at full size and filled by index. If a poll raises midway the remaining slots are still
  // null, which the host's list destruction accepts.
  py::list out(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    if ((i & 0xFFF) == 0) poll_host_signals();
    out[i] = py::int_(pages[i]);
  }
  return out;
}

py::object get_page_at_position(py::handle pos_to_page, int64_t pos) {
  // The range is tested first because the host would read a negative position from the end of the
  // list; here it means page 0, as does a position past the end.
  if (pos >= 0 && pos < static_cast<int64_t>(py::len(pos_to_page))) return pos_to_page[py::int_(pos)];
  return py::int_(0);
}

// The same search as page_for_match_start, but over the caller's own host sequence, with values
// compared by the host. With the map [0, 0, 3] and the text "  a", a start of 0 moves over both
// spaces and answers 3.
py::object get_page_for_match_start(py::handle pos_to_page, py::handle text, int64_t start_pos) {
  std::u32string chars = to_u32(text);
  py::int_ zero(0);
  py::object page = get_page_at_position(pos_to_page, start_pos);
  if (page > zero) return page;
  int64_t pos = start_pos;
  for (; pos < static_cast<int64_t>(chars.size()) && is_host_space(chars[pos]); ++pos) {
    if (((pos - start_pos) & 0x3FF) == 0) poll_host_signals();  // a long run of spaces
    page = get_page_at_position(pos_to_page, pos);
    if (page > zero) return page;
  }
  // Reached at the first non-space character or at the end of the text, where a map of the text's
  // length has no entry and the answer is 0.
  return get_page_at_position(pos_to_page, pos);
}

// The four containment tests of a recorded range, in order, with the
// host's comparisons.
bool range_covers(py::handle range, py::handle start1, py::handle end1, py::handle start2, py::handle end2) {
  // Any iterable is accepted as a range, as in a host unpacking, and the two errors below carry
  // the host's unpacking messages.
  py::tuple r = py::tuple(py::reinterpret_borrow<py::object>(range));
  if (r.size() != 4) {
    if (r.size() > 4) throw py::value_error("too many values to unpack (expected 4)");
    throw py::value_error("not enough values to unpack (expected 4, got " + std::to_string(r.size()) + ")");
  }
  auto le = [](py::handle a, py::handle b) {
    return py::reinterpret_borrow<py::object>(a) <= py::reinterpret_borrow<py::object>(b);
  };
  // Stops at the first test that fails, so later items are not compared. The range (0, 20, 100,
  // 120) covers (5, 16, 105, 116) but not (5, 16, 115, 126), as 126 is beyond 120.
  return le(r[0], start1) && le(end1, r[1]) && le(r[2], start2) && le(end2, r[3]);
}

// A linear scan that ends at the first covering range, so an iterator passed in is consumed only
// up to there. No ranges at all means not covered.
bool is_seed_pair_covered(py::iterable ranges, py::object start1, py::object end1, py::object start2, py::object end2) {
  size_t seen = 0;
  for (py::handle range : ranges) {
    if ((seen++ & 0x3FF) == 0) poll_host_signals();  // a caller's list may hold millions of ranges
    if (range_covers(range, start1, end1, start2, end2)) return true;
  }
  return false;
}

py::tuple extend_match_flexible(py::handle text1, py::handle text2, int64_t pos1, int64_t pos2, int64_t seed_length1,
                                py::object seed_length2) {
  std::u32string a = to_u32(text1), b = to_u32(text2);
  // None means that the seed has the same length in both texts. The lengths are separate because
  // each counts original characters, and the whitespace inside the two spans may differ.
  int64_t length2 = seed_length2.is_none() ? seed_length1 : seed_length2.cast<int64_t>();
  // Checked before the native extension gets the values. A position equal to the text's size is
  // accepted, one beyond it is not.
  if (pos1 < 0 || pos2 < 0 || pos1 > static_cast<int64_t>(a.size()) || pos2 > static_cast<int64_t>(b.size()) ||
      seed_length1 < 0 || length2 < 0)
    throw py::index_error("seed position outside its text");
  Extension e = extend_seed(a, b, pos1, pos2, seed_length1, length2);
  return py::make_tuple(e.start1, e.end1, e.start2, e.end2, to_py(slice(a, e.start1, e.end1)),
                        to_py(slice(b, e.start2, e.end2)));
}

// CoveredRangeIndex: a plain host class holding `bucket_size` and `buckets`
// (bucket id -> list of range tuples), as callers may inspect them. It is
// made as a class statement makes it, with its methods attached as method
// descriptors: pybind11 would take a method named __init__ for a
// constructor of one of its own types.

// A method body called with the host's arguments, its host errors passed on.
template <typename Body>
PyObject* host_method(PyObject* args, PyObject* kwargs, const char* format, const char* const* names, Body body) {
  // Four slots serve every method: a format that names fewer arguments leaves the rest null, and
  // so does an omitted optional one. arg() then gives an empty object, which index_init tests for.
  PyObject* values[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &values[0], &values[1], &values[2],
                                   &values[3]))
    return nullptr;
  auto arg = [&](int i) { return py::reinterpret_borrow<py::object>(values[i]); };
  try {
    // The reference is given up to the interpreter, which owns a method's result.
    return body(arg).release().ptr();
  } catch (py::error_already_set& e) {
    // The handlers are tried in order, and pybind11's error types derive from std::exception, so
    // the general handler must stay last or it would turn them into RuntimeError. Each handler
    // leaves a host error set, as returning null requires.
    e.restore();
  } catch (const HostInterrupt& interrupt) {
    interrupt.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyObject* index_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"bucket_size", nullptr};
  return host_method(args, kwargs, "|O:__init__", names, [&](auto arg) {
    py::object instance = py::reinterpret_borrow<py::object>(self);
    // Only an omitted argument gets 1024; an explicit None is stored as given. Calling __init__
    // again also starts with empty buckets.
    instance.attr("bucket_size") = arg(0) ? arg(0) : py::int_(1024);
    instance.attr("buckets") = py::dict();
    return py::none();
  });
}

// Ids of the buckets that the half-open range start..end touches. With size 1024, 1000..2048 gives
// ids 0 and 1, because its last position is 2047. An empty or reversed range still gets the one
// bucket of its start.
py::object bucket_ids(py::handle self, py::object start, py::object end) {
  py::object size = self.attr("bucket_size");
  py::object range = py::module_::import("builtins").attr("range");
  py::object first = start.attr("__floordiv__")(size);
  if (end <= start) return range(first, first + py::int_(1));
  return range(first, (end - py::int_(1)).attr("__floordiv__")(size) + py::int_(1));
}

PyObject* index_bucket_ids(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"start", "end", nullptr};
  return host_method(args, kwargs, "OO:_bucket_ids", names, [&](auto arg) { return bucket_ids(self, arg(0), arg(1)); });
}

PyObject* index_add(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"range1_start", "range1_end", "range2_start", "range2_end", nullptr};
  return host_method(args, kwargs, "OOOO:add", names, [&](auto arg) {
    py::object instance = py::reinterpret_borrow<py::object>(self);
    // One tuple is shared by all the buckets it is filed under. The ids are asked for through the
    // instance's attribute, so a subclass's _bucket_ids takes effect.
    py::tuple range = py::make_tuple(arg(0), arg(1), arg(2), arg(3));
    py::dict buckets = instance.attr("buckets");
    size_t seen = 0;
    // A long range over small buckets files it under millions of them.
    for (py::handle id : instance.attr("_bucket_ids")(arg(0), arg(1))) {
      if ((seen++ & 0x3FF) == 0) poll_host_signals();
      if (!buckets.contains(id)) buckets[id] = py::list();
      // The cast refers to the stored list itself, so the append changes the bucket in place.
      buckets[id].cast<py::list>().append(range);
    }
    return py::none();
  });
}

PyObject* index_is_covered(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"start1", "end1", "start2", "end2", nullptr};
  return host_method(args, kwargs, "OOOO:is_covered", names, [&](auto arg) {
    py::object instance = py::reinterpret_borrow<py::object>(self);
    py::dict buckets = instance.attr("buckets");
    // One bucket is enough for a non-empty query: a range covering it contains start1 and was
    // filed under every bucket it touches. A range 1000..2048 is in buckets 0 and 1, and a query
    // from 1500 looks in 1. This holds only while bucket_size stays what it was when the ranges
    // were added.
    py::object id = arg(0).attr("__floordiv__")(instance.attr("bucket_size"));
    size_t seen = 0;
    if (buckets.contains(id))
      for (py::handle range : buckets[id]) {
        if ((seen++ & 0x3FF) == 0) poll_host_signals();  // one bucket may hold every range added
        if (range_covers(range, arg(0), arg(1), arg(2), arg(3))) return py::bool_(true);
      }
    return py::bool_(false);
  });
}

// Each docstring is the host's signature line alone.
#define VEXTO_HOST_METHOD(name, fn, params)                                                              \
  {                                                                                                      \
    name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_VARARGS | METH_KEYWORDS, \
        name "($self" params ")\n--\n\n"                                                                 \
  }
// Static because each method descriptor keeps a pointer to its entry, so the table must outlive
// the class. It needs no null entry at the end, as the loop below knows its size.
PyMethodDef kIndexMethods[] = {
    VEXTO_HOST_METHOD("__init__", index_init, ", bucket_size=1024"),
    VEXTO_HOST_METHOD("_bucket_ids", index_bucket_ids, ", start, end"),
    VEXTO_HOST_METHOD("add", index_add, ", range1_start, range1_end, range2_start, range2_end"),
    VEXTO_HOST_METHOD("is_covered", index_is_covered, ", start1, end1, start2, end2")};
#undef VEXTO_HOST_METHOD

py::object make_covered_range_index_class(py::module_& m) {
  py::dict body;
  // Set explicitly, since type() would otherwise take the module name from whichever host frame is
  // running.
  body["__module__"] = m.attr("__name__");
  body["__doc__"] = "已扩展匹配范围索引；只优化查询，不改变覆盖判断语义。";
  auto builtin = [](PyTypeObject* type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
  };
  py::object cls = builtin(&PyType_Type)("CoveredRangeIndex", py::make_tuple(builtin(&PyBaseObject_Type)), body);
  for (PyMethodDef& method : kIndexMethods) {
    py::object descriptor =
        py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &method));
    if (!descriptor) throw py::error_already_set();
    // Assigned through the host's attribute setting, which also updates the type's slots; that is
    // how a call of the class comes to run index_init.
    cls.attr(method.ml_name) = descriptor;
  }
  return cls;
}

void bind_seeds(py::module_& m) {
  // Holds for the definitions made while this object lives, and keeps pybind11's generated
  // signatures out of their docstrings.
  py::options options;
  options.disable_function_signatures();
  m.attr("MIN_LCS_LENGTH") = kMinLcsLength;
  // The argument names here and below are part of the interface, since host callers may pass them
  // as keywords.
  m.def("normalize_lcs_length", &host_normalize_lcs_length, "value"_a, "param_name"_a, "warn"_a = false);
  m.def("get_11chars", &get_11chars, "text"_a, "lcs_length"_a = 11);
  m.def("create_position_map", &create_position_map, "text"_a);
  m.def("build_seed_position_index", &build_seed_position_index, "text_no_space"_a, "lcs_length"_a = 11);
  m.def("find_seed_in_original", &find_seed_in_original, "seed"_a, "text_no_space"_a, "text_original"_a,
         "position_map"_a);
  m.def("get_original_seed_span", &get_original_seed_span, "position_map"_a, "compact_pos"_a, "seed_length"_a);
  m.def("build_file_order_key", &build_file_order_key, "text"_a, "seed_count"_a);
  m.attr("CoveredRangeIndex") = make_covered_range_index_class(m);
  m.def("is_seed_pair_covered", &is_seed_pair_covered, "extended_ranges"_a, "start1"_a, "end1"_a, "start2"_a,
         "end2"_a);
  m.def("build_position_to_page_map", &build_position_to_page_map, "text"_a);
  m.def("get_page_at_position", &get_page_at_position, "pos_to_page"_a, "pos"_a);
  m.def("get_page_for_match_start", &get_page_for_match_start, "pos_to_page"_a, "text"_a, "start_pos"_a);
  m.def("extend_match_flexible", &extend_match_flexible, "text1"_a, "text2"_a, "pos1"_a, "pos2"_a, "seed_length1"_a,
         "seed_length2"_a = py::none());
}

// A namespace-scope object, so registration needs no call from elsewhere; its name is the one the
// module initialiser passes to apply_bindings.
const BindingRegistrar kSeeds("vexto_similarity", 10, bind_seeds);

}  // namespace
}  // namespace vexto::similarity
