// Console lines and host exceptions shared by the image functions.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/host_gil.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/pillow_decode.h"
#include "storage/storage.h"

namespace vexto::image {

// Raises the host exception a storage failure stands for (FileNotFoundError
// and its siblings, OSError otherwise), with the failure's text.
[[noreturn]] void raise_storage_error(const storage::StorageError& error);

// Runs `fn`, turning storage failures into their host exceptions.
template <class F>
auto with_host_errors(F&& fn) {
  try {
    return fn();
  } catch (const storage::StorageError& e) {
    raise_storage_error(e);
  } catch (const ImageDecodeError& e) {  // an OSError, as the imaging library raises
    vexto::HostGilAcquire gil;
    PyErr_SetString(PyExc_OSError, e.what());
    throw pybind11::error_already_set();
  }
}

}  // namespace vexto::image
