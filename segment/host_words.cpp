#include "segment/host_words.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "segment/per_thread.h"
#include "segment/segmenter.h"

namespace py = pybind11;

namespace vexto::segment {
namespace {

// Texts longer than this are cut with the GIL released; for shorter ones
// the release costs more than the cut.
constexpr Py_ssize_t kReleaseAbove = 4096;

}  // namespace

std::u32string_view host_code_points(PyObject* s, std::u32string& scratch) {
  if (PyUnicode_READY(s) != 0) throw py::error_already_set();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  if (kind == PyUnicode_4BYTE_KIND) return {static_cast<const char32_t*>(data), static_cast<size_t>(n)};
  scratch.resize(static_cast<size_t>(n));
  if (kind == PyUnicode_1BYTE_KIND) {
    const auto* p = static_cast<const Py_UCS1*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) scratch[static_cast<size_t>(i)] = p[i];
  } else {
    const auto* p = static_cast<const Py_UCS2*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) scratch[static_cast<size_t>(i)] = p[i];
  }
  return scratch;
}

namespace {

void check_str(PyObject* s) {
  if (!PyUnicode_Check(s)) throw py::type_error(std::string("sentence must be str, not ") + Py_TYPE(s)->tp_name);
}

struct Cut {
  std::u32string_view text;
  const std::vector<WordSpan>& spans;
};

template <typename CutSpans>
Cut spans_of(PyObject* sentence, CutSpans cut) {
  // One thread-local look-up per call.
  struct Scratch {
    std::u32string text;
    std::vector<WordSpan> spans;
  };
  Scratch& sc = per_thread<Scratch>();
  std::vector<WordSpan>& spans = sc.spans;
  check_str(sentence);
  std::u32string_view text = host_code_points(sentence, sc.text);
  spans.clear();
  if (PyUnicode_GET_LENGTH(sentence) > kReleaseAbove) {
    vexto::HostGilRelease nogil;
    cut(text, spans);
  } else {
    cut(text, spans);
  }
  return {text, spans};
}

// Host strs of words, shared between calls: most words of a text are
// single characters or frequent words, and a new str per word costs more
// than the cut. Only touched under the GIL. Bounded: one str per BMP
// character, and a direct-mapped table of words of two to four BMP
// characters whose slots are replaced on collision. A slot holds its
// word's characters, so a look-up reads the slot alone, never the str.
class WordStrings {
 public:
  // New reference to the str of `w` in `sentence`, whose code points are
  // `text`.
  PyObject* get(PyObject* sentence, std::u32string_view text, const WordSpan& w) {
    const size_t len = w.end - w.begin;
    const char32_t* p = text.data() + w.begin;
    if (len == 1 && p[0] < kChars) {
      PyObject*& entry = chars_[p[0]];
      if (entry == nullptr) entry = make(sentence, w);
      Py_INCREF(entry);
      return entry;
    }
    if (len < 2 || len > kMaxCachedLength) return make(sentence, w);
    // The characters, 16 bits each: a key for words of nonzero BMP
    // characters, whose zero padding tells their length.
    uint64_t key = 0;
    char32_t bits = 0;
    bool zero = false;
    for (size_t i = 0; i < len; ++i) {
      key = key << 16 | p[i];
      bits |= p[i];
      zero |= p[i] == 0;
    }
    if (bits >= kChars || zero) return make(sentence, w);
    Slot& slot = slots_[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (slot.key != key || slot.str == nullptr) {
      Py_XSETREF(slot.str, make(sentence, w));
      slot.key = key;
    }
    Py_INCREF(slot.str);
    return slot.str;
  }

 private:
  static constexpr char32_t kChars = 0x10000;
  static constexpr size_t kMaxCachedLength = 4;
  static constexpr int kSlotBits = 14;
  struct Slot {
    uint64_t key = 0;
    PyObject* str = nullptr;
  };

  static PyObject* make(PyObject* sentence, const WordSpan& w) {
    PyObject* word = PyUnicode_Substring(sentence, w.begin, w.end);
    if (word == nullptr) throw py::error_already_set();
    return word;
  }
  std::vector<PyObject*> chars_ = std::vector<PyObject*>(kChars, nullptr);
  std::vector<Slot> slots_ = std::vector<Slot>(size_t{1} << kSlotBits);
};

WordStrings& word_strings() {
  static WordStrings* strings = new WordStrings;  // lives for the process
  return *strings;
}

py::list tagged_list(PyObject* sentence, MakeTaggedWord make_word) {
  // One str per flag, made once (under the GIL).
  static std::vector<PyObject*> flags;
  if (flags.empty()) {
    for (const std::string& name : tag_names()) flags.push_back(py::str(name).release().ptr());
  }
  const auto [text, spans] = spans_of(sentence, tagged_cut_spans);
  WordStrings& strings = word_strings();
  py::list out(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (((i + 1) & 0xFFFF) == 0) poll_host_signals();
    PyObject* flag = flags[static_cast<size_t>(spans[i].tag)];
    Py_INCREF(flag);
    PyObject* pair = make_word(strings.get(sentence, text, spans[i]), flag);
    if (pair == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pair);
  }
  return out;
}

// The one argument, by position or keyword.
PyObject* only_argument(const char* name, const char* argument, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs + nkw == 1) {
    if (nargs == 1) return args[0];
    if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), argument) == 0) return args[0];
  }
  PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument (%s)", name, argument);
  return nullptr;
}

