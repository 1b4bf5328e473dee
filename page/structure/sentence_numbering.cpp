#include "page/structure/sentence_numbering.h"

#include <string>

#include "core/regex.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

bool blank(PyObject* s) {
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i) {
    if (!is_host_space(PyUnicode_READ(kind, data, i))) return false;
  }
  return true;
}

bool starts_with(PyObject* s, const char* prefix) {
  py::str p(prefix);
  Py_ssize_t r = PyUnicode_Tailmatch(s, p.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool equals(PyObject* s, const char* text) { return PyUnicode_CompareWithASCIIString(s, text) == 0; }

py::object steal(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// A table: an id on its opening tag and on every cell, in order.
py::object numbered_table(PyObject* element, long& counter, const std::u32string& k1, const std::u32string& k2) {
  auto id = [&](long n) { return k1 + utf8_to_u32(std::to_string(n)) + k2; };
  const std::u32string e = to_u32(element);
  std::u32string table = U"<table id=" + id(counter) + U" ";
  std::u32string_view rest = std::u32string_view(e).substr(6);
  for (size_t at = 0;;) {
    size_t cell = rest.find(U"<td", at);
    table.append(rest.substr(at, cell == std::u32string_view::npos ? cell : cell - at));
    if (cell == std::u32string_view::npos) break;
    table += U"<td id=" + id(++counter);
    at = cell + 3;
  }
  return to_py(table);
}

}  // namespace

py::list number_sentences(py::handle sentences, NumberingWay way, py::handle k1, py::handle k2) {
  const bool html = way == NumberingWay::kHtml;
  if (html && !(PyUnicode_Check(k1.ptr()) && PyUnicode_Check(k2.ptr()))) {
    throw py::type_error("can only concatenate str (not \"" +
                         std::string(Py_TYPE((PyUnicode_Check(k1.ptr()) ? k2 : k1).ptr())->tp_name) + "\") to str");
  }
  const std::u32string a = html ? to_u32(k1) : U"", b = html ? to_u32(k2) : U"";
  py::list out;
  long counter = 0;
  for (py::handle item : py::iter(sentences)) {
    PyObject* e = item.ptr();
    if (!PyUnicode_Check(e)) {
      throw py::attribute_error(std::string("'") + Py_TYPE(e)->tp_name + "' object has no attribute 'strip'");
    }
    if (blank(e)) continue;
    if (starts_with(e, "Page ")) {
      out.append(item);
      continue;
    }
    if (equals(e, "<ocr>") || equals(e, "</ocr>")) continue;
    ++counter;
    if (!html) {
      out.append(steal(PyUnicode_FromFormat("%ld: %U", counter, e)));
    } else if (starts_with(e, "<table")) {
      out.append(numbered_table(e, counter, a, b));
    } else {
      out.append(steal(PyUnicode_FromFormat("<p id=%U%ld%U>%U</p>", k1.ptr(), counter, k2.ptr(), e)));
    }
  }
  return out;
}

}  // namespace vexto::page
