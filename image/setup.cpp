// vexto_image's module set-up: the diagnostics names, the storage facade's
// start-up, the outside modules the host expects to be importable, and the
// host modules and settings the image functions share. The host sees the
// module's names in the order the set-up binds them, so the host names are
// bound in groups between the image functions (see the registration orders).
#include <initializer_list>
#include <utility>

#include "core/config.h"
#include "core/console.h"
#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

using HostName = std::pair<const char*, const char*>;  // bound name, attribute of the module (or null)

// Binds each name to a host module, or to one attribute of it.
void bind_host_names(py::module_& m, const char* module, std::initializer_list<HostName> names) {
  py::module_ source = py::module_::import(module);
  for (const auto& [name, attribute] : names) {
    m.attr(name) = attribute ? py::object(source.attr(attribute)) : py::object(source);
  }
}

void bind_modules(py::module_& m, std::initializer_list<const char*> modules) {
  for (const char* name : modules) m.attr(name) = py::module_::import(name);
}

void bind_setup(py::module_& m) {
  star_import(m, import_carried("mylog"));
  // Importing the facade chooses the storage back end for the process.
  if (has_bindings("myos")) m.attr("os") = import_carried("myos");
  bind_modules(m, {"io", "myfile", "re", "traceback", "threading"});
  bind_host_names(m, "collections", {{"defaultdict", "defaultdict"}});
  bind_modules(m, {"shutil", "inspect", "multiprocessing", "time"});
  bind_host_names(m, "queue", {{"Empty", "Empty"}});
  bind_modules(m, {"configparser"});
  m.attr("config") = Config::load().parser();
}

// The outside module "np" must be importable; the name ends as NumPy.
void bind_array_library(py::module_& m) {
  bind_modules(m, {"np"});
  m.attr("np") = py::module_::import("numpy");
}

void bind_cache_factory(py::module_& m) { bind_host_names(m, "functools", {{"lru_cache", "lru_cache"}}); }

void bind_test(py::module_& m) {
  m.def("test", [] { print_line("image ok"); });
}

// The host modules of the later image functions, and the operating-system
// module as the final `os`.
void bind_later_host_names(py::module_& m) {
  bind_modules(m, {"json"});
  m.attr("os") = py::module_::import("os");
  bind_host_names(m, "collections", {{"Counter", "Counter"}});
  bind_host_names(m, "pathlib", {{"Path", "Path"}});
  bind_host_names(m, "typing", {{"Dict", "Dict"}, {"List", "List"}, {"Tuple", "Tuple"}});
  bind_modules(m, {"hashlib", "pickle"});
  py::module_::import("concurrent.futures");
  bind_modules(m, {"concurrent"});
  bind_host_names(m, "typing", {{"Optional", "Optional"}});
  bind_host_names(m, "concurrent.futures",
                  {{"ProcessPoolExecutor", "ProcessPoolExecutor"}, {"as_completed", "as_completed"}});
  bind_modules(m, {"functools"});
  bind_host_names(m, "multiprocessing", {{"cpu_count", "cpu_count"}});
  bind_host_names(m, "datetime", {{"datetime", "datetime"}});
}

const BindingRegistrar kSetup("vexto_image", 0, bind_setup);
const BindingRegistrar kArrayLibrary("vexto_image", 3, bind_array_library);
const BindingRegistrar kCacheFactory("vexto_image", 6, bind_cache_factory);
const BindingRegistrar kTest("vexto_image", 17, bind_test);
const BindingRegistrar kLaterHostNames("vexto_image", 1000, bind_later_host_names);

}  // namespace
}  // namespace vexto
