// The model check: a classifier and scaler read from a model file, held
// against what their predict_proba and transform read. scikit-learn's
// compiled paths (tree walks, boosting stages) index with what the objects
// hold, so each such attribute is checked here, for the only input the
// classifiers give: one row of kInputs features, kClasses columns out.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

#include "image/classify/model_arrays.h"
#include "image/classify/model_loader.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

constexpr py::ssize_t kInputs = 15, kClasses = 7;
constexpr long long kMaxCount = std::numeric_limits<int32_t>::max();

py::object host_class(const char* module, const char* name) { return py::module_::import(module).attr(name); }

bool exactly(const py::handle& obj, const char* module, const char* name) {
  return py::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).is(host_class(module, name));
}

// An estimator's instance dict: exactly a dict of names, each one of the
// class's parameters, the fitted attributes listed, or the input
// description every estimator may hold. A name outside these could hide a
// method the predict path calls.
class Fitted {
 public:
  Fitted(const py::handle& obj, const char* module, const char* name, std::initializer_list<std::string_view> fitted)
      : name_(name) {
    if (!exactly(obj, module, name)) refuse_model(std::string("a model part of another class where ") + name + " is read");
    py::object d = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(obj.ptr(), nullptr));
    if (!d || !PyDict_CheckExact(d.ptr())) refuse_model(name_ + " without its attributes");
    dict_ = py::reinterpret_borrow<py::dict>(d);
    py::object cls = host_class(module, name);
    py::list params = py::hasattr(cls, "_get_param_names") ? py::list(cls.attr("_get_param_names")()) : py::list();
    for (auto item : dict_) {
      if (!PyUnicode_CheckExact(item.first.ptr())) refuse_model(name_ + " with an attribute that is no name");
      const std::string key = py::str(item.first);
      bool known = key == "n_features_in_" || key == "feature_names_in_" || params.contains(item.first);
      for (std::string_view f : fitted) known = known || f == key;
      if (!known) refuse_model(name_ + " with the unknown attribute '" + key + "'");
    }
  }

  bool has(const char* key) const { return dict_.contains(key); }

  // Writes into the instance dict (the estimator, not this view of it).
  void set(const char* key, const py::object& value) const { dict_[key] = value; }

  py::object operator[](const char* key) const {
    if (!has(key)) refuse_model(name_ + " without '" + key + "'");
    return dict_[key];
  }

  long long number(const char* key, long long low, long long high) const {
    return whole_number((*this)[key], low, high, (name_ + "." + key).c_str());
  }

  bool flag(const char* key) const {
    py::object v = (*this)[key];
    if (!is_flag(v)) refuse_model(name_ + "." + key + " is no flag");
    return v.ptr() == Py_True;
  }

  std::string text(const char* key, std::initializer_list<std::string_view> allowed) const {
    py::object v = (*this)[key];
    if (!PyUnicode_CheckExact(v.ptr())) refuse_model(name_ + "." + key + " is no text");
    const std::string t = py::str(v);
    for (std::string_view a : allowed)
      if (a == t) return t;
    refuse_model(name_ + "." + key + " of another value");
  }

  void array(const char* key, const py::dtype& dtype, const std::vector<py::ssize_t>& shape,
             Layout layout = Layout::kC) const {
    check_array((*this)[key], dtype, shape, (name_ + "." + key).c_str(), layout);
  }

  // The input description: kInputs features, their names (when fitted with
  // names) text.
  void inputs(bool required = true) const {
    if (required || has("n_features_in_")) number("n_features_in_", kInputs, kInputs);
    if (!has("feature_names_in_")) return;
    array("feature_names_in_", py::dtype("O"), {kInputs});
    for (py::handle n : (*this)["feature_names_in_"])
      if (!PyUnicode_CheckExact(n.ptr())) refuse_model(name_ + " with a feature name that is no text");
  }

  // kClasses numeric labels in increasing order, column i for label i.
  void classes(bool counted = true) const {
    py::object c = (*this)["classes_"];
    if (Py_TYPE(c.ptr()) != ndarray_type()) refuse_model(name_ + ".classes_ is no array");
    py::dtype dtype = py::array(c).dtype();
    if (std::string_view("iuf").find(dtype.kind()) == std::string_view::npos) refuse_model(name_ + " with labels of another type");
    array("classes_", dtype, {kClasses});
    auto labels = py::array_t<double, py::array::forcecast>(c).unchecked<1>();
    for (py::ssize_t i = 1; i < kClasses; ++i)
      if (!(labels(i - 1) < labels(i))) refuse_model(name_ + " with labels out of order");
    if (counted) number("n_classes_", kClasses, kClasses);
  }

 private:
  std::string name_;
  py::dict dict_;
};

