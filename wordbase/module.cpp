// Set-up of the host module "wordbase": the modules it binds, the logging
// configuration and its logger, and the date function it shares with mydate.
#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/redact.h"
#include "wordbase/binding_order.h"
#include "wordbase/common/setup.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

constexpr const char* kLogFormat = "%(asctime)s WWORDBASE %(thread)d %(levelname)s %(lineno)d %(message)s";

PyObject* g_logger = nullptr;  // logging.getLogger("wordbase"), kept for the process

void set_up(py::module_& m) {
  // The storage facade first: its start-up chooses the back end.
  m.attr("os") = import_carried("myos");
  // Host modules whose objects are the interface of a function here.
  m.attr("xlwt") = py::module_::import("xlwt");
  for (const char* name : {"json", "time", "datetime", "re", "sys", "traceback"}) {
    m.attr(name) = py::module_::import(name);
  }
  py::module_ logging = py::module_::import("logging");
  m.attr("logging") = logging;
  // basicConfig leaves a configuration made earlier in the process alone.
  logging.attr("basicConfig")(py::arg("level") = logging.attr("INFO"), py::arg("format") = kLogFormat);
  py::object logger = logging.attr("getLogger")("wordbase");
  m.attr("logger") = logger;
  if (g_logger == nullptr) g_logger = logger.inc_ref().ptr();
  m.attr("getdate") = import_carried("mydate").attr("getdate");
}

const BindingRegistrar kSetUp("wordbase", order::kSetUp, set_up);

}  // namespace

void log_info(int line, std::string_view message) {
  vexto::HostGilAcquire gil;
  py::handle logger(g_logger);
  py::object info = py::module_::import("logging").attr("INFO");
  if (!logger.attr("isEnabledFor")(info).cast<bool>()) return;
  // makeRecord takes the line number, so the record carries ours rather
  // than a frame the host cannot see.
  const std::string shown = redact_secrets(message);  // a log line shows no secret, as a printed one
  py::object record = logger.attr("makeRecord")(logger.attr("name"), info, __FILE__, line,
                                                 py::str(shown.data(), shown.size()), py::tuple(), py::none());
  logger.attr("handle")(record);
}

void warn_all(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& text : warnings) warn(py::str(text));
}

}  // namespace vexto::wordbase
