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

// Every other byte, "%" included, as "%XX": distinct names give distinct
// links ("a b.pdf" and "a%20b.pdf" no longer meet).
std::string escaped_target(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain_in_target(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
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
