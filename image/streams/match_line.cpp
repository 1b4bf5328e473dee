#include "image/streams/match_line.h"

#include <cctype>

namespace py = pybind11;

namespace vexto::image {

namespace {

std::string escaped_text(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// A character a URL path may hold as it is (RFC 3986: unreserved, sub-
// delimiters, ":", "@" and "/"), less "(" and ")", which would end the
// markdown link. Bytes of non-ASCII characters stay as they are, as
// international resource names allow.
bool plain_in_target(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  return std::string_view("-._~!$&'*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when none starts
// there (a platform name that is not UTF-8).
size_t utf8_sequence(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  size_t n;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return n;
}

// Every other byte, "%" included, as "%XX": distinct names give distinct
// links ("a b.pdf" and "a%20b.pdf" no longer meet), and the bytes of a name
// that is not UTF-8 keep the line UTF-8.
std::string escaped_target(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    const size_t n = c >= 0x80 ? utf8_sequence(value, i) : 1;
    if (n > 1 || (n == 1 && plain_in_target(c))) {
      out.append(value.substr(i, n));
      i += n;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  return out;
}

std::string link(std::string_view name, std::string_view domain, std::string_view path) {
  return "[*文件" + escaped_text(name) + "的图片*](" +
         escaped_target("https://" + std::string(domain) + "/api/v1/preview/" + std::string(path));
}

}  // namespace

std::string image_match_line(const MatchLinks& l, std::string_view verdict) {
  return "##### " + link(l.name1, l.domain, l.path1) + ")和" + link(l.name2, l.domain, l.path2) + std::string(verdict);
}

std::string similar_verdict(py::handle similarity) {
  py::object hundred = py::int_(100);
  PyObject* scaled = PyNumber_Multiply(similarity.ptr(), hundred.ptr());
  if (scaled == nullptr) throw py::error_already_set();
  py::object percent = py::module_::import("builtins").attr("round")(py::reinterpret_steal<py::object>(scaled), 2);
  return ")相似度" + py::repr(percent).cast<std::string>() + "%";
}

std::string link_path(py::handle value) {
  py::str text(value);
  PyObject* bytes = PyUnicode_EncodeFSDefault(text.ptr());
  if (bytes == nullptr) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

py::str store_relative(py::handle text) {
  return py::str(py::str(text)[py::slice(kStorePrefixLength, PY_SSIZE_T_MAX, 1)]);
}

py::object folder_document_name(py::handle folder) {
  py::list pieces = py::str(folder).attr("split")("/");
  py::ssize_t last = static_cast<py::ssize_t>(py::len(pieces)) - 1;
  if (py::len(pieces[py::int_(last)]) == 0) --last;
  return pieces[py::int_(last)][py::slice(0, -3, 1)];
}

}  // namespace vexto::image