struct BuiltinSelf {
  const char* name;
  const char* argument;
  OneArgumentBody body;
};

PyObject* call_builtin(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto* self = static_cast<BuiltinSelf*>(PyCapsule_GetPointer(capsule, nullptr));
  PyObject* argument = only_argument(self->name, self->argument, args, nargs, kwnames);
  if (argument == nullptr) return nullptr;
  try {
    return self->body(argument).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const HostInterrupt& interrupt) {
    interrupt.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// jieba.cut's iterator over the words of one cut: the words in one
// allocation with the iterator, each handed on (its reference with it) by
// the next step. Holds only strs, so it needs no cycle collection.
struct WordIterator {
  PyObject_VAR_HEAD
  Py_ssize_t next;
  PyObject* words[1];
};

void word_iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* it = reinterpret_cast<WordIterator*>(self);
  for (Py_ssize_t i = it->next; i < Py_SIZE(it); ++i) Py_DECREF(it->words[i]);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyObject* word_iterator_next(PyObject* self) {
  auto* it = reinterpret_cast<WordIterator*>(self);
  return it->next < Py_SIZE(it) ? it->words[it->next++] : nullptr;
}

PyObject* word_iterator_length_hint(PyObject* self, PyObject*) {
  auto* it = reinterpret_cast<WordIterator*>(self);
  return PyLong_FromSsize_t(Py_SIZE(it) - it->next);
}

PyMethodDef kWordIteratorMethods[] = {
    {"__length_hint__", word_iterator_length_hint, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kWordIteratorSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(word_iterator_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(word_iterator_next)},
    {Py_tp_methods, kWordIteratorMethods},
    {0, nullptr},
};

PyType_Spec kWordIteratorSpec = {"segment.word_iterator", offsetof(WordIterator, words), sizeof(PyObject*),
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kWordIteratorSlots};

PyTypeObject* word_iterator_type() {
  // Made once, under the GIL; kept for the process.
  static PyTypeObject* type = [] {
    PyObject* t = PyType_FromSpec(&kWordIteratorSpec);
    if (t == nullptr) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(t);
  }();
  return type;
}

// An iterator over the words `spans` of `sentence` (code points `text`).
py::object host_word_iterator(PyObject* sentence, std::u32string_view text, std::span<const WordSpan> spans) {
  const auto n = static_cast<Py_ssize_t>(spans.size());
  auto* it = PyObject_NewVar(WordIterator, word_iterator_type(), n);
  if (it == nullptr) throw py::error_already_set();
  it->next = 0;
  auto owned = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(it));
  WordStrings& strings = word_strings();
  // The size grows with the words made, so a failure part way releases
  // just those.
  Py_SET_SIZE(it, 0);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (((i + 1) & 0xFFFF) == 0) poll_host_signals();
    it->words[i] = strings.get(sentence, text, spans[static_cast<size_t>(i)]);
    Py_SET_SIZE(it, i + 1);
  }
  return owned;
}

}  // namespace

py::list host_word_list(PyObject* sentence, std::u32string_view text, std::span<const WordSpan> spans) {
  WordStrings& strings = word_strings();
  py::list out(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (((i + 1) & 0xFFFF) == 0) poll_host_signals();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), strings.get(sentence, text, spans[i]));
  }
  return out;
}

py::list host_cut(py::handle sentence) {
  const auto [text, spans] = spans_of(sentence.ptr(), cut_spans);
  return host_word_list(sentence.ptr(), text, spans);
}

py::object one_argument_builtin(const char* name, const char* doc, const char* argument, OneArgumentBody body,
                                py::handle module) {
  // The method table and its owner live for the process, as the modules do.
  auto* owned = new BuiltinSelf{name, argument, std::move(body)};
  // The host's signature line heads the documentation.
  const std::string text = std::string(name) + "(" + argument + ")\n--\n\n" + (doc ? doc : "");
  auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_builtin)),
                              METH_FASTCALL | METH_KEYWORDS, strdup(text.c_str())};
  py::capsule capsule(owned);
  PyObject* f = PyCFunction_NewEx(def, capsule.ptr(), module.ptr());
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

py::object cut_function(const char* name, bool iterator) {
  if (!iterator) return one_argument_builtin(name, nullptr, "sentence", host_cut);
  return one_argument_builtin(name, nullptr, "sentence", [](py::handle sentence) {
    const auto [text, spans] = spans_of(sentence.ptr(), cut_spans);
    return host_word_iterator(sentence.ptr(), text, spans);
  });
}

py::object tagged_cut_function(const char* name, MakeTaggedWord make_word) {
  return one_argument_builtin(name, nullptr, "sentence",
                              [make_word](py::handle sentence) -> py::object { return tagged_list(sentence.ptr(), make_word); });
}

}  // namespace vexto::segment
