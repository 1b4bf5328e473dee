// Set-up of the host module "wordbase": the modules it binds, the logging
// configuration and its logger, and the date function it shares with mydate.
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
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

// The handlers a record of `logger` reaches, found as Logger.callHandlers
// finds them (the last-resort handler when the hierarchy has none).
std::vector<py::object> reached_handlers(py::handle logger) {
  std::vector<py::object> out;
  for (py::object c = py::reinterpret_borrow<py::object>(logger); py::bool_(c);) {
    for (py::handle h : c.attr("handlers")) out.push_back(py::reinterpret_borrow<py::object>(h));
    c = py::bool_(c.attr("propagate")) ? py::object(c.attr("parent")) : py::object(py::none());
  }
  if (out.empty()) {
    py::object last = py::module_::import("logging").attr("lastResort");
    if (!last.is_none()) out.push_back(last);
  }
  return out;
}

// The host's handlers report every Exception their emit meets through
// handleError, which swallows it. While alive, an exception that one of the
// host's signal handlers raised inside the emit passes that report on each
// reached handler and leaves the logging call: it is the host's, not a
// failure to write the line. Other failures are reported as before.
class SignalExceptionsPass {
 public:
  explicit SignalExceptionsPass(py::handle logger) {
    py::object sys = py::module_::import("sys");
    for (py::object& h : reached_handlers(logger)) {
      py::dict own = h.attr("__dict__");
      py::object before = own.contains("handleError") ? py::object(own["handleError"]) : py::object();
      py::object report = h.attr("handleError");
      own["handleError"] = py::cpp_function([sys, report](py::object record) {
        py::tuple info = sys.attr("exc_info")();
        if (!info[1].is_none()) {
          PyErr_SetObject(info[0].ptr(), info[1].ptr());
          py::error_already_set e;
          if (!is_ordinary_failure(e)) throw e;
        }
        return report(record);
      });
      hooked_.emplace_back(std::move(own), std::move(before));
    }
  }
  ~SignalExceptionsPass() {
    py::error_scope keep;  // the exception leaving the logging call
    for (auto& [own, before] : hooked_) {
      if (before) {
        own["handleError"] = before;
      } else {
        PyDict_DelItemString(own.ptr(), "handleError");
      }
    }
    PyErr_Clear();
  }
  SignalExceptionsPass(const SignalExceptionsPass&) = delete;
  SignalExceptionsPass& operator=(const SignalExceptionsPass&) = delete;

 private:
  std::vector<std::pair<py::dict, py::object>> hooked_;
};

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
  if (!on_host_main_thread()) {  // only the main thread runs signal handlers
    logger.attr("handle")(record);
    return;
  }
  SignalExceptionsPass pass(logger);
  logger.attr("handle")(record);
}

void warn_all(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& text : warnings) warn(py::str(text));
}

}  // namespace vexto::wordbase
