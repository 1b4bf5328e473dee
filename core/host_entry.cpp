#include "core/host_entry.h"

#include <pybind11/eval.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error_mask.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/python_init.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {
namespace {

using Dispatch = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// What the error path needs of one function.
struct Entry {
  std::string name;
  std::string cls;     // the class's name when a method
  std::string params;  // "(a, b=1)", empty when the function has no line
  bool method = false;
  bool self_apart = false;  // a method table entry: called with the instance apart from the arguments
  PyObject* probe = nullptr;  // a host function of the same signature, once built
  bool probed = false;
};

// Kept for the life of the process; touched under the GIL only.
std::unordered_map<const PyMethodDef*, Entry>& entries() {
  static auto* map = new std::unordered_map<const PyMethodDef*, Entry>;
  return *map;
}

void settle_error(Entry& entry, PyObject* self, PyObject* args, PyObject* kwargs);

void settle_error_of(const PyMethodDef* def, PyObject* self, PyObject* args, PyObject* kwargs) {
  auto it = entries().find(def);
  if (it != entries().end()) settle_error(it->second, self, args, kwargs);
}

// ---------------------------------------------------------------- signatures

// "name(" ... ")\n--\n\n" at the head of `doc`: the parameter text, or empty.
std::string_view heading_params(std::string_view name, const char* doc) {
  if (doc == nullptr) return {};
  std::string_view text(doc);
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != '(') return {};
  const size_t end = text.find(")\n--\n\n");
  if (end == std::string_view::npos) return {};
  return text.substr(name.size(), end + 1 - name.size());
}

std::string_view without_heading(std::string_view name, const char* doc) {
  std::string_view params = heading_params(name, doc);
  if (params.empty()) return doc == nullptr ? std::string_view() : std::string_view(doc);
  return std::string_view(doc).substr(name.size() + params.size() + 5);
}

// The parameter text of a pybind11 function from the names and defaults
// given at its def; empty when a parameter has no name or the function has
// overloads (no one line describes it).
std::string record_params(const py::detail::function_record* rec) {
  if (rec->next != nullptr) return {};
  if (rec->is_method && rec->nargs == 1 && rec->args.empty()) return "(self)";
  if (rec->args.size() < rec->nargs) return {};
  std::string out = "(";
  auto add = [&out](const std::string& item) { out += (out.size() > 1 ? ", " : "") + item; };
  const size_t kwargs_at = rec->has_kwargs ? rec->nargs - 1 : rec->nargs;
  for (size_t i = 0; i < rec->nargs; ++i) {
    const auto& a = rec->args[i];
    if (a.name == nullptr || *a.name == '\0') return {};
    if (i == rec->nargs_pos && !rec->has_args && i < kwargs_at) add("*");
    std::string item = a.name;
    if (rec->has_args && i == rec->nargs_pos) item = "*" + item;
    if (rec->has_kwargs && i == kwargs_at) item = "**" + item;
    if (a.value) {
      std::string value = py::repr(a.value);
      if (value.starts_with("<")) return {};  // no literal the host could read back
      item += "=" + value;
    }
    add(item);
    if (rec->nargs_pos_only > 0 && i + 1 == rec->nargs_pos_only) add("/");
  }
  return out + ")";
}

// Replaces the function's documentation with `params` heading `doc`.
void set_documentation(PyMethodDef* def, const std::string& params, std::string_view doc) {
  std::string text;
  if (!params.empty()) text = std::string(def->ml_name) + params + "\n--\n\n";
  text += doc;
  char* old = const_cast<char*>(def->ml_doc);
  def->ml_doc = text.empty() ? nullptr : strdup(text.c_str());
  std::free(old);  // pybind11's own, allocated with malloc
}

// ------------------------------------------------------------ argument errors

bool is_binding_message(std::string_view text) {
  return text.find("incompatible function arguments") != std::string_view::npos ||
         text.find("incompatible constructor arguments") != std::string_view::npos ||
         text.find("Unable to cast") != std::string_view::npos ||
         text.find("Internal error: pybind11") != std::string_view::npos ||
         text.find("PYBIND11_DETAILED_ERROR_MESSAGES") != std::string_view::npos;
}

