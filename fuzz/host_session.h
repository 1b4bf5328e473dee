// The host interpreter for fuzz targets whose reader is reached through a
// module function: started once per run, never finalised, with the built
// modules and the host stand-ins importable and the host's printed lines
// discarded. The GIL stays with the fuzzing thread.
#pragma once

#include <pybind11/embed.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace vexto::fuzz {

// A folder of this run for the files an input is written to.
inline const std::string& start_host() {
  namespace py = pybind11;
  static const std::string folder = [] {
    new py::scoped_interpreter();
    py::module_ sys = py::module_::import("sys");
    sys.attr("path").attr("insert")(0, VEXTO_HOST_DIR);
    sys.attr("path").attr("insert")(0, VEXTO_LIB_DIR);
    py::module_ os = py::module_::import("os");
    sys.attr("stdout") = py::module_::import("builtins").attr("open")(os.attr("devnull"), "w");
    py::object tmp = py::module_::import("tempfile").attr("mkdtemp")(py::arg("prefix") = "vexto-fuzz-");
    // Running in the folder keeps a stray relative path inside it.
    os.attr("chdir")(tmp);
    return tmp.cast<std::string>();
  }();
  return folder;
}

// Starts the host and imports `modules` ahead of the first input, so the
// seconds a first import takes are not counted against an input.
inline void start_host_with(std::initializer_list<const char*> modules) {
  start_host();
  for (const char* name : modules) pybind11::module_::import(name);
}

// Writes `bytes` to `path` through the host, so the host's file state is
// what the module function then reads.
inline void write_host_file(const std::string& path, std::string_view bytes) {
  namespace py = pybind11;
  py::object f = py::module_::import("builtins").attr("open")(path, "wb");
  f.attr("write")(py::bytes(bytes.data(), bytes.size()));
  f.attr("close")();
}

// Any host exception is the reader's documented refusal, except a
// SystemError, which means the process itself is in trouble (a C function
// that failed without saying why): it is printed and fails the input.
inline void check_host_error(const pybind11::error_already_set& e) {
  if (!e.matches(PyExc_SystemError)) return;
  std::fprintf(stderr, "==ERROR: %s\n", e.what());
  __builtin_trap();
}

}  // namespace vexto::fuzz