// A fitted tree as its compiled walk reads it: kInputs features, one
// output of `classes` values per node, and a node table whose every index
// stays inside it.
void check_tree(const py::handle& tree, long long classes) {
  if (!exactly(tree, "sklearn.tree._tree", "Tree")) refuse_model("a tree of another class");
  whole_number(tree.attr("n_features"), kInputs, kInputs, "tree feature count");
  whole_number(tree.attr("n_outputs"), 1, 1, "tree output count");
  whole_number(tree.attr("max_n_classes"), classes, classes, "tree class count");
  py::array counts = tree.attr("n_classes");
  if (counts.size() != 1 || whole_number(counts.attr("item")(0), classes, classes, "tree class count") != classes)
    refuse_model("tree class counts of another form");
  const long long capacity = whole_number(tree.attr("capacity"), 0, kMaxCount, "tree capacity");
  const long long count = whole_number(tree.attr("node_count"), 1, capacity, "tree node count");
  // Views of the tree's own tables, node_count long.
  py::array nodes = tree.attr("__getstate__")()["nodes"];
  py::dtype node_dtype = host_class("sklearn.tree._tree", "NODE_DTYPE");
  if (!nodes.dtype().equal(node_dtype) || nodes.ndim() != 1 || nodes.shape(0) != count ||
      !(nodes.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_))
    refuse_model("tree nodes of another form");
  check_tree_nodes(nodes, count, kInputs);
}

// The trees of a forest or of boosting stages: every one its own object,
// as a fitted model's are, so a file holds each tree it makes the
// classification walk (one tree under many references would make the work
// of one classification grow with references, not with the file).
class DistinctTrees {
 public:
  void add(const py::handle& estimator, const py::handle& tree) {
    if (!seen_.insert(estimator.ptr()).second || !seen_.insert(tree.ptr()).second)
      refuse_model("a model whose trees are not distinct objects");
  }

 private:
  std::unordered_set<PyObject*> seen_;
};

// n_jobs as the estimators take it: none, or a whole number of threads
// other than 0 (negative: counted back from the processors). A model fitted
// with more threads than the host has processors (on a larger machine)
// still loads, bounded to them: a classification never starts more.
void bound_jobs(const Fitted& f) {
  if (!f.has("n_jobs") || f["n_jobs"].is_none()) return;
  py::object cpus = py::module_::import("os").attr("cpu_count")();
  const long long n = cpus.is_none() ? 1 : cpus.cast<long long>();
  const long long jobs = f.number("n_jobs", -kMaxCount, kMaxCount);
  if (jobs == 0) refuse_model("n_jobs of 0");
  if (jobs > n || jobs < -n) f.set("n_jobs", py::int_(jobs > 0 ? n : -n));
}

void check_tree_classifier(const py::handle& obj, const char* name) {
  Fitted f(obj, "sklearn.tree._classes", name, {"classes_", "max_features_", "n_classes_", "n_outputs_", "tree_"});
  f.inputs();
  f.classes();
  f.number("n_outputs_", 1, 1);
  check_tree(f["tree_"], kClasses);
}

