/*
 * Builds a new list from a sequence of strings, putting an id on each sentence, table and table
 * cell. One counter runs through the whole sequence and numbers all three, so no number is given
 * twice. Blank strings and lone ocr tags are dropped, and page lines pass through without using a
 * number. Sentences are assembled directly in CPython string storage, while tables take a detour
 * through code points because ids go inside them.
 */
#include "page/structure/sentence_numbering.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/host_signals.h"
#include "core/regex.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// Also true for a string of length zero. Reads the characters in place, without making a stripped
// copy.
bool blank(PyObject* s) {
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i) {
    if (!is_host_space(PyUnicode_READ(kind, data, i))) return false;
  }
  return true;
}

// The prefix must be ASCII, as each byte is compared with one code point. The length test keeps
// the reads inside the string.
bool starts_with(PyObject* s, std::string_view prefix) {
  if (PyUnicode_GET_LENGTH(s) < static_cast<Py_ssize_t>(prefix.size())) return false;
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (PyUnicode_READ(kind, data, i) != static_cast<Py_UCS4>(prefix[i])) return false;
  }
  return true;
}

bool equals(PyObject* s, const char* text) { return PyUnicode_CompareWithASCIIString(s, text) == 0; }

// Takes over a new reference; null means that the Python call failed and has set its error.
py::object steal(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// One new host string of ASCII pieces and host strings, written in place.
class Joined {
 public:
  // Keeps a view, not a copy, so the piece must live until make() runs. There is room for eight
  // pieces and no check; the longest chain here adds seven.
  Joined& add(std::string_view ascii) {
    parts_[count_++] = {ascii, nullptr};
    length_ += static_cast<Py_ssize_t>(ascii.size());
    return *this;
  }
  Joined& add(PyObject* text) {
    parts_[count_++] = {{}, text};
    length_ += PyUnicode_GET_LENGTH(text);
    // PyUnicode_New picks the storage width from this bound, so it must cover the widest piece or
    // the characters would not fit.
    max_ = std::max(max_, PyUnicode_MAX_CHAR_VALUE(text));
    return *this;
  }
  py::object make() const {
    py::object out = steal(PyUnicode_New(length_, max_));
    const int kind = PyUnicode_KIND(out.ptr());
    void* data = PyUnicode_DATA(out.ptr());
    Py_ssize_t at = 0;
    for (size_t i = 0; i < count_; ++i) {
      const Part& p = parts_[i];
      if (p.text == nullptr) {
        for (char c : p.ascii) PyUnicode_WRITE(kind, data, at++, static_cast<Py_UCS4>(c));
      } else {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(p.text);
        if (PyUnicode_CopyCharacters(out.ptr(), at, p.text, 0, n) < 0) throw py::error_already_set();
        at += n;
      }
    }
    return out;
  }

 private:
  struct Part {
    std::string_view ascii;
    PyObject* text;
  };
  std::array<Part, 8> parts_;
  size_t count_ = 0;
  Py_ssize_t length_ = 0;
  Py_UCS4 max_ = 127;
};

// A table: an id on its opening tag and on every cell, in order.
py::object numbered_table(PyObject* element, long& counter, const std::u32string& k1, const std::u32string& k2) {
  auto id = [&](long n) { return k1 + utf8_to_u32(std::to_string(n)) + k2; };
  const std::u32string e = to_u32(element);
  std::u32string table = U"<table id=" + id(counter) + U" ";
  // Skips the six characters of the opening tag's start, which the caller has already matched;
  // attributes after them are kept.
  std::u32string_view rest = std::u32string_view(e).substr(6);
  for (size_t at = 0;;) {
    size_t cell = rest.find(U"<td", at);
    // When no cell is left, the count is npos and the whole remaining text is copied.
    table.append(rest.substr(at, cell == std::u32string_view::npos ? cell : cell - at));
    if (cell == std::u32string_view::npos) break;
    // The counter is the caller's own. A table given 5 with two cells numbers them 6 and 7, and
    // the next sentence gets 8.
    table += U"<td id=" + id(++counter);
    at = cell + 3;
  }
  return to_py(table);
}

}  // namespace

py::list number_sentences(py::handle sentences, NumberingWay way, py::handle k1, py::handle k2) {
  const bool html = way == NumberingWay::kHtml;
  // Checked before any element is read, so a wrong frame raises even for an empty list. The text
  // way ignores both frames.
  if (html && !(PyUnicode_Check(k1.ptr()) && PyUnicode_Check(k2.ptr()))) {
    throw py::type_error("can only concatenate str (not \"" +
                         std::string(Py_TYPE((PyUnicode_Check(k1.ptr()) ? k2 : k1).ptr())->tp_name) + "\") to str");
  }
  const std::u32string a = html ? to_u32(k1) : U"", b = html ? to_u32(k2) : U"";
  py::object items = PyList_Check(sentences.ptr()) || PyTuple_Check(sentences.ptr())
                         ? py::reinterpret_borrow<py::object>(sentences)
                         : steal(PySequence_List(sentences.ptr()));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** all = PySequence_Fast_ITEMS(items.ptr());
  py::list out(n);  // filled from the front, cut to its length at the end
  Py_ssize_t kept = 0;
  // PyList_SET_ITEM takes over the reference, hence the release. Each element is kept at most
  // once, so n slots are enough.
  auto keep = [&](py::object value) { PyList_SET_ITEM(out.ptr(), kept++, value.release().ptr()); };
  long counter = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Polls at the first element and at each 4096th after it.
    if ((i & 0xFFF) == 0) poll_host_signals();
    PyObject* e = all[i];
    py::handle item(e);
    if (!PyUnicode_Check(e)) {
      throw py::attribute_error(std::string("'") + Py_TYPE(e)->tp_name + "' object has no attribute 'strip'");
    }
    if (blank(e)) continue;
    // Must come before the counter moves. The same string object goes into the result, with a new
    // reference.
    if (starts_with(e, "Page ")) {
      keep(py::reinterpret_borrow<py::object>(item));
      continue;
    }
    if (starts_with(e, "<") && (equals(e, "<ocr>") || equals(e, "</ocr>"))) continue;
    ++counter;
    const std::string number = std::to_string(counter);
    if (!html) {
      keep(Joined().add(number).add(": ").add(e).make());
    } else if (starts_with(e, "<table")) {
      keep(numbered_table(e, counter, a, b));
    } else {
      keep(Joined().add("<p id=").add(k1.ptr()).add(number).add(k2.ptr()).add(">").add(e).add("</p>").make());
    }
  }
  // The slots after the kept elements are still null and must be gone before Python code sees the
  // list.
  if (kept < n && PyList_SetSlice(out.ptr(), kept, n, nullptr) < 0) throw py::error_already_set();
  return out;
}

}  // namespace vexto::page
