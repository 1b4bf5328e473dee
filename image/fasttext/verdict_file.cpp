#include "image/fasttext/verdict_file.h"

#include <optional>
#include <string>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/host_path.h"
#include "core/json_writer.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/side_file.h"
#include "image/regions/side_files.h"
#include "image/typecheck/host_calls.h"
#include "image/typecheck/host_check.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// The side file's name, formed by the host's `+` (a path that is not text
// fails with the host's own error), as the platform's bytes.
std::string istext_path(const py::object& image_path) { return platform_path(image_path + py::str(".istext")); }

}  // namespace

bool save_istext(const py::object& image_path, const py::object& is_text, const py::object& confidence,
                 const py::object& reason) {
  long line = __LINE__ + 2;
  try {
    py::dict record;
    record["is_text"] = is_text;
    record["confidence"] = confidence;
    record["reason"] = reason;
    line = __LINE__ + 1;
    const std::string path = istext_path(image_path);
    // Encoded by the host's strict UTF-8, as its text write does: a lone
    // surrogate fails here, and nothing is written.
    line = __LINE__ + 1;
    const std::string text = py::bytes(
        utf8_to_py(json_dumps(json_from_host(record, numpy_encoder_default), {.ensure_ascii = false}))
            .attr("encode")("utf-8"));
    line = __LINE__ + 2;
    vexto::HostGilRelease release;
    write_side_file(path, text);
    return true;
  } catch (...) {
    report_error(line, current_error_text(), false);
    return false;
  }
}

py::tuple load_istext(const py::object& image_path) {
  long line = __LINE__ + 2;
  try {
    const std::string path = istext_path(image_path);
    std::optional<std::string> bytes;
    {
      line = __LINE__ + 2;
      vexto::HostGilRelease release;
      bytes = read_side_file(path);
    }
    if (!bytes) return py::make_tuple(py::none(), py::none(), py::none());
    line = __LINE__ + 1;
    py::object record = host_json_loads(*bytes);
    line = __LINE__ + 1;
    return py::make_tuple(record["is_text"], record["confidence"], record["reason"]);
  } catch (...) {
    report_error(line, current_error_text(), false);
    return py::make_tuple(py::none(), py::none(), py::none());
  }
}

void fast_text_check(const py::object& image_path) {
  py::tuple result = camera_check_v6_for_host(image_path);
  print_line(py::str(result).cast<std::string>());
}

}  // namespace vexto::image
