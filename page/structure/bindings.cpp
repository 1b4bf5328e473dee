// vexto_page's sentence splitting and numbering: fullid_sentences, the
// memoised and locked split_sentences, split_sentences_inner.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/cache_bytes.h"
#include "core/console.h"
#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "page/locators/chunked_question.h"
#include "page/structure/host_sentences.h"
#include "page/structure/sentence_numbering.h"
#include "page/structure/sentence_split.h"

namespace py = pybind11;

namespace vexto::page {

std::vector<std::u32string> numbered_sentences(const py::object& content, NumberingWay way) {
  py::list list = number_sentences(page_global("split_sentences")(content), way, py::str(""), py::str(""));
  std::vector<std::u32string> out;
  out.reserve(list.size());
  for (py::handle item : list) out.push_back(to_u32(item));
  return out;
}

namespace {

// The debug record of one block's pieces, with the line break print ends it with.
void add_record(std::u32string& records, const std::vector<std::u32string_view>& pieces) {
  records += U"\n-------\n ";
  records += printed_list(pieces);
  records += U" \n--------\n\n";
}

void print_pieces(const std::vector<std::u32string_view>& pieces) {
  std::u32string record;
  add_record(record, pieces);
  record.pop_back();
  print_line(record);
}

// The records of a whole document, in page order, written at once (the
// document is cut without the GIL).
void print_records(std::u32string& records) {
  if (records.empty()) return;
  records.pop_back();
  print_line(records);
}

std::u32string split_text(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("expected string or bytes-like object");
  return to_u32(text);
}

py::list to_host_list(const SentenceList& items) {
  py::list out(items.spans.size());
  for (size_t i = 0; i < items.spans.size(); ++i) PyList_SET_ITEM(out.ptr(), i, to_py(items.element(i)).release().ptr());
  return out;
}

// A split under cache_lock_split_sentences, waited for with the GIL
// released (the host lock's acquire) and computed without it.
py::list locked_split(const py::object& lock, py::handle text) {
  lock.attr("acquire")();
  SentenceList sentences;
  try {
    std::u32string doc = split_text(text);
    {
      vexto::HostGilRelease release;
      sentences = split_document(doc, add_record);
    }
    print_records(sentences.records);
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  return to_host_list(sentences);
}

py::list fullid_sentences(py::handle sentences1, py::handle way, py::handle k1, py::handle k2) {
  return number_sentences(sentences1, py::str("html").equal(way) ? NumberingWay::kHtml : NumberingWay::kText, k1, k2);
}

void bind_numbering(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("fullid_sentences", &fullid_sentences, py::arg("sentences1"), py::arg("way") = "html", py::arg("k1") = "",
        py::arg("k2") = "");
}

// The bytes a stored split holds: the text it is keyed by and the list of
// [page, sentence] lists, as the host lays them out.
size_t host_bytes(PyObject* o) {
  if (PyUnicode_Check(o)) {
    return sizeof(PyCompactUnicodeObject) + (PyUnicode_GET_LENGTH(o) + 1) * PyUnicode_KIND(o);
  }
  if (PyList_Check(o)) {
    const Py_ssize_t n = PyList_GET_SIZE(o);
    size_t bytes = sizeof(PyListObject) + n * sizeof(PyObject*);
    for (Py_ssize_t i = 0; i < n; ++i) bytes += host_bytes(PyList_GET_ITEM(o, i));
    return bytes;
  }
  return sizeof(PyObject) + sizeof(void*);
}

constexpr size_t kSplitMemoCount = 100000;

// split_sentences' memo, as the host's lru_cache(maxsize=100000) around the
// locked split: a hit returns the stored list itself without taking the
// lock, a miss splits under it and stores the list, cache_info() and
// cache_clear() as lru_cache's. Bounded also in bytes ([start]
// cache_max_bytes), the least recently used entries leaving first. Its
// state changes under the GIL only, so no lock of ours is held while host
// code (a key's hash or comparison) runs.
class SplitMemo {
 public:
  explicit SplitMemo(py::object split)
      : split_(std::move(split)), entries_(py::module_::import("collections").attr("OrderedDict")()) {}

  py::object call(const py::args& args, const py::kwargs& kwargs) {
    py::object key;
    if (args.size() == 1 && kwargs.empty()) {
      key = args[0];
    } else if (args.empty() && kwargs.size() == 1 && kwargs.contains("text")) {
      key = kwargs["text"];
    } else {
      return split_(*args, **kwargs);  // the host's argument error
    }
    PyObject* found = PyDict_GetItemWithError(entries_.ptr(), key.ptr());  // the key's hash may fail
    if (found) {
      ++hits_;
      py::object stored = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(found, 0));
      try {
        entries_.attr("move_to_end")(key);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;  // another thread let it go while its hash ran host code
      }
      return stored;
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    ++misses_;
    py::object result = split_(key);
    store(key, result);
    return result;
  }

  py::object cache_info() const {
    return py::module_::import("functools").attr("_CacheInfo")(hits_, misses_, kSplitMemoCount, py::len(entries_));
  }

  void cache_clear() {
    entries_.attr("clear")();
    hits_ = misses_ = 0;
    if (bytes_) bytes_->clear();
  }

 private:
  void store(const py::object& key, const py::object& result) {
    if (entries_.contains(key)) return;  // stored by another thread meanwhile: the earlier entry stays
    if (!bytes_) bytes_.emplace();        // the setting is read at the first store
    const size_t bytes = host_bytes(key.ptr()) + host_bytes(result.ptr());
    const bool room = bytes_->make_room(bytes, py::len(entries_), kSplitMemoCount, [this] {
      py::tuple oldest = entries_.attr("popitem")(py::arg("last") = false);
      return oldest[1].cast<py::tuple>()[1].cast<size_t>();
    });
    if (room) entries_[key] = py::make_tuple(result, bytes);
  }

  py::object split_;
  py::object entries_;  // text -> (list, its bytes), least recently used first
  size_t hits_ = 0, misses_ = 0;
  std::optional<CacheBytes> bytes_;
};

void bind_split(py::module_& m) {
  py::object lock = py::module_::import("threading").attr("Lock")();
  m.attr("cache_lock_split_sentences") = lock;
  py::options options;  // the memo copies the documentation: none of the binding layer's
  options.disable_function_signatures();
  py::cpp_function split([lock](py::handle text) { return locked_split(lock, text); }, py::name("split_sentences"),
                         py::arg("text"));
  py::class_<SplitMemo>(m, "_SplitMemo", py::dynamic_attr())
      .def("__call__", &SplitMemo::call)
      .def("cache_info", &SplitMemo::cache_info)
      .def("cache_clear", &SplitMemo::cache_clear)
      .def("cache_parameters", [](const SplitMemo&) {
        py::dict out;
        out["maxsize"] = kSplitMemoCount;
        out["typed"] = false;
        return out;
      });
  py::object memo = py::cast(new SplitMemo(split), py::return_value_policy::take_ownership);
  py::delattr(m, "_SplitMemo");
  // As functools.update_wrapper copies them.
  for (const char* name : {"__module__", "__name__", "__qualname__", "__doc__"}) {
    if (py::hasattr(split, name)) memo.attr("__dict__")[name] = split.attr(name);
  }
  memo.attr("__dict__")["__wrapped__"] = split;
  m.attr("split_sentences") = memo;
}

void bind_inner(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "split_sentences_inner",
      [](py::handle text, py::handle) {
        std::u32string block = split_text(text);
        std::u32string out;
        {
          vexto::HostGilRelease release;
          out = split_block(block, print_pieces);
        }
        return to_py(out);
      },
      py::arg("text"), py::arg("bclean") = true);
}

const BindingRegistrar kNumbering("vexto_page", 300, bind_numbering);
const BindingRegistrar kSplit("vexto_page", 301, bind_split);
const BindingRegistrar kInner("vexto_page", 302, bind_inner);

}  // namespace
}  // namespace vexto::page