// A host function of the entry's signature, doing nothing: calling it with
// the caller's arguments raises exactly the host's argument errors. Built on
// the first error; nullptr when the entry has no signature line. Building
// runs host code, which may give the GIL to another thread failing its first
// call too: the entry is marked done only once its probe is in place.
PyObject* probe_of(Entry& entry) {
  if (entry.probed) return entry.probe;
  if (entry.params.empty()) {
    entry.probed = true;
    return nullptr;
  }
  std::string params = entry.params;
  for (size_t at; (at = params.find('$')) != std::string::npos;) params.erase(at, 1);
  std::string source = "def " + entry.name + params + ": pass\n";
  if (entry.method) source = "class " + entry.cls + ":\n " + source;
  try {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(source, scope);
    py::object probe = entry.method ? py::object(scope[entry.cls.c_str()].attr("__dict__")[entry.name.c_str()])
                                    : py::object(scope[entry.name.c_str()]);
    if (entry.probe == nullptr) entry.probe = probe.release().ptr();  // else another thread's, the same
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) {
      e.restore();  // the caller's error now; built on a later error
      return nullptr;
    }
  }
  entry.probed = true;
  return entry.probe;
}

std::string kinds_of(PyObject* args, PyObject* kwargs, Py_ssize_t skip) {
  std::string out;
  auto add = [&out](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
  auto kind = [](PyObject* value) { return std::string(Py_TYPE(value)->tp_name); };
  for (Py_ssize_t i = skip; i < PyTuple_GET_SIZE(args); ++i) add(kind(PyTuple_GET_ITEM(args, i)));
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyObject* text = PyObject_Str(key);
      add((text ? to_utf8(py::handle(text)) : std::string("?")) + "=" + kind(value));
      Py_XDECREF(text);
    }
  }
  return out;
}

std::string error_text(PyObject* value) {
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return {};
  }
  std::string out = to_utf8(py::handle(text));
  Py_DECREF(text);
  return out;
}

// The call failed: an argument error of the binding layer becomes the host's.
void settle_error(Entry& entry, PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_RuntimeError)) return;
  if (entry.self_apart) {
    // The instance heads the arguments, as for a host method.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject* all = PyTuple_New(n + 1);
    PyErr_Restore(type, value, trace);
    if (all == nullptr) return;
    PyTuple_SET_ITEM(all, 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(all, i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    Entry whole = entry;  // the same entry, its arguments complete
    whole.self_apart = false;
    settle_error(whole, self, all, kwargs);
    if (entry.probe == nullptr) entry.probe = whole.probe;
    entry.probed = entry.probed || whole.probed;
    Py_DECREF(all);
    return;
  }
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr) {
    // Raised in host code the call ran (an override, a callback): the
    // binding layer's own errors carry no host frame. It passes unchanged.
    PyErr_Restore(type, value, trace);
    return;
  }
  auto drop_original = [&] {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
  };
  PyObject* probe = probe_of(entry);
  if (PyErr_Occurred()) {
    drop_original();  // Ctrl-C while the probe was built
    return;
  }
  if (probe != nullptr) {
    PyObject* result = PyObject_Call(probe, args, kwargs);
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
      drop_original();  // the arguments do not fit: the host's own words
      return;
    }
    if (result == nullptr) PyErr_Clear();
    Py_XDECREF(result);
  }
  if (!is_binding_message(error_text(value))) {
    PyErr_Restore(type, value, trace);
    return;
  }
  drop_original();
  const std::string text =
      entry.name + "() got arguments of unsupported types: (" + kinds_of(args, kwargs, entry.method ? 1 : 0) + ")";
  PyErr_SetString(PyExc_TypeError, text.c_str());
}

// ------------------------------------------------------------------- entries

Dispatch g_pybind11_dispatch = nullptr;  // pybind11's dispatcher (record_of)

