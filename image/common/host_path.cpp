#include "image/common/host_path.h"

namespace py = pybind11;

namespace vexto::image {

std::string local_path_bytes(py::handle path) {
  py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

}  // namespace vexto::image
