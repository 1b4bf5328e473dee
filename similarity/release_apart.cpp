#include "similarity/release_apart.h"

#include <chrono>
#include <vector>

#include "core/host_gil.h"

namespace py = pybind11;

namespace vexto::similarity {
namespace {

// Containers smaller than this are released in one step.
constexpr Py_ssize_t kLarge = 1024;
// Items taken out of a container per step, and the GIL's hold per slice.
constexpr Py_ssize_t kStep = 256;
constexpr std::chrono::milliseconds kSlice{2};

// The size of a list, set or dict that we alone hold (-1 for anything else:
// when someone else holds it too, releasing ours frees nothing).
Py_ssize_t container_size(PyObject* object) {
  if (Py_REFCNT(object) != 1) return -1;
  if (PyList_CheckExact(object)) return PyList_GET_SIZE(object);
  if (PyDict_CheckExact(object)) return PyDict_GET_SIZE(object);
  if (PySet_CheckExact(object)) return PySet_GET_SIZE(object);
  return -1;
}

bool is_large_container(PyObject* object) { return container_size(object) >= kLarge; }

// An item taken out of a container: kept for taking apart when it is a large
// container itself, released now otherwise. A list made at its full size
// and filled only in part holds null items.
void take(PyObject* item, std::vector<PyObject*>& work) {
  if (item == nullptr) return;
  if (is_large_container(item))
    work.push_back(item);
  else
    Py_DECREF(item);
}

// Takes up to kStep items out of `container` (a list, set or dict, ours
// alone); false when it is empty, or cannot be emptied so.
bool take_some(PyObject* container, std::vector<PyObject*>& work) {
  if (PyList_CheckExact(container)) {
    const Py_ssize_t size = PyList_GET_SIZE(container), from = size > kStep ? size - kStep : 0;
    if (size == 0) return false;
    std::vector<PyObject*> items;
    for (Py_ssize_t i = from; i < size; ++i) {
      items.push_back(PyList_GET_ITEM(container, i));
      Py_XINCREF(items.back());
    }
    if (PyList_SetSlice(container, from, size, nullptr) != 0) PyErr_Clear();
    for (PyObject* item : items) take(item, work);
    return true;
  }
  if (PySet_CheckExact(container)) {
    if (PySet_GET_SIZE(container) == 0) return false;
    for (Py_ssize_t i = 0; i < kStep && PySet_GET_SIZE(container) > 0; ++i) {
      PyObject* item = PySet_Pop(container);
      if (item == nullptr) {
        PyErr_Clear();
        return false;
      }
      take(item, work);
    }
    return true;
  }
  // A dict.
  if (PyDict_GET_SIZE(container) == 0) return false;
  for (Py_ssize_t i = 0; i < kStep && PyDict_GET_SIZE(container) > 0; ++i) {
    PyObject* pair = PyObject_CallMethod(container, "popitem", nullptr);
    if (pair == nullptr) {
      PyErr_Clear();
      return false;
    }
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    Py_INCREF(key);
    Py_INCREF(value);
    Py_DECREF(pair);
    take(key, work);
    take(value, work);
  }
  return true;
}

// Releases the objects of `work`, with the GIL held for a slice at a time.
void release_all(std::vector<PyObject*> work) {
  while (!work.empty()) {
    HostGilAcquire gil;
    const auto until = std::chrono::steady_clock::now() + kSlice;
    while (!work.empty() && std::chrono::steady_clock::now() < until) {
      PyObject* object = work.back();
      if (Py_REFCNT(object) != 1 || !take_some(object, work)) {
        // Whatever a step pushed was pushed after `object`: find it again.
        for (size_t i = work.size(); i-- > 0;) {
          if (work[i] == object) {
            work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
        Py_DECREF(object);
      }
    }
  }
}

}  // namespace

void release_apart(py::object object) noexcept {
  // Anything else is released here, at once. A small container may hold
  // large ones.
  if (!object || container_size(object.ptr()) < 0) return;
  PyObject* owned = object.release().ptr();
  try {
    start_apart([owned] { release_all({owned}); });
  } catch (...) {
    Py_DECREF(owned);  // no thread to be had: released here
  }
}

}  // namespace vexto::similarity