PyObject* pybind11_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  enter_native_call();
  PyObject* result = g_pybind11_dispatch(self, args, kwargs);
  if (result == nullptr) {
    auto* rec = static_cast<py::detail::function_record*>(
        PyCapsule_GetPointer(self, py::detail::get_function_record_capsule_name()));
    if (rec != nullptr) {
      settle_error_of(rec->def, self, args, kwargs);
    } else {
      PyErr_Clear();  // cannot be: the dispatcher read the same capsule
    }
  }
  result = raise_held_host_exception(result);
  if (result == nullptr) mask_pending_error();
  leave_native_call();
  return result;
}

// Functions written against the C API each take one of a fixed set of
// entries, which knows its own.
using FastDispatch = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
constexpr size_t kPlainSlots = 64;
struct PlainSlot {
  Dispatch original = nullptr;
  FastDispatch fast_original = nullptr;
  const PyMethodDef* def = nullptr;
};
std::array<PlainSlot, kPlainSlots> g_plain;
size_t g_plain_used = 0;

template <size_t N>
PyObject* plain_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  enter_native_call();
  PyObject* result = g_plain[N].original(self, args, kwargs);
  if (result == nullptr) settle_error_of(g_plain[N].def, self, args, kwargs);
  result = raise_held_host_exception(result);
  if (result == nullptr) mask_pending_error();
  leave_native_call();
  return result;
}

// The vectorcall form's arguments as a tuple and a dictionary.
void settle_fast_error(const PyMethodDef* def, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyObject* tuple = PyTuple_New(nargs);
  PyObject* dict = kwnames ? PyDict_New() : nullptr;
  bool built = tuple != nullptr && (kwnames == nullptr || dict != nullptr);
  for (Py_ssize_t i = 0; built && i < nargs; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
  for (Py_ssize_t i = 0; built && kwnames && i < PyTuple_GET_SIZE(kwnames); ++i)
    built = PyDict_SetItem(dict, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) == 0;
  if (built) {
    PyErr_Restore(type, value, trace);
    settle_error_of(def, self, tuple, dict);
  } else {
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
  }
  Py_XDECREF(tuple);
  Py_XDECREF(dict);
}

template <size_t N>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  enter_native_call();
  PyObject* result = g_plain[N].fast_original(self, args, nargs, kwnames);
  if (result == nullptr) settle_fast_error(g_plain[N].def, self, args, nargs, kwnames);
  result = raise_held_host_exception(result);
  if (result == nullptr) mask_pending_error();
  leave_native_call();
  return result;
}

template <size_t... N>
constexpr std::array<Dispatch, kPlainSlots> plain_entries(std::index_sequence<N...>) {
  return {&plain_entry<N>...};
}
template <size_t... N>
constexpr std::array<FastDispatch, kPlainSlots> fast_entries(std::index_sequence<N...>) {
  return {&fast_entry<N>...};
}
constexpr std::array<Dispatch, kPlainSlots> kPlainEntries = plain_entries(std::make_index_sequence<kPlainSlots>());
constexpr std::array<FastDispatch, kPlainSlots> kFastEntries = fast_entries(std::make_index_sequence<kPlainSlots>());

// Between the calling forms a method table entry may hold.
template <typename To = PyCFunction, typename From>
To as_meth(From fn) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(fn));
}

bool has_entry(const PyMethodDef* def) {
  if (def->ml_meth == as_meth(&pybind11_entry)) return true;
  for (size_t i = 0; i < g_plain_used; ++i)
    if (g_plain[i].def == def) return true;
  return false;
}

