#include "core/module_bindings.h"

#include "core/host_entry.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace py = pybind11;

namespace vexto {

namespace {

struct Contribution {
  int order;
  int sequence;  // registration order breaks ties
  BindFn bind;
};

std::map<std::string, std::vector<Contribution>>& registry() {
  static std::map<std::string, std::vector<Contribution>> contributions;
  return contributions;
}

// Built carried modules, owned for the life of the process (GIL-guarded).
std::map<std::string, PyObject*>& built() {
  static std::map<std::string, PyObject*> modules;
  return modules;
}

py::dict sys_modules() { return py::module_::import("sys").attr("modules"); }

py::module_ build(const char* name) {
  auto& done = built();
  auto it = done.find(name);
  if (it != done.end()) return py::reinterpret_borrow<py::module_>(it->second);
  if (!has_bindings(name)) throw py::import_error(std::string("No module named '") + name + "'");
  auto module = py::reinterpret_steal<py::module_>(PyModule_New(name));
  if (!module) throw py::error_already_set();
  // Entered first, so carried modules that import each other while being
  // filled find each other, as partially initialised host modules do.
  sys_modules()[name] = module;
  done[name] = module.inc_ref().ptr();
  try {
    apply_bindings(name, module);
  } catch (...) {
    done.erase(name);
    sys_modules().attr("pop")(name, py::none());
    module.dec_ref();
    throw;
  }
  return module;
}

}  // namespace

BindingRegistrar::BindingRegistrar(const char* module, int order, BindFn bind) {
  auto& list = registry()[module];
  list.push_back({order, static_cast<int>(list.size()), bind});
}

void apply_bindings(const char* module, py::module_& m) {
  auto it = registry().find(module);
  if (it == registry().end()) return;
  std::vector<Contribution> list = it->second;
  std::sort(list.begin(), list.end(), [](const Contribution& a, const Contribution& b) {
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
  });
  for (const auto& c : list) c.bind(m);
  apply_host_entry(m);
}

bool has_bindings(const char* module) { return registry().count(module) != 0; }

py::module_ import_carried(const char* name) {
  if (built().count(name) == 0) {
    py::dict modules = sys_modules();
    if (modules.contains(name)) return modules[name].cast<py::module_>();
  }
  return build(name);
}

py::module_ install_carried(const char* name) {
  py::module_ module = build(name);
  sys_modules()[name] = module;
  return module;
}

namespace {

// `func` called with the caller's arguments while `lock` is held.
py::object call_locked(py::object lock, py::object func, py::args args, py::kwargs kwargs) {
  lock.attr("acquire")();
  try {
    py::object result = func(*args, **kwargs);
    lock.attr("release")();
    return result;
  } catch (...) {
    lock.attr("release")();
    throw;
  }
}

}  // namespace

// synchronized(lock) -> decorator; decorator(func) -> wrapper carrying
// func's name and documentation (a functools.partial, whose attributes can
// be set as on a function).
py::object make_synchronized(py::object lock) {
  py::options options;  // decorator carries no documentation text
  options.disable_function_signatures();
  return with_host_entry(py::cpp_function(
      [lock](py::object func) {
        py::module_ functools = py::module_::import("functools");
        py::object wrapper = functools.attr("partial")(py::cpp_function(&call_locked), lock, func);
        return functools.attr("update_wrapper")(wrapper, func);
      },
      py::name("decorator"), py::arg("func")));
}

py::object make_task_status_class(const char* module) {
  py::dict body;
  body["__module__"] = module;
  for (const char* name : {"PENDING", "PROCESSING", "COMPLETED", "PAUSED", "CANCELLED", "TIMEOUT"}) {
    std::string value(name);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    body[name] = value;
  }
  PyObject* cls = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "TaskStatus",
                                        reinterpret_cast<PyObject*>(&PyBaseObject_Type), body.ptr());
  if (cls == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(cls);
}

void star_import(py::module_& target, const py::module_& source) {
  py::dict names = source.attr("__dict__");
  if (py::hasattr(source, "__all__")) {
    for (py::handle key : source.attr("__all__")) target.attr(key) = names[key];
    return;
  }
  for (auto [key, value] : names) {
    std::string k = py::str(key);
    if (!k.empty() && k[0] != '_') target.attr(key) = value;
  }
}

}  // namespace vexto
