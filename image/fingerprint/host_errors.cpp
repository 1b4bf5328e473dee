#include "image/fingerprint/host_errors.h"

#include <string>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "storage/myos_common.h"

namespace py = pybind11;

namespace vexto::image {

void raise_storage_error(const storage::StorageError& error) {
  vexto::HostGilAcquire gil;
  // The text names the platform path by its bytes: decoded as the host
  // decodes names, so one that is not UTF-8 still reaches it.
  PyErr_SetObject(storage::host_exception_type(error.kind), host_path_text(error.what()).ptr());
  throw py::error_already_set();
}

}  // namespace vexto::image
