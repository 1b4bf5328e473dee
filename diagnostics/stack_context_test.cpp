// The error report as the host sees it on its (redirected) stdout.
#include "diagnostics/stack_context.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "core/unicode.h"

#include <regex>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

// The host's stdout, replaced by a StringIO that is returned.
py::object capture_stdout() {
  py::object captured = py::module_::import("io").attr("StringIO")();
  py::module_::import("sys").attr("stdout") = captured;
  return captured;
}

TEST(ErrorReport, PrintsContextLineAndTextOnHostStdout) {
  py::scoped_interpreter interpreter;
  py::object captured = capture_stdout();

  vexto::report_error(42, "文件不存在");
  {
    // From a native thread with no host frames: the chain is empty.
    py::gil_scoped_release nogil;
    std::thread([] { vexto::report_error(7, "worker"); }).join();
  }
  std::string out = captured.attr("getvalue")().cast<std::string>();
  std::regex line(R"(^[0-9a-f]+-[0-9a-f]+:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\[\] 行号 42 文件不存在\n)"
                  R"([0-9a-f]+-[0-9a-f]+:[^\[]+\[\] 行号 7 worker\n$)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

// An ordinary failure (a host Exception, a C++ error) is reported with the
// host's str() of it, surrogates kept; anything else travels on.
TEST(ErrorReport, ReportFailureTakesOrdinaryFailuresOnly) {
  py::scoped_interpreter interpreter;
  py::object captured = capture_stdout();

  auto handled = [](auto raise) {
    try {
      raise();
    } catch (...) {
      vexto::report_failure(3);
    }
  };
  handled([] {
    PyErr_SetObject(PyExc_ValueError, vexto::utf8_to_py("bad \xed\xb3\xbf").ptr());
    throw py::error_already_set();
  });
  handled([] { throw std::runtime_error("native"); });
  EXPECT_THROW(handled([] {
                 PyErr_SetNone(PyExc_KeyboardInterrupt);
                 throw py::error_already_set();
               }),
               py::error_already_set);
  EXPECT_THROW(handled([] { throw 7; }), int);
  std::string out = vexto::to_utf8(captured.attr("getvalue")());
  EXPECT_NE(out.find(" 行号 3 bad \xed\xb3\xbf\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 行号 3 native\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("KeyboardInterrupt"), std::string::npos) << out;
}
