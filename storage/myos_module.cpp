// The host module `myos`: the storage facade with the interface of the
// host's operating-system module. Importing it chooses the back end.
#include "core/config.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

PyObject* g_s3_error = nullptr;

void register_translators() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StorageError& e) {
      PyErr_SetObject(host_exception_type(e.kind), py::str(e.what()).ptr());
    } catch (const S3Error& e) {
      PyErr_SetObject(g_s3_error, py::str(e.what()).ptr());
    }
  });
}

// Names of the client library that start-up binds when section "minio" is
// present: the client, its error class and the copy source record.
struct Minio {};
struct CopySource {
  std::string bucket_name, object_name;
};

void bind_client_names(py::module_& m) {
  py::class_<Minio>(m, "Minio").def("__repr__", [](const Minio&) {
    return "<Minio " + client().endpoint() + ">";
  });
  py::class_<CopySource>(m, "CopySource")
      .def(py::init<std::string, std::string>(), py::arg("bucket_name"), py::arg("object_name"))
      .def_readonly("bucket_name", &CopySource::bucket_name)
      .def_readonly("object_name", &CopySource::object_name);
  m.attr("S3Error") = py::handle(g_s3_error);
}

void bind_path_object(py::module_& m) {
  struct PathModule {};
  py::class_<PathModule> cls(m, "_PathModule");
  const char* names[][2] = {{"join", "path_join"},         {"split", "path_split"},
                            {"basename", "path_basename"}, {"dirname", "path_dirname"},
                            {"splitext", "path_splitext"}, {"exists", "path_exists"},
                            {"isfile", "path_isfile"},     {"isdir", "path_isdir"},
                            {"isabs", "path_isabs"},       {"islink", "is_symlink"},
                            {"getsize", "path_getsize"},   {"getmtime", "path_getmtime"},
                            {"getctime", "path_getctime"}, {"getatime", "path_getatime"},
                            {"abspath", "path_abspath"},   {"relpath", "path_relpath"},
                            {"normpath", "path_normpath"}, {"expanduser", "path_expanduser"},
                            {"expandvars", "path_expandvars"}};
  for (auto& [attr, function] : names) cls.attr(attr) = py::staticmethod(m.attr(function));
  m.attr("path") = py::cast(PathModule{});
}

void fill_myos(py::module_& m) {
  star_import(m, import_carried("mylog"));
  if (g_s3_error == nullptr) {
    g_s3_error = PyErr_NewException("myos.S3Error", PyExc_Exception, nullptr);
    register_translators();
  }
  for (const char* name : {"json", "warnings", "configparser", "io"}) m.attr(name) = py::module_::import(name);
  m.attr("send_from_directory") = py::module_::import("flask").attr("send_from_directory");

  start_backend();
  const BackendState& state = backend();
  m.attr("config") = Config::load().parser();
  if (state.minio_section) bind_client_names(m);
  m.attr("_use_minio") = state.use_minio;
  m.attr("_bucket_name") = state.bucket ? py::object(py::str(*state.bucket)) : py::object(py::none());
  m.attr("_minio_client") = state.client ? py::cast(Minio{}) : py::object(py::none());
  // Any str, lone surrogates included; another type fails as the rule's
  // first string method would on it.
  m.def(
      "path_to_object_key",
      [](py::handle path) {
        if (!PyUnicode_Check(path.ptr())) {
          if (PyBytes_Check(path.ptr())) {
            throw py::type_error("startswith first arg must be bytes or a tuple of bytes, not str");
          }
          throw py::attribute_error(std::string("'") + Py_TYPE(path.ptr())->tp_name +
                                    "' object has no attribute 'startswith'");
        }
        return utf8_to_py(path_to_object_key(to_utf8(path)));
      },
      py::arg("path"));

  bind_links_and_tests(m);
  bind_file_objects(m);
  bind_path_text(m);
  bind_sizes_and_times(m);
  bind_directories(m);
  bind_walk(m);
  bind_transfer(m);
  bind_process(m);
  bind_generate(m);
  bind_path_object(m);
  bind_environ(m);
}

const BindingRegistrar kMyos("myos", 0, fill_myos);

}  // namespace

PyObject* s3_error_type() { return g_s3_error; }

}  // namespace vexto::storage
