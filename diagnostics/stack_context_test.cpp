// The error report as the host sees it on its (redirected) stdout.
#include "diagnostics/stack_context.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <regex>
#include <thread>

namespace py = pybind11;

TEST(ErrorReport, PrintsContextLineAndTextOnHostStdout) {
  py::scoped_interpreter interpreter;
  py::object io = py::module_::import("io");
  py::object sys = py::module_::import("sys");
  py::object captured = io.attr("StringIO")();
  sys.attr("stdout") = captured;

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
