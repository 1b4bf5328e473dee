#include "llm/diag_line.h"

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/json_writer.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::llm {

DiagValue::DiagValue(double number) : text_(float_repr(number)) {}

void DiagValue::append_to(std::string& line) const {
  if (object_) {
    line += to_utf8(py::str(object_));
  } else {
    line += text_;
  }
}

std::string failure_text(const std::exception& e) {
  if (auto* host = dynamic_cast<const py::error_already_set*>(&e)) {
    // Not a failure to report: an exit or interrupt (a host signal handler's
    // SystemExit, KeyboardInterrupt) leaves, as past the host's `except Exception`.
    if (!is_ordinary_failure(*host)) throw *host;
    return to_utf8(py::str(host->value()));
  }
  return e.what();
}

void say(std::initializer_list<DiagValue> values, bool flush) {
  HostGilAcquire gil;
  std::string line = stack_context();
  for (const DiagValue& value : values) {
    line += ' ';
    value.append_to(line);
  }
  print_line(line, flush);
}

}  // namespace vexto::llm
