#include "image/fingerprint/host_errors.h"

#include <string>

#include "core/host_gil.h"
#include "storage/myos_common.h"

namespace py = pybind11;

namespace vexto::image {

void raise_storage_error(const storage::StorageError& error) {
  vexto::HostGilAcquire gil;
  PyErr_SetString(storage::host_exception_type(error.kind), error.what());
  throw py::error_already_set();
}

}  // namespace vexto::image
