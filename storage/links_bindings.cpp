// myos: emulated links and the existence and type tests.
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

void symlink(const std::string& src, const std::string& dst) {
  if (!minio()) {
    host_os().attr("symlink")(fold_double_slashes(src), fold_double_slashes(dst));
    return;
  }
  std::string target = path_to_object_key(src), link = path_to_object_key(dst);
  print_context_line("创建符号链接 " + target + " -> " + link);
  try {
    {
      py::gil_scoped_release nogil;
      client().put_object(bucket(), link, "", "",
                          {{"X-Amz-Meta-Symlink-Target", target}, {"X-Amz-Meta-Symlink", "true"}});
    }
    print_context_line("创建符号链接成功 " + link + " -> " + target);
  } catch (...) {
    raise_host(PyExc_OSError, "创建符号链接失败 " + link + " -> " + target + ": " + current_error_text());
  }
}

py::object readlink(const std::string& path) {
  if (!minio()) return host_os().attr("readlink")(fold_double_slashes(path));
  std::string target;
  {
    py::gil_scoped_release nogil;
    target = read_link(path);
  }
  return py::str(target);
}

bool islink(const std::string& path) {
  if (!minio()) return host_path().attr("islink")(fold_double_slashes(path)).cast<bool>();
  py::gil_scoped_release nogil;
  return is_symlink(path);
}

template <bool (*Test)(const std::string&)>
bool without_gil(const std::string& path) {
  py::gil_scoped_release nogil;
  return Test(path);
}

}  // namespace

void bind_links_and_tests(py::module_& m) {
  m.def("_resolve_symlink_path", &resolve_symlink_path, py::arg("path"), py::arg("max_depth") = 10,
        py::call_guard<py::gil_scoped_release>());
  m.def("symlink", &symlink, py::arg("src"), py::arg("dst"));
  m.def("readlink", &readlink, py::arg("path"));
  m.def("is_symlink", &islink, py::arg("path"));
  m.def("path_exists", &without_gil<exists>, py::arg("path"));
  m.def("path_isfile", &without_gil<is_file>, py::arg("path"));
  m.def("path_isdir", &without_gil<is_dir>, py::arg("path"));
}

}  // namespace vexto::storage