// Routes `def` through an entry. False when it cannot take one (a calling
// form without keywords, or no entry left).
bool route(PyMethodDef* def, bool pybind11_function) {
  const int form = def->ml_flags & (METH_VARARGS | METH_FASTCALL | METH_KEYWORDS | METH_NOARGS | METH_O);
  if (pybind11_function) {
    g_pybind11_dispatch = as_meth<Dispatch>(def->ml_meth);
    def->ml_meth = as_meth(&pybind11_entry);
    return true;
  }
  if (g_plain_used == kPlainSlots) return false;
  PlainSlot& slot = g_plain[g_plain_used];
  if (form == (METH_VARARGS | METH_KEYWORDS)) {
    slot = {as_meth<Dispatch>(def->ml_meth), nullptr, def};
    def->ml_meth = as_meth(kPlainEntries[g_plain_used]);
  } else if (form == (METH_FASTCALL | METH_KEYWORDS)) {
    slot = {nullptr, as_meth<FastDispatch>(def->ml_meth), def};
    def->ml_meth = as_meth(kFastEntries[g_plain_used]);
  } else {
    return false;
  }
  ++g_plain_used;
  return true;
}

// pybind11's dispatcher, read off a function of our own.
PyCFunction pybind11_dispatcher() {
  static PyCFunction dispatcher = [] {
    py::cpp_function probe([] {});
    return reinterpret_cast<PyCFunctionObject*>(probe.ptr())->m_ml->ml_meth;
  }();
  return dispatcher;
}

// The record of a pybind11 function (its capsule carries no name to tell
// it from other capsules: the dispatcher does).
py::detail::function_record* record_of(PyObject* function) {
  if (!PyCFunction_Check(function)) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(function);
  if (self == nullptr || !PyCapsule_CheckExact(self)) return nullptr;
  const PyCFunction meth = reinterpret_cast<PyCFunctionObject*>(function)->m_ml->ml_meth;
  if (meth != pybind11_dispatcher() && meth != as_meth(&pybind11_entry)) return nullptr;
  auto capsule = py::reinterpret_borrow<py::capsule>(self);
  return capsule.get_pointer<py::detail::function_record>();
}

// One function or method; `cls` names its class when a method.
void finish_function(PyMethodDef* def, py::detail::function_record* rec, const std::string& cls,
                     bool self_apart = false) {
  if (has_entry(def)) return;
  Entry entry;
  entry.name = def->ml_name;
  entry.method = !cls.empty();
  entry.self_apart = self_apart;
  entry.cls = cls;
  if (rec != nullptr) {
    const char* doc = rec->doc;
    entry.params = std::string(heading_params(entry.name, doc));
    if (entry.params.empty()) entry.params = record_params(rec);
    set_documentation(def, entry.params, without_heading(entry.name, doc));
  } else {
    entry.params = std::string(heading_params(entry.name, def->ml_doc));
  }
  if (route(def, rec != nullptr)) entries()[def] = std::move(entry);
}

// The class's own line: its constructor's parameters after `self`, where
// the host reads a class's line (a pybind11 class's documentation slot;
// other classes are read through their __init__).
void set_class_line(PyTypeObject* type, const Entry& init) {
  if (init.params.size() < 2) return;
  std::string params = init.params;
  const size_t first = params.find_first_of(",)");
  if (params.compare(1, first - 1, "self") != 0 && params.compare(1, first - 1, "$self") != 0) return;
  params = "(" + (params[first] == ',' ? params.substr(first + 2) : ")");
  const char* short_name = std::strrchr(type->tp_name, '.');
  short_name = short_name ? short_name + 1 : type->tp_name;
  std::string text = std::string(short_name) + params + "\n--\n\n";
  if (type->tp_doc != nullptr) text += without_heading(short_name, type->tp_doc);
  auto* doc = static_cast<char*>(PyObject_Malloc(text.size() + 1));
  if (doc == nullptr) return;
  std::memcpy(doc, text.c_str(), text.size() + 1);
  PyObject_Free(const_cast<char*>(type->tp_doc));
  type->tp_doc = doc;
}

