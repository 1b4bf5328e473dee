// Host path texts and the bytes the platform sees.
//
// The host names files by str; the platform by bytes. The two meet by the
// host's os.fsencode / os.fsdecode rules (the filesystem encoding, UTF-8
// here, with surrogate escapes standing for the bytes that are not UTF-8),
// so a name that os.listdir gave comes back to the same file. A platform
// path never holds NUL: every path that reaches a system call passes
// `require_platform_path` first, which refuses one as the host does.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto {

// Throws std::invalid_argument("embedded null byte") (the host's ValueError)
// when `path` holds NUL; else returns it. Needs no GIL.
const std::string& require_platform_path(const std::string& path);

// Whether an identifier taken from outside may name one directory or file
// part of a path: no separator, no parent step, no NUL.
bool is_plain_name(std::string_view name);

// A host path object (str, bytes or os.PathLike) as the platform's bytes,
// converted and NUL-checked by the host's own converter, so failures are
// the host's (ValueError, UnicodeEncodeError, TypeError). Needs the GIL.
std::string platform_path(pybind11::handle path);

// Platform bytes as the host str os.fsdecode gives. Needs the GIL.
pybind11::str host_path_text(std::string_view bytes);

// A path argument of a bound function: a host str converted by the rules
// above when the call is made (NUL is refused only where the path is used,
// so existence tests can answer False), and converted back to the host's
// str when returned or passed to host code.
struct HostPath {
  std::string bytes;
  operator const std::string&() const { return bytes; }
  operator std::string_view() const { return bytes; }
};

}  // namespace vexto

namespace pybind11::detail {

template <>
struct type_caster<vexto::HostPath> {
  PYBIND11_TYPE_CASTER(vexto::HostPath, const_name("str"));

  bool load(handle src, bool) {
    if (!PyUnicode_Check(src.ptr())) {
      // The host's own refusal of a path that is no text, not the binding
      // layer's list of signatures.
      throw type_error(std::string("expected str, bytes or os.PathLike object, not ") + Py_TYPE(src.ptr())->tp_name);
    }
    PyObject* encoded = PyUnicode_EncodeFSDefault(src.ptr());
    if (encoded == nullptr) throw error_already_set();
    value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
  }

  static handle cast(const vexto::HostPath& path, return_value_policy, handle) {
    return vexto::host_path_text(path.bytes).release();
  }
};

}  // namespace pybind11::detail
