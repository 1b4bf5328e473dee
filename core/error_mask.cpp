#include "core/error_mask.h"

#include <Python.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/redact.h"
#include "core/unicode.h"

namespace vexto {
namespace {

// The attributes of the host's exception types that hold texts beside args.
constexpr const char* kTextAttributes[] = {"strerror", "filename", "filename2", "msg", "text",
                                           "reason",   "object",   "doc",       "name", "path"};

PyObject* masked_items(PyObject* items, int depth);

// `value` masked (a new reference), or nullptr when it shows no secret or
// holds no text: a text, or a tuple of them (nested a few deep: a
// SyntaxError's details, a lookup error's key); a list is masked in place.
PyObject* masked(PyObject* value, int depth = 0) {
  if (PyUnicode_Check(value)) {
    const std::u32string text = to_u32(value);
    std::u32string shown = redact_secrets(text);
    if (shown == text) return nullptr;
    return to_py(shown).release().ptr();
  }
  if (PyBytes_Check(value)) {
    const std::string_view bytes(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
    const std::string shown = redact_secrets(bytes);
    if (shown == bytes) return nullptr;
    return PyBytes_FromStringAndSize(shown.data(), static_cast<Py_ssize_t>(shown.size()));
  }
  return depth < 4 ? masked_items(value, depth + 1) : nullptr;
}

// A tuple's masked copy (new reference), or nullptr; a list's items are
// replaced in place.
PyObject* masked_items(PyObject* items, int depth) {
  const bool tuple = PyTuple_Check(items);
  if (!tuple && !PyList_Check(items)) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  PyObject* out = nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* shown = masked(PySequence_Fast_GET_ITEM(items, i), depth);
    if (shown == nullptr) {
      PyErr_Clear();
      continue;
    }
    if (!tuple) {
      PyList_SetItem(items, i, shown);  // steals
      continue;
    }
    if (out == nullptr) {
      out = PyTuple_New(n);
      if (out == nullptr) {
        Py_DECREF(shown);
        return nullptr;
      }
      for (Py_ssize_t k = 0; k < n; ++k) PyTuple_SET_ITEM(out, k, Py_NewRef(PyTuple_GET_ITEM(items, k)));
    }
    Py_SETREF(PyTuple_GET_ITEM(out, i), shown);
  }
  return out;
}

void mask_attribute(PyObject* error, const char* name) {
  PyObject* value = PyObject_GetAttrString(error, name);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* shown = masked(value);  // __notes__ and other lists change in place
  if (shown != nullptr && PyObject_SetAttrString(error, name, shown) < 0) PyErr_Clear();
  PyErr_Clear();
  Py_XDECREF(shown);
  Py_DECREF(value);
}

// Whether the text of `error` (str or repr) still shows a secret.
bool shows_secret(PyObject* error, PyObject* (*text_of)(PyObject*)) {
  PyObject* text = text_of(error);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyObject* shown = masked(text);
  Py_DECREF(text);
  const bool shows = shown != nullptr;
  Py_XDECREF(shown);
  return shows;
}

void mask_error(PyObject* error) {
  mask_attribute(error, "args");
  for (const char* name : kTextAttributes) mask_attribute(error, name);
  mask_attribute(error, "__notes__");
  if (PyObject** dict = _PyObject_GetDictPtr(error); dict != nullptr && *dict != nullptr) {
    PyObject* keys = PyDict_Keys(*dict);
    for (Py_ssize_t i = 0; keys != nullptr && i < PyList_GET_SIZE(keys); ++i) {
      PyObject* key = PyList_GET_ITEM(keys, i);
      PyObject* value = PyDict_GetItem(*dict, key);  // borrowed
      PyObject* shown = value ? masked(value) : nullptr;
      if (shown != nullptr) PyDict_SetItem(*dict, key, shown);
      Py_XDECREF(shown);
    }
    Py_XDECREF(keys);
  }
  PyErr_Clear();
}

}  // namespace

void mask_pending_error() {
  // With no secret registered there is nothing to mask: no text of the
  // exception (whose __str__ may be the host's own code) is read.
  if (!PyErr_Occurred() || !secrets_registered() || PyErr_ExceptionMatches(PyExc_StopIteration)) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (value == nullptr) {
    PyErr_Restore(type, value, trace);
    return;
  }
  try {
    std::unordered_set<PyObject*> seen;
    std::vector<PyObject*> chain{value};  // borrowed: each is held by the one before it
    while (!chain.empty()) {
      PyObject* error = chain.back();
      chain.pop_back();
      if (!PyExceptionInstance_Check(error) || !seen.insert(error).second) continue;
      mask_error(error);
      for (PyObject* next : {PyException_GetCause(error), PyException_GetContext(error)}) {
        if (next == nullptr) continue;
        chain.push_back(next);
        Py_DECREF(next);  // still held by `error`
      }
    }
  } catch (...) {
    PyErr_Clear();  // a text we could not read stays as it was
  }
  // A type whose own text is made from elsewhere (its __str__ or __repr__)
  // is replaced by a RuntimeError showing the masked text.
  if (shows_secret(value, PyObject_Str) || shows_secret(value, PyObject_Repr)) {
    PyObject* text = PyObject_Str(value);
    PyObject* shown = text ? masked(text) : nullptr;
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    if (shown != nullptr) {
      PyErr_SetObject(PyExc_RuntimeError, shown);
      Py_DECREF(shown);
    } else {
      PyErr_SetString(PyExc_RuntimeError, "***");
    }
    Py_XDECREF(text);
    return;
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace vexto
