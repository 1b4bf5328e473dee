// Host functions of the image-type check V6.
#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/host_errors.h"
#include "image/typecheck/camera_check.h"
#include "image/typecheck/check_file.h"
#include "image/typecheck/host_calls.h"
#include "image/typecheck/host_check.h"
#include "storage/storage.h"
#include "image/common/host_own_failures.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// The name of the verdict's side file, formed by the host's `+` so that a
// path that is not text (bytes) fails with the host's own error; that
// failure is reported and gives nullopt. Takes the GIL.
std::optional<std::string> check_file_path(const py::object& img_path) {
  vexto::HostGilAcquire gil;
  try {
    return platform_path(img_path + py::str(".check"));
  } catch (...) {
    rethrow_if_host_own();
    VEXTO_REPORT_ERROR(current_error_text());
    return std::nullopt;
  }
}

CameraVerdict check_and_record(const py::object& image_path) {
  // Bytes are opened as the host's open() takes them. Any other object that
  // is not text fails as the check's first use of it, the "dir" test, does.
  const bool text = !PyBytes_Check(image_path.ptr());
  if (text && !PyUnicode_Check(image_path.ptr())) {
    image_path[py::slice(0, 3, 1)];
    throw py::type_error(std::string("expected str, bytes or os.PathLike object, not ") +
                         Py_TYPE(image_path.ptr())->tp_name);
  }
  const std::string path = platform_path(image_path);
  const std::string shown = to_utf8(py::str(image_path));
  vexto::HostGilRelease release;
  cv::Mat img;
  try {
    img = read_check_image(path, shown, text);
  } catch (const storage::StorageError& e) {
    vexto::HostGilAcquire gil;
    raise_storage_error(e);
  }
  CameraCheck check = camera_check_v6(img);
  if (check.from_chain) {
    if (std::optional<std::string> side = check_file_path(image_path)) save_check_file(*side, check.verdict);
  }
  return std::move(check.verdict);
}


py::tuple final_classify(py::object image_path) {
  CameraVerdict v = check_and_record(image_path);
  return py::make_tuple(py::str(std::string(image_type_name(v.result_type))), host_from_json(v.confidence),
                        host_from_json(v.details));
}

bool save_robust_camera_check_v6(py::object img_path, py::object result_type, py::object confidence,
                                 py::object details) {
  try {
    std::optional<std::string> path = check_file_path(img_path);
    if (!path) return false;
    Json doc = Json::object();
    doc["result_type"] = json_from_host(result_type);
    doc["confidence"] = json_from_host(confidence);
    doc["details"] = json_from_host(details);
    std::string text = json_dumps(doc, {.ensure_ascii = false});
    vexto::HostGilRelease release;
    storage::write_file(*path, text);
    return true;
  } catch (...) {
    rethrow_if_host_own();
    VEXTO_REPORT_ERROR(current_error_text());
    return false;
  }
}

py::tuple load_robust_camera_check_v6(py::object img_path) {
  try {
    std::string path = platform_path(img_path + py::str(".check"));
    std::optional<std::string> bytes;
    {
      vexto::HostGilRelease release;
      if (storage::exists(path)) bytes = storage::read_file(path);
    }
    if (!bytes) return py::make_tuple(py::none(), py::none(), py::none());
    py::object doc = host_json_loads(*bytes);
    return py::make_tuple(doc["result_type"], doc["confidence"], doc["details"]);
  } catch (...) {
    rethrow_if_host_own();
    VEXTO_REPORT_ERROR(current_error_text());
    return py::make_tuple(py::none(), py::none(), py::none());
  }
}

void bind_typecheck(py::module_& m) {
  m.def("robust_camera_check_v6", &camera_check_v6_for_host, py::arg("image_path"));
  m.def("final_classify", &final_classify, py::arg("image_path"));
  m.def("save_robust_camera_check_v6", &save_robust_camera_check_v6, py::arg("img_path"), py::arg("result_type"),
        py::arg("confidence"), py::arg("details"));
  m.def("load_robust_camera_check_v6", &load_robust_camera_check_v6, py::arg("img_path"));
}

const BindingRegistrar kTypecheck("vexto_image", 110, bind_typecheck);

}  // namespace

py::tuple camera_check_v6_for_host(const py::object& image_path) {
  CameraVerdict v = check_and_record(image_path);
  return py::make_tuple(v.result_type, host_from_json(v.confidence), host_from_json(v.details), 0, 0);
}

}  // namespace vexto::image
