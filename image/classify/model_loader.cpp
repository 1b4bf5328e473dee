#include "image/classify/model_loader.h"

#include <string>
#include <string_view>

namespace py = pybind11;

namespace vexto::image {

namespace {

constexpr std::string_view kPackages[] = {"sklearn", "numpy", "scipy"};

// Packages whose classes read, create or write files, or run test helpers.
constexpr std::string_view kRefusedModules[] = {
    "numpy.distutils",       "numpy.f2py",       "numpy.testing",         "numpy.lib._datasource", "scipy.io",
    "scipy._lib._testutils", "sklearn.datasets", "sklearn.utils._testing"};

std::string_view root_of(std::string_view module) { return module.substr(0, module.find('.')); }

bool in_package(std::string_view module) {
  for (std::string_view p : kPackages)
    if (root_of(module) == p) return true;
  return false;
}

bool refused_module(std::string_view module) {
  for (std::string_view m : kRefusedModules)
    if (module == m || (module.size() > m.size() && module.substr(0, m.size()) == m && module[m.size()] == '.'))
      return true;
  return false;
}

// The functions that NumPy arrays, NumPy scalars, random states and old
// protocol objects are rebuilt with (protocols 0 to 2 write bytes as
// _codecs.encode of their text).
bool is_reconstructor(const py::handle& obj) {
  static const std::pair<const char*, const char*> kFunctions[] = {{"numpy.core.multiarray", "_reconstruct"},
                                                                   {"numpy.core.multiarray", "scalar"},
                                                                   {"numpy.core.numeric", "_frombuffer"},
                                                                   {"numpy.random._pickle", "__randomstate_ctor"},
                                                                   {"numpy.random._pickle", "__bit_generator_ctor"},
                                                                   {"numpy.random._pickle", "__generator_ctor"},
                                                                   {"copyreg", "_reconstructor"},
                                                                   {"copyreg", "__newobj__"},
                                                                   {"copyreg", "__newobj_ex__"},
                                                                   {"_codecs", "encode"}};
  for (const auto& [module, name] : kFunctions) {
    py::object m = py::module_::import(module);
    if (py::hasattr(m, name) && py::object(m.attr(name)).is(obj)) return true;
  }
  return false;
}

// A class of the admitted packages, by where it is defined (a dotted name
// can reach through a package to another module's objects).
bool is_admitted_class(const py::handle& obj) {
  if (!PyType_Check(obj.ptr())) return false;
  const std::string module = py::str(obj.attr("__module__"));
  if (!in_package(module) || refused_module(module)) return false;
  // memmap and DataSource say "numpy" but map or fetch files.
  py::module_ np = py::module_::import("numpy");
  if (PyObject_IsSubclass(obj.ptr(), np.attr("memmap").ptr()) == 1) return false;
  if (py::hasattr(np, "DataSource") && obj.is(py::object(np.attr("DataSource")))) return false;
  return true;
}

py::object find_class(py::object self, py::str module, py::str name) {
  const std::string module_text = module, name_text = name;
  auto refuse = [&]() -> py::object {
    PyErr_SetString(py::module_::import("pickle").attr("UnpicklingError").ptr(),
                    ("global '" + module_text + "." + name_text + "' is forbidden").c_str());
    throw py::error_already_set();
  };
  // Checked before the import, so no other module is even loaded.
  const std::string_view root = root_of(module_text);
  if (!in_package(module_text) && root != "copyreg" && root != "copy_reg" && module_text != "_codecs") return refuse();
  if (refused_module(module_text)) return refuse();
  py::object obj = py::module_::import("pickle").attr("Unpickler").attr("find_class")(self, module, name);
  if (is_reconstructor(obj) || is_admitted_class(obj)) return obj;
  return refuse();
}

}  // namespace

py::object restricted_unpickler_class() {
  py::module_ pickle = py::module_::import("pickle");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::dict body;
  body["__module__"] = "vexto_image";
  py::object cls = type("RestrictedUnpickler", py::make_tuple(pickle.attr("Unpickler")), body);
  cls.attr("find_class") =
      py::cpp_function(&find_class, py::is_method(cls), py::name("find_class"), py::arg("module"), py::arg("name"));
  return cls;
}

void load_pickled_objects(const py::object& path, size_t count,
                          const std::function<void(size_t, py::object)>& on_object) {
  py::object unpickler = restricted_unpickler_class();
  py::object file = py::module_::import("builtins").attr("open")(path, "rb");
  try {
    for (size_t i = 0; i < count; ++i) on_object(i, unpickler(file).attr("load")());
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
}

}  // namespace vexto::image
