#include "image/streams/match_line.h"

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

std::string escaped_target(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      case ' ': out += "%20"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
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