void check_forest(const py::handle& obj, const char* name, const char* tree_name) {
  Fitted f(obj, "sklearn.ensemble._forest", name,
           {"_estimator", "base_estimator", "estimator", "classes_", "estimator_params", "estimators_", "n_classes_", "n_outputs_", "oob_score_",
            "oob_decision_function_"});
  f.inputs();
  f.classes();
  f.number("n_outputs_", 1, 1);
  const long long n = f.number("n_estimators", 1, kMaxCount);
  bound_jobs(f);
  if (!is_flag(f["verbose"])) f.number("verbose", 0, kMaxCount);
  py::object trees = f["estimators_"];
  if (!PyList_CheckExact(trees.ptr()) || static_cast<long long>(py::len(trees)) != n)
    refuse_model(std::string(name) + " whose trees are not its estimator count");
  DistinctTrees distinct;
  for (py::handle t : trees) {
    check_tree_classifier(t, tree_name);
    distinct.add(t, py::getattr(t, "tree_"));
  }
}

// The default initial model of gradient boosting, and a model of its own.
void check_dummy(const py::handle& obj) {
  Fitted f(obj, "sklearn.dummy", "DummyClassifier",
           {"_strategy", "class_prior_", "classes_", "n_classes_", "n_outputs_", "sparse_output_"});
  f.inputs(false);
  f.classes();
  f.number("n_outputs_", 1, 1);
  // Strategies whose answer does not draw from the random state.
  f.text("_strategy", {"prior", "most_frequent", "uniform"});
  f.array("class_prior_", py::dtype::of<double>(), {kClasses});
  py::object random_state = f["random_state"];
  if (!random_state.is_none() && !exactly(random_state, "numpy.random", "RandomState"))
    f.number("random_state", 0, std::numeric_limits<uint32_t>::max());
}

void check_boosting(const py::handle& obj) {
  Fitted f(obj, "sklearn.ensemble._gb", "GradientBoostingClassifier",
           {"_loss", "_n_classes", "_rng", "alpha", "classes_", "estimators_", "init_", "max_features_", "n_classes_",
            "n_estimators_", "train_score_", "oob_improvement_"});
  f.inputs();
  f.classes();
  // One regression tree per class in every stage, written into a row of
  // kClasses raw predictions.
  py::object loss = f["_loss"];
  Fitted l(loss, "sklearn.ensemble._gb_losses", "MultinomialDeviance", {"K"});
  l.number("K", kClasses, kClasses);
  py::object init = f["init_"];
  if (PyUnicode_CheckExact(init.ptr())) {
    if (std::string(py::str(init)) != "zero") refuse_model("boosting of another initial model");
  } else {
    check_dummy(init);
  }
  py::object rate = f["learning_rate"];
  if (!PyFloat_CheckExact(rate.ptr())) f.number("learning_rate", 0, kMaxCount);
  const long long stages = f.number("n_estimators_", 1, kMaxCount);
  f.array("estimators_", py::dtype("O"), {stages, kClasses});
  py::list trees = f["estimators_"].attr("ravel")().attr("tolist")();
  DistinctTrees distinct;
  for (py::handle t : trees) {
    Fitted r(t, "sklearn.tree._classes", "DecisionTreeRegressor",
             {"class_weight", "max_features_", "n_outputs_", "tree_"});
    r.inputs();
    r.number("n_outputs_", 1, 1);
    check_tree(r["tree_"], 1);
    distinct.add(t, r["tree_"]);
  }
}

// Logistic regression and stochastic gradient descent with a loss that
// gives probabilities: one row of weights and an intercept per class.
void check_linear(const py::handle& obj, bool logistic) {
  const Fitted f = logistic ? Fitted(obj, "sklearn.linear_model._logistic", "LogisticRegression",
                                     {"classes_", "coef_", "intercept_", "n_iter_"})
                            : Fitted(obj, "sklearn.linear_model._stochastic_gradient", "SGDClassifier",
                                     {"C", "_expanded_class_weight", "classes_", "coef_", "intercept_",
                                      "loss_function_", "n_iter_", "t_", "_standard_coef", "_standard_intercept",
                                      "_average_coef", "_average_intercept", "average_coef_", "average_intercept_"});
  f.inputs();
  f.classes(false);
  bound_jobs(f);
  if (logistic) {
    f.text("multi_class", {"auto", "ovr", "multinomial"});
    f.text("solver", {"lbfgs", "liblinear", "newton-cg", "newton-cholesky", "sag", "saga"});
  } else {
    f.text("loss", {"log_loss", "log", "modified_huber"});
  }
  f.array("coef_", py::dtype::of<double>(), {kClasses, kInputs}, Layout::kCOrF);
  f.array("intercept_", py::dtype::of<double>(), {kClasses});
}

