/*
 * Turns the exception being handled into an error line and a traceback-shaped message on the
 * host's `sys.stderr`.
 */
#include "image/regions/detector_failure.h"

#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "diagnostics/stack_context.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {

void report_detector_failure(int line, std::string_view function) {
  std::string text = current_error_text();
  report_error(line, text);
  // Held to the end of the function, because the import and the write touch Python objects.
  vexto::HostGilAcquire gil;
  py::module_::import("sys").attr("stderr").attr("write")(
      "Traceback (most recent call last):\n  File \"" __FILE__ "\", line " + std::to_string(line) + ", in " +
      std::string(function) + "\n" + text + "\n");
}

}  // namespace vexto::image
