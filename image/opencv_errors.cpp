// OpenCV failures reach the host as OpenCV's own Python binding raises
// them: cv2.error with the library's message and its file, func, line,
// code, msg and err set on the class, as that binding sets them.
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

void raise_opencv_error(const cv::Exception& e) {
  py::object error = py::module_::import("cv2").attr("error");
  error.attr("file") = py::str(e.file);
  error.attr("func") = py::str(e.func);
  error.attr("line") = py::int_(e.line);
  error.attr("code") = py::int_(e.code);
  error.attr("msg") = py::str(e.msg);
  error.attr("err") = py::str(e.err);
  PyErr_SetString(error.ptr(), e.what());
}

void register_translation(py::module_&) {
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const cv::Exception& e) {
      try {
        raise_opencv_error(e);
      } catch (py::error_already_set& import_failure) {
        import_failure.restore();
      }
    }
  });
}

const BindingRegistrar kOpenCvErrors("vexto_image", 4, register_translation);

}  // namespace
}  // namespace vexto