void check_model(const py::object& model) {
  if (exactly(model, "sklearn.tree._classes", "DecisionTreeClassifier")) return check_tree_classifier(model, "DecisionTreeClassifier");
  if (exactly(model, "sklearn.tree._classes", "ExtraTreeClassifier")) return check_tree_classifier(model, "ExtraTreeClassifier");
  if (exactly(model, "sklearn.ensemble._forest", "RandomForestClassifier"))
    return check_forest(model, "RandomForestClassifier", "DecisionTreeClassifier");
  if (exactly(model, "sklearn.ensemble._forest", "ExtraTreesClassifier"))
    return check_forest(model, "ExtraTreesClassifier", "ExtraTreeClassifier");
  if (exactly(model, "sklearn.ensemble._gb", "GradientBoostingClassifier")) return check_boosting(model);
  if (exactly(model, "sklearn.linear_model._logistic", "LogisticRegression")) return check_linear(model, true);
  if (exactly(model, "sklearn.linear_model._stochastic_gradient", "SGDClassifier")) return check_linear(model, false);
  if (exactly(model, "sklearn.dummy", "DummyClassifier")) return check_dummy(model);
  refuse_model("the model file's first object is no admitted classifier");
}

void check_scaler(const py::object& scaler) {
  const py::dtype f8 = py::dtype::of<double>();
  constexpr const char* kModule = "sklearn.preprocessing._data";
  if (exactly(scaler, kModule, "StandardScaler")) {
    Fitted f(scaler, kModule, "StandardScaler", {"mean_", "n_samples_seen_", "scale_", "var_"});
    f.inputs();
    f.flag("copy");
    if (f.flag("with_mean")) f.array("mean_", f8, {kInputs});
    if (f.flag("with_std")) f.array("scale_", f8, {kInputs});
  } else if (exactly(scaler, kModule, "MinMaxScaler")) {
    Fitted f(scaler, kModule, "MinMaxScaler",
             {"data_max_", "data_min_", "data_range_", "min_", "n_samples_seen_", "scale_"});
    f.inputs();
    f.flag("copy");
    f.array("scale_", f8, {kInputs});
    f.array("min_", f8, {kInputs});
    if (f.flag("clip")) {
      py::object range = f["feature_range"];
      if (!(PyTuple_CheckExact(range.ptr()) || PyList_CheckExact(range.ptr())) || py::len(range) != 2)
        refuse_model("MinMaxScaler.feature_range of another form");
      for (py::handle end : range)
        if (!PyFloat_CheckExact(end.ptr())) whole_number(end, -kMaxCount, kMaxCount, "MinMaxScaler.feature_range");
    }
  } else if (exactly(scaler, kModule, "MaxAbsScaler")) {
    Fitted f(scaler, kModule, "MaxAbsScaler", {"max_abs_", "n_samples_seen_", "scale_"});
    f.inputs();
    f.flag("copy");
    f.array("scale_", f8, {kInputs});
  } else if (exactly(scaler, kModule, "RobustScaler")) {
    Fitted f(scaler, kModule, "RobustScaler", {"center_", "scale_"});
    f.inputs();
    f.flag("copy");
    if (f.flag("with_centering")) f.array("center_", f8, {kInputs});
    if (f.flag("with_scaling")) f.array("scale_", f8, {kInputs});
  } else {
    refuse_model("the model file's second object is no admitted scaler");
  }
}

}  // namespace

void check_camera_model(const py::object& model, const py::object& scaler) {
  check_model(model);
  check_scaler(scaler);
}

std::pair<py::object, py::object> load_camera_model(const py::object& path) {
  py::object objects[2];
  load_pickled_objects(path, 2, [&](size_t i, py::object obj) { objects[i] = std::move(obj); });
  check_camera_model(objects[0], objects[1]);
  return {objects[0], objects[1]};
}

}  // namespace vexto::image
