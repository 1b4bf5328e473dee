// vexto_page's module set-up: the host modules and names the page
// evaluation reads, the configuration, the Redis line, and the carried
// modules' names, bound in the order the host sees them. The page functions
// register between these groups by their own orders.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/redis_pool.h"
#include "llm/settings.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

void bind_modules(py::module_& m, std::initializer_list<const char*> modules) {
  for (const char* name : modules) m.attr(name) = py::module_::import(name);
}

void bind_attribute(py::module_& m, const char* module, const char* name) {
  m.attr(name) = py::module_::import(module).attr(name);
}

// The star import of a host module that a process may lack (the task store):
// the page functions that need it then fail with the import error.
void star_import_if_present(py::module_& m, const char* module) {
  try {
    star_import(m, py::module_::import(module));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
}

void bind_diagnostics(py::module_& m) {
  star_import(m, import_carried("mylog"));
  m.attr("os") = import_carried("myos");
  bind_modules(m, {"re", "traceback"});
  m.def("test", [] { print_line("page ok"); });
  bind_modules(m, {"threading"});
  bind_attribute(m, "collections", "defaultdict");
  py::module_::import("concurrent.futures");
  bind_modules(m, {"concurrent", "multiprocessing"});
  bind_attribute(m, "queue", "Queue");
  bind_modules(m, {"shutil", "inspect"});
  bind_attribute(m, "functools", "lru_cache");
  bind_attribute(m, "functools", "wraps");
}

// The page module's own Redis line, printed before the LLM client's; the
// client's pool then replaces the module's (as its names are imported).
void bind_configuration(py::module_& m) {
  const Config& config = Config::load();
  m.attr("config") = config.parser();
  std::string redis = "False";
  if (config.has_section("redis")) {
    redis = "Redis<" + llm::RedisPool::from_settings()->description() + ">";
  }
  print_line(stack_context() + " redis " + redis);
  // A chunk budget that is not a whole number fails the import here.
  if (std::optional<std::string> n = config.get("model", "nchunk")) llm::loading_int("model", "nchunk", *n);
  bind_modules(m, {"json", "time", "datetime"});
}

void bind_carried_names(py::module_& m) {
  // The client's names replace the module's, but for its own banner.
  py::object banner = m.attr("test");
  star_import(m, install_carried("mygpt"));
  m.attr("test") = banner;
  m.attr("is_approximately_contained") = install_carried("myapprox").attr("is_approximately_contained");
  m.attr("TaskStatus") = make_task_status_class("vexto_page");
  star_import_if_present(m, "mydb");
}

const BindingRegistrar kDiagnostics("vexto_page", 10, bind_diagnostics);
const BindingRegistrar kConfiguration("vexto_page", 70, bind_configuration);
const BindingRegistrar kCarriedNames("vexto_page", 100, bind_carried_names);

}  // namespace
}  // namespace vexto::page
