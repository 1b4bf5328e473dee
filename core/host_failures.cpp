#include "core/host_failures.h"

#include "core/host_signals.h"

namespace py = pybind11;

namespace vexto {
namespace {

// The code object a host signal handler runs: a function's, a bound
// method's, a partial's function's or a callable instance's __call__'s.
py::object handler_code(py::object handler) {
  for (int hops = 0; hops < 8 && !handler.is_none(); ++hops) {
    if (py::hasattr(handler, "__code__")) return handler.attr("__code__");
    if (py::hasattr(handler, "__func__")) {
      handler = handler.attr("__func__");
    } else if (py::hasattr(handler, "func") && py::hasattr(handler, "keywords")) {
      handler = handler.attr("func");  // functools.partial
    } else if (!PyType_Check(handler.ptr()) && py::hasattr(py::type::handle_of(handler), "__call__")) {
      handler = py::type::handle_of(handler).attr("__call__");
      if (!py::hasattr(handler, "__code__") && !py::hasattr(handler, "__func__")) break;
    } else {
      break;
    }
  }
  return py::none();
}

// Whether `e` passed through one of the host's signal handlers: its
// traceback holds a frame running a handler's code. Handlers run only in
// the host's main thread.
bool raised_in_signal_handler(const py::error_already_set& e) {
  if (!e.trace() || !on_host_main_thread()) return false;
  py::module_ signal = py::module_::import("signal");
  py::set codes;
  for (py::handle number : signal.attr("valid_signals")()) {
    py::object code = handler_code(signal.attr("getsignal")(number));
    if (!code.is_none()) codes.add(code);
  }
  if (codes.empty()) return false;
  for (py::object tb = py::reinterpret_borrow<py::object>(e.trace()); !tb.is_none(); tb = tb.attr("tb_next")) {
    if (codes.contains(tb.attr("tb_frame").attr("f_code"))) return true;
  }
  return false;
}

}  // namespace

bool is_ordinary_failure(const py::error_already_set& e) {
  if (!e.matches(PyExc_Exception)) return false;
  try {
    return !raised_in_signal_handler(e);
  } catch (py::error_already_set&) {
    return false;  // the test itself was interrupted: the host's, too
  }
}

}  // namespace vexto
