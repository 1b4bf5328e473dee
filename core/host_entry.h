// The entry of every native function, method and class our modules give
// the host.
//
// Applied once per module after its bindings are in place (apply_bindings
// does it), so every area's functions get it without edits of their own:
// - the host's signature line ("name(a, b=1)" and "--") heads each
//   function's documentation, made from the parameter names and defaults
//   given at the def (or the line the def gives itself), so help() and
//   inspect.signature show the parameters while __doc__ stays the def's own
//   text (None when it gives none); a class gets its constructor's line;
// - argument-count and keyword mistakes raise the TypeError a host function
//   of the same signature raises, in the host's words; a conversion failure
//   of the binding layer becomes "name() got arguments of unsupported types:
//   (...)"; every other exception passes unchanged, but for the configured
//   secrets, which are masked in it and its causes (error_mask.h);
// - a host thread entering a call is marked in flight for the exit check of
//   host_gil.h, or parked when the interpreter is finalising.
// Functions are changed in place (same objects), at the cost of one extra
// native call frame per call.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace vexto {

// Gives every function of `module` (its own and those it holds from our
// other modules), every method of its classes and of the classes of the
// objects it holds, the entry. Idempotent. GIL held.
void apply_host_entry(pybind11::module_& module);

// Gives a function made at run time for the host (a decorator, a stream
// factory) the entry; returns it. GIL held.
pybind11::object with_host_entry(pybind11::cpp_function function);

}  // namespace vexto

// For modules written against the C API alone: the same, 0 on success and
// -1 with an exception set.
extern "C" PYBIND11_EXPORT int vexto_apply_host_entry(PyObject* module);