void finish_class(PyObject* cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  const char* short_name = std::strrchr(type->tp_name, '.');
  const std::string name = short_name ? short_name + 1 : type->tp_name;
  py::list items = py::reinterpret_steal<py::list>(PyDict_Items(type->tp_dict));
  for (py::handle item : items) {
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (PyInstanceMethod_Check(value)) {
      PyObject* function = PyInstanceMethod_GET_FUNCTION(value);
      if (auto* rec = record_of(function)) {
        PyMethodDef* def = rec->def;
        const bool fresh = !has_entry(def);
        finish_function(def, rec, name);
        if (fresh && rec->is_constructor && (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0) {
          auto it = entries().find(def);
          if (it != entries().end()) set_class_line(type, it->second);
        }
      }
    } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type)) {
      py::object function = py::reinterpret_borrow<py::object>(value).attr("__func__");
      if (auto* rec = record_of(function.ptr())) finish_function(rec->def, rec, "");
    } else if (PyObject_TypeCheck(value, &PyMethodDescr_Type)) {
      auto* descr = reinterpret_cast<PyMethodDescrObject*>(value);
      if (descr->d_common.d_type == type) finish_function(descr->d_method, nullptr, name, true);
    }
  }
}

// Whether `name` is `module_name` or names one of its submodules.
bool within(py::handle name, const std::string& module_name) {
  if (!PyUnicode_Check(name.ptr())) return false;
  const std::string text = to_utf8(name);
  return text == module_name || (text.size() > module_name.size() && text.starts_with(module_name) &&
                                 text[module_name.size()] == '.');
}

bool is_own(py::handle value, const std::string& module_name) {
  return within(py::getattr(value, "__module__", py::none()), module_name);
}

// The function a host wrapper holds (functools.lru_cache's and wraps'
// __wrapped__, kept in the wrapper's own dictionary), or nullptr.
PyObject* wrapped_by(PyObject* value) {
  if (PyCFunction_Check(value) || PyType_Check(value) || PyModule_Check(value)) return nullptr;
  PyObject** dict = _PyObject_GetDictPtr(value);
  if (dict == nullptr || *dict == nullptr) return nullptr;
  return PyDict_GetItemString(*dict, "__wrapped__");  // borrowed
}

}  // namespace

void apply_host_entry(py::module_& module) {
  const std::string module_name = to_utf8(module.attr("__name__"));
  py::list items = py::reinterpret_steal<py::list>(PyDict_Items(PyModule_GetDict(module.ptr())));
  for (py::handle item : items) {
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    // A wrapper of ours (a memo around a native function): the native
    // function it calls, which the host reaches through __wrapped__ too.
    for (int hops = 0; hops < 16; ++hops) {
      PyObject* inner = wrapped_by(value);
      if (inner == nullptr) break;
      value = inner;
    }
    if (PyCFunction_Check(value)) {
      if (auto* rec = record_of(value)) {
        finish_function(rec->def, rec, "");
      } else if (PyCFunction_GET_SELF(value) == module.ptr() || is_own(value, module_name)) {
        finish_function(reinterpret_cast<PyCFunctionObject*>(value)->m_ml, nullptr, "");
      }
      continue;
    }
    if (PyModule_Check(value)) {
      // A submodule of ours (its classes' methods are entries too).
      py::object name = py::getattr(value, "__name__", py::none());
      if (value != module.ptr() && within(name, module_name) && to_utf8(name) != module_name) {
        auto submodule = py::reinterpret_borrow<py::module_>(value);
        apply_host_entry(submodule);
      }
      continue;
    }
    PyObject* cls = PyType_Check(value) ? value : reinterpret_cast<PyObject*>(Py_TYPE(value));
    if (!is_own(cls, module_name)) continue;
    finish_class(cls);
  }
}

py::object with_host_entry(py::cpp_function function) {
  if (auto* rec = record_of(function.ptr())) finish_function(rec->def, rec, "");
  return function;
}

}  // namespace vexto

extern "C" int vexto_apply_host_entry(PyObject* module) {
  return vexto::run_c_module_init(module, [](PyObject* m) {
    vexto::init_core();  // the host's main thread noted, the exit gate in place
    auto handle = py::reinterpret_borrow<py::module_>(m);
    vexto::apply_host_entry(handle);
    return 0;
  });
}
