// myos: process and environment wrappers, and the `environ` object.
#include "storage/myos_common.h"

namespace vexto::storage {

namespace {

// Goes through the host's warnings module, so its filters apply; with an "error" filter the call
// throws instead of returning.
void warn(const char* message) { py::module_::import("warnings").attr("warn")(message); }

// Reads the host's mapping at each call, so changes made elsewhere through os.environ are seen; a
// missing key yields `fallback`.
py::object environ_get(py::object key, py::object fallback) {
  return host_os().attr("environ").attr("get")(key, fallback);
}

void environ_set(py::object key, py::object value) { host_os().attr("environ")[key] = value; }

// Holds no state: its methods act on the host's os.environ directly.
struct EnvironWrapper {};

}  // namespace

// Most calls are forwarded to the host's os module. Under minio() those tied to a local file
// system change: getcwd answers "/", guess gives None, and chdir, utime and chmod only warn,
// leaving their arguments unused.
void bind_process(py::module_& m) {
  m.def("getpid", [] { return host_os().attr("getpid")(); });
  m.def("getppid", [] { return host_os().attr("getppid")(); });
  m.def("environ_get", &environ_get, py::arg("key"), py::arg("default") = py::none());
  m.def("environ_set", &environ_set, py::arg("key"), py::arg("value"));
  m.def("getenv", [](py::object k, py::object d) { return host_os().attr("getenv")(k, d); }, py::arg("key"),
        py::arg("default") = py::none());
  // os.putenv does not update os.environ, so a value set here is not seen by getenv or
  // environ_get; environ_set changes both.
  m.def("putenv", [](py::object k, py::object v) { host_os().attr("putenv")(k, v); }, py::arg("key"),
        py::arg("value"));
  m.def("unsetenv", [](py::object k) { host_os().attr("unsetenv")(k); }, py::arg("key"));
  m.def("getcwd", [] { return minio() ? py::object(py::str("/")) : host_os().attr("getcwd")(); });
  // warn() returns void, so the host call is cast to void to give both arms of the conditional the
  // same type.
  m.def("chdir", [](py::object p) { minio() ? warn("MinIO 模式下 chdir 无效") : (void)host_os().attr("chdir")(p); },
        py::arg("path"));
  bind_status(m);
  m.def("utime", [](py::object p, py::object times) {
    minio() ? warn("MinIO 模式下 utime 无效") : (void)host_os().attr("utime")(p, times);
  }, py::arg("path"), py::arg("times") = py::none());
  m.def("cpu_count", [] { return host_os().attr("cpu_count")(); });
  m.def("linesep", [] { return "\n"; });
  m.def("sep", [] { return "/"; });
  m.def("urandom", [](py::object n) { return host_os().attr("urandom")(n); }, py::arg("n"));
  m.def("system", [](py::object s) {
    py::object os = host_os();
    return os.attr("system")(s);
  }, py::arg("s"));
  m.def("chmod", [](py::object p, py::object mode) {
    minio() ? warn("MinIO 模式下 chmod 无效") : (void)host_os().attr("chmod")(p, mode);
  }, py::arg("path"), py::arg("mode"));
  m.def("guess", [](py::object p) {
    // The import happens at the call, so the filetype package is needed only when a guess is made
    // outside minio() mode.
    return minio() ? py::object(py::none()) : py::module_::import("filetype").attr("guess")(p);
  }, py::arg("path"));
}

// Indexing a missing key gives None instead of raising KeyError; the "in" test tells a missing key
// from a present one.
void bind_environ(py::module_& m) {
  py::class_<EnvironWrapper>(m, "_EnvironWrapper")
      .def("__getitem__", [](EnvironWrapper&, py::object key) { return environ_get(key, py::none()); })
      .def("__setitem__", [](EnvironWrapper&, py::object key, py::object value) { environ_set(key, value); })
      .def("__contains__", [](EnvironWrapper&, py::object key) { return host_os().attr("environ").contains(key); })
      .def("get", [](EnvironWrapper&, py::object key, py::object fallback) { return environ_get(key, fallback); },
           py::arg("key"), py::arg("default") = py::none());
  // The cast needs the class to be registered already, so this must stay after the class_
  // definition.
  m.attr("environ") = py::cast(EnvironWrapper{});
}

}  // namespace vexto::storage
