// HTML as documents carry it through the text utilities' markdown
// conversions and table scans: any markup gives a text or the host's own
// exception (RecursionError for nesting too deep to follow).
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"

namespace py = pybind11;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexto::fuzz::start_host_with({"vexto_page", "wordbase", "bs4"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexto::fuzz::start_host();
  static py::module_ wordbase = [] {
    py::module_::import("vexto_page");
    return py::module_::import("wordbase");
  }();
  py::object html = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data), size, "surrogateescape"));
  for (const char* name : {"html2markdown", "html2markdown2", "dealtable2list", "dealtableinner"}) {
    try {
      wordbase.attr(name)(html);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_SystemError)) __builtin_trap();
    }
  }
  return 0;
}
