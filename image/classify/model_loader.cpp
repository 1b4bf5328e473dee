#include "image/classify/model_loader.h"

#include <pybind11/numpy.h>

#include <string>
#include <string_view>

namespace py = pybind11;

namespace vexto::image {

namespace {

// Every global a model file may name: the probabilistic classifiers and
// feature scalers of scikit-learn, the helper types their pickles hold (tree
// structure, boosting losses and links, binning), NumPy arrays, dtypes,
// scalars and random states, and the reconstruction functions of copyreg
// (protocols 0 and 1 rebuild plain objects from builtins.object; protocols
// 0 to 2 write bytes as _codecs.encode of their text). Names are those of
// Python 3; a protocol 0-2 pickle's Python 2 names are mapped first, as the
// host's unpickler does.
constexpr std::pair<std::string_view, std::string_view> kAdmitted[] = {
    {"builtins", "object"},
    {"builtins", "bytes"},
    {"copyreg", "_reconstructor"},
    {"copyreg", "__newobj__"},
    {"copyreg", "__newobj_ex__"},
    {"_codecs", "encode"},
    {"numpy", "ndarray"},
    {"numpy", "dtype"},
    {"numpy.core.multiarray", "_reconstruct"},
    {"numpy.core.multiarray", "scalar"},
    {"numpy.core.numeric", "_frombuffer"},
    {"numpy.random._pickle", "__randomstate_ctor"},
    {"numpy.random._pickle", "__bit_generator_ctor"},
    {"sklearn.dummy", "DummyClassifier"},
    {"sklearn.tree._classes", "DecisionTreeClassifier"},
    {"sklearn.tree._classes", "DecisionTreeRegressor"},
    {"sklearn.tree._classes", "ExtraTreeClassifier"},
    {"sklearn.tree._classes", "ExtraTreeRegressor"},
    {"sklearn.tree._tree", "Tree"},
    {"sklearn.ensemble._forest", "RandomForestClassifier"},
    {"sklearn.ensemble._forest", "ExtraTreesClassifier"},
    {"sklearn.ensemble._bagging", "BaggingClassifier"},
    {"sklearn.ensemble._weight_boosting", "AdaBoostClassifier"},
    {"sklearn.ensemble._gb", "GradientBoostingClassifier"},
    {"sklearn.ensemble._gb_losses", "BinomialDeviance"},
    {"sklearn.ensemble._gb_losses", "MultinomialDeviance"},
    {"sklearn.ensemble._gb_losses", "ExponentialLoss"},
    {"sklearn.ensemble._hist_gradient_boosting.gradient_boosting", "HistGradientBoostingClassifier"},
    {"sklearn.ensemble._hist_gradient_boosting.binning", "_BinMapper"},
    {"sklearn.ensemble._hist_gradient_boosting.predictor", "TreePredictor"},
    {"sklearn._loss.loss", "HalfBinomialLoss"},
    {"sklearn._loss.loss", "HalfMultinomialLoss"},
    {"sklearn._loss._loss", "CyHalfBinomialLoss"},
    {"sklearn._loss._loss", "CyHalfMultinomialLoss"},
    {"sklearn._loss._loss", "__pyx_unpickle_CyHalfBinomialLoss"},
    {"sklearn._loss._loss", "__pyx_unpickle_CyHalfMultinomialLoss"},
    {"sklearn._loss.link", "Interval"},
    {"sklearn._loss.link", "LogitLink"},
    {"sklearn._loss.link", "MultinomialLogit"},
    {"sklearn.linear_model._logistic", "LogisticRegression"},
    {"sklearn.linear_model._stochastic_gradient", "SGDClassifier"},
    {"sklearn.linear_model._sgd_fast", "Log"},
    {"sklearn.linear_model._sgd_fast", "ModifiedHuber"},
    {"sklearn.preprocessing._data", "StandardScaler"},
    {"sklearn.preprocessing._data", "MinMaxScaler"},
    {"sklearn.preprocessing._data", "MaxAbsScaler"},
    {"sklearn.preprocessing._data", "RobustScaler"},
};

bool admitted(std::string_view module, std::string_view name) {
  for (const auto& [m, n] : kAdmitted)
    if (m == module && n == name) return true;
  return false;
}

[[noreturn]] void refuse(const std::string& message) {
  PyErr_SetString(py::module_::import("pickle").attr("UnpicklingError").ptr(), message.c_str());
  throw py::error_already_set();
}

py::object find_class(py::object self, py::str module, py::str name) {
  const std::string raw_module = module, raw_name = name;
  // Python 2 names of protocols 0 to 2 (copy_reg, __builtin__), mapped as
  // the host's unpickler maps them.
  if (py::int_(self.attr("proto")).cast<int>() < 3 && py::bool_(self.attr("fix_imports"))) {
    py::module_ compat = py::module_::import("_compat_pickle");
    py::tuple key = py::make_tuple(module, name);
    py::dict names = compat.attr("NAME_MAPPING"), imports = compat.attr("IMPORT_MAPPING");
    if (names.contains(key)) {
      py::tuple mapped = names[key];
      module = mapped[0], name = mapped[1];
    } else if (imports.contains(module)) {
      module = imports[module];
    }
  }
  const std::string module_text = module, name_text = name;
  // Checked before the import, so no other module is even loaded.
  if (!admitted(module_text, name_text)) refuse("global '" + raw_module + "." + raw_name + "' is forbidden");
  py::object obj = py::module_::import(module_text.c_str()).attr(name);
  py::list(self.attr("_globals")).append(obj);
  return obj;
}

// A dtype is consistent when NumPy's own constructors, given its parts,
// build the same type: same fields (no extra keys), offsets inside the item,
// same size and the same object flags. A state that disagrees would let an
// array read or write outside its memory, or take raw bytes as object
// pointers.
bool consistent_dtype(const py::handle& d) {
  py::module_ np = py::module_::import("numpy");
  try {
    py::object rebuilt;
    py::object fields = d.attr("fields"), subdtype = d.attr("subdtype");
    if (!fields.is_none()) {
      py::list names = d.attr("names"), formats, offsets, titles;
      for (py::handle n : names) {
        py::tuple field = py::dict(fields)[n];
        formats.append(field[0]);
        offsets.append(field[1]);
        titles.append(field.size() > 2 ? py::object(field[2]) : py::none());
      }
      py::dict spec;
      spec["names"] = names;
      spec["formats"] = formats;
      spec["offsets"] = offsets;
      spec["titles"] = titles;
      spec["itemsize"] = d.attr("itemsize");
      rebuilt = np.attr("dtype")(spec, py::arg("align") = d.attr("isalignedstruct"));
      if (!py::object(rebuilt.attr("fields")).equal(fields)) return false;
    } else if (!subdtype.is_none()) {
      rebuilt = np.attr("dtype")(subdtype);
    } else {
      rebuilt = np.attr("dtype")(d.attr("str"));
    }
    auto same = [&](const char* name) { return py::object(rebuilt.attr(name)).equal(d.attr(name)); };
    return rebuilt.equal(d) && same("itemsize") && same("flags");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return false;
  }
}

// A tree copies its state with sizes it trusts and follows child indices
// unchecked when it predicts: the node and value arrays must be what a
// fitted tree of this shape holds, every split must name a feature the tree
// has, and every child must lie after its parent inside the tree.
void check_tree_state(const py::object& tree, const py::object& state) {
  py::module_ np = py::module_::import("numpy");
  if (!py::isinstance<py::dict>(state)) refuse("tree state is not a dict");
  py::dict d = state;
  for (const char* key : {"max_depth", "node_count", "nodes", "values"})
    if (!d.contains(key)) refuse("tree state without its parts");
  py::object nodes = d["nodes"], values = d["values"];
  py::object node_dtype = py::module_::import("sklearn.tree._tree").attr("NODE_DTYPE");
  auto c_array = [&](const py::object& a, int ndim) {
    return py::isinstance(a, np.attr("ndarray")) && py::int_(a.attr("ndim")).cast<int>() == ndim &&
           py::bool_(a.attr("flags").attr("c_contiguous"));
  };
  if (!c_array(nodes, 1) || !py::object(nodes.attr("dtype")).equal(node_dtype)) refuse("tree nodes of another form");
  const long long capacity = py::int_(nodes.attr("shape")[py::int_(0)]).cast<long long>();
  py::tuple value_shape = py::make_tuple(capacity, tree.attr("n_outputs"), tree.attr("max_n_classes"));
  if (!c_array(values, 3) || !py::object(values.attr("dtype")).equal(np.attr("dtype")("float64")) ||
      !py::object(values.attr("shape")).equal(value_shape))
    refuse("tree values of another form");
  if (!py::isinstance<py::int_>(d["node_count"])) refuse("tree node count is no number");
  const long long count = d["node_count"].cast<long long>();
  const long long features = py::int_(tree.attr("n_features")).cast<long long>();
  if (count < 0 || count > capacity) refuse("tree node count beyond its nodes");
  auto field = [&](const char* name) {
    return py::array_t<long long, py::array::forcecast>(nodes[py::str(name)]);
  };
  auto left = field("left_child").unchecked<1>(), right = field("right_child").unchecked<1>();
  auto feature = field("feature").unchecked<1>();
  for (long long i = 0; i < count; ++i) {
    const bool leaf = left(i) == -1 && right(i) == -1;
    if (leaf) continue;
    if (left(i) <= i || left(i) >= count || right(i) <= i || right(i) >= count || feature(i) < 0 ||
        feature(i) >= features)
      refuse("tree nodes that point outside the tree");
  }
}

// BUILD, checked: never on a global the file named (it would change a
// class or function for the whole process); an array only while it is
// still the empty one _reconstruct made (setting the state of a filled
// array frees memory that views of it still use); a dtype is checked right
// after its state is set, before anything can use it.
void checked_build(py::object self) {
  py::list stack = self.attr("stack");
  if (py::len(stack) < 2) refuse("state without an object");
  py::object inst = stack[py::len(stack) - 2];
  for (py::handle g : py::list(self.attr("_globals")))
    if (g.is(inst)) refuse("the state of a global cannot be set");
  py::module_ np = py::module_::import("numpy");
  if (py::isinstance(inst, np.attr("ndarray")) &&
      (py::int_(inst.attr("size")).cast<long long>() != 0 || !inst.attr("base").is_none()))
    refuse("the state of a filled array cannot be set");
  if (std::string_view(Py_TYPE(inst.ptr())->tp_name) == "sklearn.tree._tree.Tree")
    check_tree_state(inst, stack[py::len(stack) - 1]);
  py::module_::import("pickle").attr("_Unpickler").attr("load_build")(self);
  if (py::isinstance(inst, np.attr("dtype")) && !consistent_dtype(inst)) refuse("inconsistent dtype state");
}

py::object make_unpickler_class() {
  py::module_ pickle = py::module_::import("pickle");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object base = pickle.attr("_Unpickler");
  py::dict dispatch = py::dict(base.attr("dispatch"));
  dispatch[py::int_(static_cast<unsigned char>('b'))] = py::cpp_function(&checked_build, py::name("load_build"));
  py::dict body;
  body["__module__"] = "vexto_image";
  body["dispatch"] = dispatch;
  py::object cls = type("RestrictedUnpickler", py::make_tuple(base), body);
  cls.attr("find_class") =
      py::cpp_function(&find_class, py::is_method(cls), py::name("find_class"), py::arg("module"), py::arg("name"));
  return cls;
}

}  // namespace

py::object restricted_unpickler_class() {
  static py::handle cls = make_unpickler_class().release();
  return py::reinterpret_borrow<py::object>(cls);
}

void load_pickled_objects(const py::object& path, size_t count,
                          const std::function<void(size_t, py::object)>& on_object) {
  py::object unpickler_class = restricted_unpickler_class();
  py::object file = py::module_::import("builtins").attr("open")(path, "rb");
  try {
    for (size_t i = 0; i < count; ++i) {
      py::object unpickler = unpickler_class(file);
      unpickler.attr("_globals") = py::list();
      on_object(i, unpickler.attr("load")());
    }
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
}

}  // namespace vexto::image
