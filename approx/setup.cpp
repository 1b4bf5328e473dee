// Module set-up of vexto_line and of its copy myapprox: the names the
// module's start-up imports, and the liveness probe `test`, bound last.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/cache_bytes.h"
#include "core/console.h"
#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "segment/host_words.h"
#include "segment/segmenter.h"

namespace py = pybind11;

namespace vexto::approx {
namespace {

// The module-level name `jieba`: the segmenter's `cut` (default settings,
// an iterator over the words) and `initialize`. Not entered into
// sys.modules, so the host's own jieba, if any, stays untouched.
py::module_ make_jieba() {
  auto jieba = py::reinterpret_steal<py::module_>(PyModule_New("jieba"));
  if (!jieba) throw py::error_already_set();
  jieba.attr("cut") = segment::cut_function("cut", /*iterator=*/true);
  jieba.def(
      "initialize", [] { segment::initialize(); }, py::call_guard<vexto::HostGilRelease>());
  return jieba;
}

void bind_imports(py::module_& m) {
  star_import(m, import_carried("mylog"));
  // myos joins builds that compile the storage area; without it the module
  // still loads.
  if (has_bindings("myos")) {
    m.attr("os") = import_carried("myos");
    cache_max_bytes();  // the memos' bound, with the settings myos has read: a bad one fails the import
  }
  m.attr("jieba") = make_jieba();
  m.attr("Counter") = py::module_::import("collections").attr("Counter");
  m.attr("math") = py::module_::import("math");
  m.attr("re") = py::module_::import("re");
  py::module_ functools = py::module_::import("functools");
  m.attr("lru_cache") = functools.attr("lru_cache");
  m.attr("wraps") = functools.attr("wraps");
  m.attr("threading") = py::module_::import("threading");
}

void bind_test(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("test", [] { print_line("line ok"); });
}

const BindingRegistrar kLineImports("vexto_line", 0, bind_imports);
const BindingRegistrar kLineTest("vexto_line", 20, bind_test);
const BindingRegistrar kCarriedImports("myapprox", 0, bind_imports);
const BindingRegistrar kCarriedTest("myapprox", 20, bind_test);

}  // namespace
}  // namespace vexto::approx
