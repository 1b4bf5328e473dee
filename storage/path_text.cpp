// myos: the path-text functions of the `path` object. They count code
// points, so the host's strings pass through unchanged (lone surrogates too).
#include "core/unicode.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"

namespace vexto::storage {

namespace {

using Text = std::u32string;

// The code points of a path argument. Anything but a str fails as the
// host's string method `method` would fail on it: AttributeError when the
// object has no such method (None), TypeError when it has one for another
// type (bytes).
py::handle require_text(py::handle path, const char* method) {
  if (PyUnicode_Check(path.ptr())) return path;
  py::getattr(path, method);  // raises the host's AttributeError when missing
  PyErr_SetString(PyExc_TypeError, PyBytes_Check(path.ptr()) || PyByteArray_Check(path.ptr())
                                       ? "a bytes-like object is required, not 'str'"
                                       : "expected str");
  throw py::error_already_set();
}

Text text_arg(py::handle path, const char* method) { return to_u32(require_text(path, method)); }

bool is_sep(char32_t c) { return c == U'/' || c == U'\\'; }

Text rstrip_seps(Text p) {
  while (!p.empty() && is_sep(p.back())) p.pop_back();
  return p;
}

// `chars` is a set, not a prefix: any leading run of its characters goes, in whatever order they
// stand.
Text lstrip(const Text& p, const Text& chars) {
  size_t i = p.find_first_not_of(chars);
  return i == Text::npos ? Text() : p.substr(i);
}

// Splits at the last "/"; a backslash counts only when no "/" is left after trailing separators
// are stripped. So "a/b/" gives "a" and "b", and "/a" gives an empty head and "a".
std::pair<Text, Text> split(const Text& path) {
  Text p = rstrip_seps(path);
  size_t i = p.rfind(U'/');
  if (i == Text::npos) i = p.rfind(U'\\');
  if (i == Text::npos) return {Text(), p};
  return {p.substr(0, i), p.substr(i + 1)};
}

py::tuple py_split(py::handle path) {
  auto [head, tail] = split(text_arg(path, "rstrip"));
  return py::make_tuple(to_py(head), to_py(tail));
}

// Only the first kept part loses its trailing separators; later ones lose their leading ones, so
// an absolute part does not restart the path. "a/" and "/b/" give "a/b/".
py::str join(py::args parts) {
  Text result;
  bool first = true;
  for (py::handle part : parts) {
    // Truth is tested before type, so None and empty strings are skipped rather than raising.
    if (!py::bool_(py::reinterpret_borrow<py::object>(part))) continue;
    Text text = text_arg(part, first ? "rstrip" : "lstrip");
    result = first ? rstrip_seps(text) : result + U"/" + lstrip(text, U"/\\");
    first = false;
  }
  return to_py(result);
}

// The extension starts at the last dot of the final component, even when that dot comes first:
// "a/b.txt" gives "a/b" and ".txt", while ".env" gives "" and ".env".
py::tuple splitext(py::handle path_obj) {
  Text path = text_arg(path_obj, "rstrip");
  Text base = split(path).second;
  size_t i = base.rfind(U'.');
  if (i == Text::npos) return py::make_tuple(to_py(path), py::str(""));
  size_t cut = std::min(path.size(), base.size() - i);
  return py::make_tuple(to_py(path.substr(0, path.size() - cut)), to_py(base.substr(i)));
}

// Rebuilds the path from its pieces, dropping empty ones and ".", while ".." removes the piece
// before it or vanishes when none is left. The leading slash is not kept: "/a/./b/../c" gives
// "a/c", and "../a" gives "a".
py::str normpath(py::handle path_obj) {
  Text path = text_arg(path_obj, "replace");
  for (char32_t& c : path) {
    if (c == U'\\') c = U'/';
  }
  std::vector<Text> kept;
  size_t start = 0;
  // The loop still runs when `start` equals the size, giving an empty last piece; `end + 1` then
  // passes the size and stops it.
  while (start <= path.size()) {
    size_t end = path.find(U'/', start);
    if (end == Text::npos) end = path.size();
    Text piece = path.substr(start, end - start);
    if (piece == U"..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != U".") {
      kept.push_back(piece);
    }
    start = end + 1;
  }
  Text out;
  for (size_t k = 0; k < kept.size(); ++k) out += (k ? U"/" : U"") + kept[k];
  return to_py(out);
}

// Under minio() a path that starts with "/" comes back as the same object. Otherwise every leading
// "." and "/" goes before "/" is put in front, so "./a" and "../a" both give "/a".
py::object abspath(py::handle path) {
  if (!minio()) return host_path().attr("abspath")(path);
  Text p = text_arg(path, "startswith");
  if (!p.empty() && p.front() == U'/') return py::reinterpret_borrow<py::object>(path);
  Text absolute = U"/";
  absolute += lstrip(p, U"./");
  return to_py(absolute);
}

// Under minio() both paths are compared as object keys: "/data/x/y" from "/data" becomes
// "data/x/y" and "data", leaving "x/y". When the start key is not a prefix, the whole key of
// `path` is returned.
py::object relpath(py::handle path, py::object start) {
  bool no_start = start.is_none() || !py::bool_(start);
  if (!minio()) {
    return no_start ? host_path().attr("relpath")(path) : host_path().attr("relpath")(path, start);
  }
  std::string p = path_to_object_key(to_utf8(require_text(path, "startswith")));
  if (no_start) return utf8_to_py(p);
  std::string s = path_to_object_key(to_utf8(require_text(start, "startswith")));
  if (!starts_with(p, s)) return utf8_to_py(p);
  std::string rest = p.substr(s.size());
  // For a rest that is empty or all slashes the search gives npos; the minimum turns that into its
  // full length, leaving an empty string.
  rest.erase(0, std::min(rest.size(), rest.find_first_not_of('/')));
  return utf8_to_py(fold_double_slashes(rest));
}

py::object expanduser(py::handle path) {
  if (minio()) return py::reinterpret_borrow<py::object>(path);
  return host_path().attr("expanduser")(path);
}

py::object isabs(py::handle path) {
  if (!minio()) return host_path().attr("isabs")(path);
  Text p = text_arg(path, "startswith");
  return py::bool_(!p.empty() && p.front() == U'/');
}

}  // namespace

// The method names given to text_arg decide which AttributeError a wrong argument raises.
// path_expandvars goes to the host in both modes, unlike the other functions that consult minio().
void bind_path_text(py::module_& m) {
  m.def("path_join", &join, "path_join(*paths)\n--\n\n");
  m.def("path_split", &py_split, py::arg("path"));
  m.def("path_basename", [](py::handle p) { return to_py(split(text_arg(p, "rstrip")).second); }, py::arg("path"));
  m.def("path_dirname", [](py::handle p) { return to_py(split(text_arg(p, "rstrip")).first); }, py::arg("path"));
  m.def("path_splitext", &splitext, py::arg("path"));
  m.def("path_abspath", &abspath, py::arg("path"));
  m.def("path_relpath", &relpath, py::arg("path"), py::arg("start") = py::none());
  m.def("path_normpath", &normpath, py::arg("path"));
  m.def("path_expanduser", &expanduser, py::arg("path"));
  m.def("path_expandvars", [](py::handle p) { return host_path().attr("expandvars")(p); }, py::arg("path"));
  m.def("path_isabs", &isabs, py::arg("path"));
}

}  // namespace vexto::storage
