/*
 * Converts between UTF-8, code points and Python strings. One decoder serves both the lenient and
 * the escaping form, which differ in what replaces an invalid byte and in which surrogates pass.
 * Conversions to and from a host str try CPython's own UTF-8 codec first and go through code
 * points when it refuses. The functions that take or return a host str call the Python API and so
 * need the GIL; the others work on plain memory.
 */
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

// `invalid(b)` stands for each byte b that starts no valid sequence. With
// `surrogates` false the three-byte forms of U+D800..U+DFFF are invalid too,
// as in strict UTF-8, except those of U+DC80..U+DCFF: the escapes of a host
// str (os.fsdecode's) as they travel inside the engine.
template <class Invalid>
std::u32string decode_utf8(std::string_view s, Invalid invalid, bool surrogates) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is always room enough.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  // The bound is tested before the byte is read, so a sequence cut off at the end of the input
  // reads nothing past it.
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b >= 0xC2 && b < 0xE0 && cont(1)) {
      // Lead bytes 0xC0 and 0xC1 could only spell ASCII overlong, hence the start at 0xC2. C3 A9
      // gives (3 << 6) | 0x29 = U+00E9.
      out.push_back(((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      char32_t c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      // Values under 0x800 are overlong: E0 80 AF would give 0x2F. With `surrogates` false, ED A0
      // 80 (U+D800) is refused while ED B3 BF (U+DCFF) passes.
      if (c < 0x800 || (!surrogates && c >= 0xD800 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF))) {
        out.push_back(invalid(b));
        // Only the lead byte is used up. The continuation bytes after it are then judged on their
        // own and are invalid too, so a refused three-byte form yields three replacements.
        i += 1;
        continue;
      }
      out.push_back(c);
      i += 3;
    } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
      char32_t c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                   ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      // F0 80 80 80 would be overlong, and F4 90 80 80 gives 0x110000, one past the last code
      // point.
      if (c < 0x10000 || c > 0x10FFFF) {
        out.push_back(invalid(b));
        i += 1;
        continue;
      }
      out.push_back(c);
      i += 4;
    } else {
      out.push_back(invalid(b));
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
  return decode_utf8(s, [](unsigned char) -> char32_t { return 0xFFFD; }, true);
}

std::u32string utf8_to_u32_escaped(std::string_view s) {
  // ASCII bytes are always accepted, so b is at least 0x80 here and the result lies in
  // U+DC80..U+DCFF.
  return decode_utf8(s, [](unsigned char b) -> char32_t { return 0xDC00 + b; }, false);
}

// Surrogates get no special case and fall into the three-byte branch: U+D800 becomes ED A0 80,
// which utf8_to_u32 reads back.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  // Three bytes cover any code point below U+10000; the four-byte ones may make the string grow.
  out.reserve(s.size() * 3);
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::u32string to_u32(py::handle str) {
  if (!PyUnicode_Check(str.ptr())) {
    throw py::type_error("expected str, got " + std::string(Py_TYPE(str.ptr())->tp_name));
  }
  Py_ssize_t n = PyUnicode_GetLength(str.ptr());
  std::u32string out(static_cast<size_t>(n), U'\0');
  // The last argument 0 asks for no terminating null, so a buffer of exactly n code points is
  // enough.
  if (n > 0 && PyUnicode_AsUCS4(str.ptr(), reinterpret_cast<Py_UCS4*>(out.data()), n, 0) == nullptr) {
    throw py::error_already_set();
  }
  return out;
}

py::str to_py(std::u32string_view s) {
  PyObject* o = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s.data(), static_cast<Py_ssize_t>(s.size()));
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::str utf8_to_py(std::string_view s) {
  // Fast path for valid UTF-8; the lenient decoder handles the rest.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  if (o != nullptr) return py::reinterpret_steal<py::str>(o);
  // The failed decode left a Python exception set; it must be cleared before the fallback makes
  // further API calls.
  PyErr_Clear();
  return to_py(utf8_to_u32(s));
}

py::str utf8_to_py_escaped(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  if (o != nullptr) return py::reinterpret_steal<py::str>(o);
  PyErr_Clear();
  return to_py(utf8_to_u32_escaped(s));
}

std::string to_utf8(py::handle str) {
  if (!PyUnicode_Check(str.ptr())) {
    throw py::type_error("expected str, got " + std::string(Py_TYPE(str.ptr())->tp_name));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  // The buffer belongs to the str object, so it is copied. The explicit size keeps embedded null
  // characters.
  if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();  // lone surrogates: encode code point by code point
  return u32_to_utf8(to_u32(str));
}

}  // namespace vexto
