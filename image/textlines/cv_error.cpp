#include "image/textlines/cv_error.h"

#include <pybind11/pybind11.h>

#include "core/host_gil.h"

namespace py = pybind11;

namespace vexto::image {

void raise_cv_error(const cv::Exception& error) {
  vexto::HostGilAcquire gil;
  py::object type = py::module_::import("cv2").attr("error");
  PyErr_SetString(type.ptr(), error.what());
  throw py::error_already_set();
}

}  // namespace vexto::image
