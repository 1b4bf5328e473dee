// myos: emulated links and the existence and type tests.
#include <optional>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

void symlink(const HostPath& src, const HostPath& dst) {
  NativeFrame frame("myos", "symlink");
  if (!minio()) {
    host_os().attr("symlink")(host_path_text(fold_double_slashes(src)), host_path_text(fold_double_slashes(dst)));
    return;
  }
  std::string target = path_to_object_key(src), link = path_to_object_key(dst);
  print_context_line("创建符号链接 " + target + " -> " + link);
  try {
    {
      vexto::HostGilRelease nogil;
      client().put_object(bucket(), link, "", "",
                          {{"X-Amz-Meta-Symlink-Target", target}, {"X-Amz-Meta-Symlink", "true"}});
    }
    print_context_line("创建符号链接成功 " + link + " -> " + target);
  } catch (...) {
    raise_host(PyExc_OSError, "创建符号链接失败 " + link + " -> " + target + ": " + current_error_text());
  }
}

py::object readlink(const HostPath& path) {
  if (!minio()) return host_os().attr("readlink")(host_path_text(fold_double_slashes(path)));
  std::string target;
  {
    vexto::HostGilRelease nogil;
    target = read_link(path);
  }
  return host_path_text(target);
}

// The path a link, existence or type test looks at; none for a str the
// platform cannot name (NUL, a surrogate that stands for no byte): such
// tests answer False, as the host's do.
std::optional<std::string> testable_path(py::handle path) {
  if (!PyUnicode_Check(path.ptr())) {
    throw py::type_error("expected str, got " + std::string(Py_TYPE(path.ptr())->tp_name));
  }
  try {
    return platform_path(path);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    return std::nullopt;
  }
}

bool islink(py::handle path) {
  std::optional<std::string> p = testable_path(path);
  if (!p) return false;
  if (!minio()) return host_path().attr("islink")(host_path_text(fold_double_slashes(*p))).cast<bool>();
  vexto::HostGilRelease nogil;
  return is_symlink(*p);
}

template <bool (*Test)(const std::string&)>
bool without_gil(py::handle path) {
  std::optional<std::string> p = testable_path(path);
  if (!p) return false;
  vexto::HostGilRelease nogil;
  return Test(*p);
}

}  // namespace

void bind_links_and_tests(py::module_& m) {
  m.def("_resolve_symlink_path", [](const HostPath& path, int max_depth) {
    vexto::HostGilRelease nogil;
    return HostPath{resolve_symlink_path(path, max_depth)};
  }, py::arg("path"), py::arg("max_depth") = 10);
  m.def("symlink", &symlink, py::arg("src"), py::arg("dst"));
  m.def("readlink", &readlink, py::arg("path"));
  m.def("is_symlink", &islink, py::arg("path"));
  m.def("path_exists", &without_gil<exists>, py::arg("path"));
  m.def("path_isfile", &without_gil<is_file>, py::arg("path"));
  m.def("path_isdir", &without_gil<is_dir>, py::arg("path"));
}

}  // namespace vexto::storage
