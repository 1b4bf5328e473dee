// Helpers shared by the files that build the host module `myos`.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <source_location>
#include <string>

#include "diagnostics/stack_context.h"
#include "storage/backend.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace py = pybind11;

// The host's own operating-system module (never the facade).
py::module_ host_os();
py::object host_path();

// One diagnostic line as the host's print(context, *items) writes it.
void diag(std::initializer_list<py::object> items, std::source_location where = std::source_location::current());

// Every facade function that prints opens `NativeFrame frame("myos",
// "<its name>")` first, so its lines show it in their chain.

// The host exception class a storage failure of `kind` stands for.
PyObject* host_exception_type(StorageError::Kind kind);

// Raises the host exception `type` with the single argument `message`.
[[noreturn]] void raise_host(PyObject* type, const std::string& message);

// The exception text helper of the diagnostics, as storage code names it.
using vexto::current_error_text;

// Whether the object store serves paths (the flag of the 33 switched functions).
inline bool minio() { return backend().use_minio; }

// Binding groups, in the module's binding order.
void bind_links_and_tests(py::module_& m);
void bind_file_objects(py::module_& m);
void bind_path_text(py::module_& m);
void bind_sizes_and_times(py::module_& m);
void bind_directories(py::module_& m);
void bind_walk(py::module_& m);
void bind_transfer(py::module_& m);
void bind_process(py::module_& m);
void bind_generate(py::module_& m);
void bind_status(py::module_& m);
void bind_environ(py::module_& m);

// The host class of store failures (myos.S3Error).
PyObject* s3_error_type();

}  // namespace vexto::storage
