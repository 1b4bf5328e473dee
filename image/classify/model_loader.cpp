#include "image/classify/model_loader.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/host_failures.h"
#include "image/classify/model_arrays.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// What a global may be used for: its place decides which calls and states
// the file may make of it.
enum class Role {
  kPlainClass,     // an estimator, scaler or loss: made empty, its dict set by BUILD
  kNoArgCall,      // a compiled loss object, rebuilt by calling its class with nothing
  kObjectBase,     // builtins.object, only as _reconstructor's base
  kBytes,          // bytes(): the empty bytes of protocols 0 to 2
  kEncode,         // _codecs.encode(text, "latin1"): other bytes of protocols 0 to 2
  kReconstructor,  // copyreg._reconstructor(class, object, None)
  kNdarray,        // numpy.ndarray, only as _reconstruct's class
  kDtype,          // numpy.dtype(code, align, True)
  kReconstruct,    // _reconstruct(ndarray, (0,), b"b"): the empty array BUILD fills
  kScalar,         // scalar(dtype, bytes of one item)
  kFromBuffer,     // _frombuffer(buffer, dtype, shape, order) of protocol 5
  kRandomState,    // __randomstate_ctor("MT19937"[, __bit_generator_ctor])
  kBitGenerator,   // __bit_generator_ctor("MT19937")
  kTree,           // Tree(n_features, n_classes, 1)
};

// Every global a model file may name: the classifiers and scalers whose
// predict and transform paths the model check covers, the helper types
// their pickles hold, NumPy arrays, dtypes, scalars and random states, and
// copyreg's reconstructor (protocols 0 and 1 rebuild plain objects from
// builtins.object; protocols 0 to 2 write bytes as _codecs.encode of their
// text). Names are those of Python 3; a protocol 0-2 pickle's Python 2
// names are mapped first, as the host's unpickler does.
struct Admitted {
  std::string_view module, name;
  Role role;
};
constexpr Admitted kAdmitted[] = {
    {"builtins", "object", Role::kObjectBase},
    {"builtins", "bytes", Role::kBytes},
    {"copyreg", "_reconstructor", Role::kReconstructor},
    {"_codecs", "encode", Role::kEncode},
    {"numpy", "ndarray", Role::kNdarray},
    {"numpy", "dtype", Role::kDtype},
    {"numpy.core.multiarray", "_reconstruct", Role::kReconstruct},
    {"numpy.core.multiarray", "scalar", Role::kScalar},
    {"numpy.core.numeric", "_frombuffer", Role::kFromBuffer},
    {"numpy.random._pickle", "__randomstate_ctor", Role::kRandomState},
    {"numpy.random._pickle", "__bit_generator_ctor", Role::kBitGenerator},
    {"sklearn.dummy", "DummyClassifier", Role::kPlainClass},
    {"sklearn.tree._classes", "DecisionTreeClassifier", Role::kPlainClass},
    {"sklearn.tree._classes", "DecisionTreeRegressor", Role::kPlainClass},
    {"sklearn.tree._classes", "ExtraTreeClassifier", Role::kPlainClass},
    {"sklearn.tree._tree", "Tree", Role::kTree},
    {"sklearn.ensemble._forest", "RandomForestClassifier", Role::kPlainClass},
    {"sklearn.ensemble._forest", "ExtraTreesClassifier", Role::kPlainClass},
    {"sklearn.ensemble._gb", "GradientBoostingClassifier", Role::kPlainClass},
    {"sklearn.ensemble._gb_losses", "MultinomialDeviance", Role::kPlainClass},
    {"sklearn.linear_model._logistic", "LogisticRegression", Role::kPlainClass},
    {"sklearn.linear_model._stochastic_gradient", "SGDClassifier", Role::kPlainClass},
    {"sklearn.linear_model._sgd_fast", "Log", Role::kNoArgCall},
    {"sklearn.linear_model._sgd_fast", "ModifiedHuber", Role::kNoArgCall},
    {"sklearn.preprocessing._data", "StandardScaler", Role::kPlainClass},
    {"sklearn.preprocessing._data", "MinMaxScaler", Role::kPlainClass},
    {"sklearn.preprocessing._data", "MaxAbsScaler", Role::kPlainClass},
    {"sklearn.preprocessing._data", "RobustScaler", Role::kPlainClass},
};

const Admitted* admitted(std::string_view module, std::string_view name) {
  for (const Admitted& a : kAdmitted)
    if (a.module == module && a.name == name) return &a;
  return nullptr;
}

[[noreturn]] void refuse(const std::string& message) { refuse_model(message); }

py::object key_of(const py::handle& obj) {
  return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
}

// The role of a global the file named, or none for any other object.
std::optional<Role> role_of(const py::object& self, const py::handle& obj) {
  py::dict globals = self.attr("_globals");
  py::object key = key_of(obj);
  if (!globals.contains(key)) return std::nullopt;
  py::tuple entry = globals[key];
  if (!py::object(entry[0]).is(obj)) return std::nullopt;
  return static_cast<Role>(entry[1].cast<int>());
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
  const Admitted* entry = admitted(module_text, name_text);
  if (!entry) refuse("global '" + raw_module + "." + raw_name + "' is forbidden");
  py::object obj = py::module_::import(module_text.c_str()).attr(name);
  py::dict(self.attr("_globals"))[key_of(obj)] = py::make_tuple(obj, static_cast<int>(entry->role));
  return obj;
}

// --- Ledger: what the file made, how deep it nests, what it costs -------

// Objects nest in one another (containers, arrays, estimators, dtypes, an
// object with the state it was given) at most this deep. A fitted model
// nests 17 to 20 deep as counted here (boosting, its stage table, a
// regressor, its tree, the node table, its dtype, a field's dtype, each
// with its state); NumPy frees an object array's items by plain recursion,
// so chains of a few thousand arrays overflow the stack when freed.
constexpr int kMaxDepth = 48;

// Bytes charged besides an object's own size: a stack slot (with the
// list's growth), an entry of the ledger below.
constexpr long long kSlot = 16, kEntry = 96;
constexpr long long kCostCap = 1LL << 50;

long long add_cost(long long a, long long b) { return a > kCostCap - b ? kCostCap : a + b; }

struct Made {
  long long cost = 0;   // bytes charged for it and for everything it holds
  int depth = 1;        // levels of objects it holds, itself included
  bool placed = false;  // held by another object the file made
  bool built = false;   // its state was set
};

// The memory a load may still take and every object the file made other
// than plain scalars (held here, so no address is reused during the load).
struct Ledger {
  long long budget = 0;
  std::unordered_map<PyObject*, Made> made;
  ~Ledger() {
    auto held = std::move(made);
    for (auto& entry : held) Py_DECREF(entry.first);
  }
};

// The memory the file may make its objects take: 64 times its size, and
// a megabyte for the smallest.
long long initial_budget(long long size) { return 64 * size + (1 << 20); }

py::capsule new_ledger(long long size) {
  auto* ledger = new Ledger;
  ledger->budget = initial_budget(size);
  return py::capsule(ledger, [](void* p) { delete static_cast<Ledger*>(p); });
}

Ledger& ledger_of(const py::handle& owner) {
  return *py::capsule(owner.attr("_ledger")).get_pointer<Ledger>();
}

void charge(Ledger& ledger, long long bytes) {
  if (bytes < 0 || bytes > ledger.budget) refuse("the model file asks for more memory than its size allows");
  ledger.budget -= bytes;
}

void charge(const py::object& self, long long bytes) { charge(ledger_of(self), bytes); }

// An object's own memory, as sys.getsizeof counts it.
long long size_of(const py::handle& obj) {
  py::object n = py::reinterpret_steal<py::object>(PyObject_CallMethod(obj.ptr(), "__sizeof__", nullptr));
  if (!n) throw py::error_already_set();
  return n.cast<long long>() + (PyObject_IS_GC(obj.ptr()) ? 16 : 0);
}

Made* made_of(Ledger& ledger, PyObject* obj) {
  auto it = ledger.made.find(obj);
  return it == ledger.made.end() ? nullptr : &it->second;
}

// Records an object the file made, charging `own` bytes for it.
Made& record(Ledger& ledger, PyObject* obj, long long own) {
  auto [it, fresh] = ledger.made.try_emplace(obj);
  if (fresh) {
    Py_INCREF(obj);
    own += kEntry;
  }
  charge(ledger, own);
  it->second.cost = add_cost(it->second.cost, own);
  return it->second;
}

// `part` becomes held by `into`: its nesting and cost pass on to `into`,
// and a part that another object holds already is charged its whole cost
// again, as a copy of it would be (a file cannot make thousands of
// estimators, or a load's work, out of one object and many references).
void place(Ledger& ledger, Made& into, PyObject* part) {
  Made* m = made_of(ledger, part);
  if (!m) return;
  if (m == &into) refuse("an object that holds itself");
  if (m->placed) charge(ledger, m->cost);
  m->placed = true;
  into.cost = add_cost(into.cost, m->cost);
  into.depth = std::max(into.depth, m->depth + 1);
  if (into.depth > kMaxDepth) refuse("objects nested deeper than a model's");
}

// The parts a container holds: items, or keys and values.
template <class F>
void for_each_part(const py::handle& container, F&& f) {
  PyObject* c = container.ptr();
  if (PyDict_Check(c)) {
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(c, &at, &key, &value)) {
      f(key);
      f(value);
    }
  } else if (PyTuple_Check(c) || PyList_Check(c)) {
    py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(c, ""));
    if (!items) throw py::error_already_set();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) f(PySequence_Fast_GET_ITEM(items.ptr(), i));
  } else {
    for (py::handle item : container) f(item.ptr());
  }
}

// The bytes a counted opcode may still read: those left in the current
// frame, else those left in the file.
long long bytes_left(const py::object& self) {
  py::object frame = self.attr("_unframer").attr("current_frame");
  if (!frame.is_none()) {
    const long long at = frame.attr("tell")().cast<long long>();
    const long long end = frame.attr("seek")(0, 2).cast<long long>();
    frame.attr("seek")(at);
    if (end > at) return end - at;
  }
  return self.attr("_size").cast<long long>() - self.attr("_source").attr("tell")().cast<long long>();
}

enum class Counted { kFrame, kBytes, kByteArray, kUnicode, kString, kLong };
struct CountedOpcode {
  unsigned char code;
  int width;  // bytes of the little-endian count
  bool is_signed;
  Counted kind;
};
constexpr CountedOpcode kCounted[] = {
    {0x95, 8, false, Counted::kFrame},       // FRAME
    {'B', 4, false, Counted::kBytes},        // BINBYTES
    {'C', 1, false, Counted::kBytes},        // SHORT_BINBYTES
    {0x8e, 8, false, Counted::kBytes},       // BINBYTES8
    {0x96, 8, false, Counted::kByteArray},   // BYTEARRAY8
    {'X', 4, false, Counted::kUnicode},      // BINUNICODE
    {0x8c, 1, false, Counted::kUnicode},     // SHORT_BINUNICODE
    {0x8d, 8, false, Counted::kUnicode},     // BINUNICODE8
    {'T', 4, true, Counted::kString},        // BINSTRING
    {'U', 1, false, Counted::kString},       // SHORT_BINSTRING
    {0x8a, 1, false, Counted::kLong},        // LONG1
    {0x8b, 4, true, Counted::kLong},         // LONG4
};

// A counted opcode, as the host's unpickler reads it, except that a count
// larger than the bytes left is a truncated file, refused before anything
// of that size is allocated.
void load_counted(const py::object& self, const CountedOpcode& op) {
  py::bytes head = self.attr("read")(op.width);
  const std::string h = head;
  if (static_cast<int>(h.size()) != op.width) refuse("pickle data was truncated");
  uint64_t raw = 0;
  for (int i = op.width - 1; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(h[i]);
  long long n;
  if (op.is_signed) {
    n = static_cast<int32_t>(static_cast<uint32_t>(raw));
    if (n < 0) refuse("pickle has negative byte count");
  } else {
    if (raw > static_cast<uint64_t>(std::numeric_limits<long long>::max())) refuse("pickle data was truncated");
    n = static_cast<long long>(raw);
  }
  if (n > bytes_left(self)) refuse("pickle data was truncated");
  // The bytes read, the object made of them and its stack slot.
  charge(self, n + 64 + kSlot);
  if (op.kind == Counted::kFrame) {
    self.attr("_unframer").attr("load_frame")(n);
    return;
  }
  py::object data;
  if (op.kind == Counted::kByteArray) {
    data = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, n));
    if (!data) throw py::error_already_set();
    if (self.attr("readinto")(data).cast<long long>() != n) refuse("pickle data was truncated");
    self.attr("append")(data);
    return;
  }
  data = self.attr("read")(n);
  if (!PyBytes_Check(data.ptr()) || PyBytes_GET_SIZE(data.ptr()) != n) refuse("pickle data was truncated");
  py::object value;
  switch (op.kind) {
    case Counted::kBytes:
      value = data;
      break;
    case Counted::kUnicode:
      value = py::reinterpret_steal<py::object>(
          PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), n, "surrogatepass"));
      if (!value) throw py::error_already_set();
      break;
    case Counted::kString:
      value = self.attr("_decode_string")(data);
      break;
    default:
      value = py::module_::import("builtins").attr("int").attr("from_bytes")(data, "little", py::arg("signed") = true);
  }
  self.attr("append")(value);
}

// --- Memo: how many entries hold each object -------------------------------

// The memo of one unpickler, a dict that counts per object the entries
// holding it, so BUILD can tell the memo's references from any other.
// Each entry is charged: what the two tables grow by (twice, for the old
// table and the new one while they grow) and its key objects.
void memo_setitem(py::object memo, py::object key, py::object value) {
  py::dict refs = memo.attr("refs");
  const long long before = size_of(memo) + size_of(refs);
  auto count = [&](const py::handle& obj, long long delta) {
    py::object k = key_of(obj);
    const long long n = (refs.contains(k) ? refs[k].cast<long long>() : 0) + delta;
    if (n == 0) {
      PyDict_DelItem(refs.ptr(), k.ptr());
    } else {
      refs[k] = n;
    }
  };
  PyObject* old = PyDict_GetItemWithError(memo.ptr(), key.ptr());
  if (!old && PyErr_Occurred()) throw py::error_already_set();
  if (old) count(old, -1);
  if (PyDict_SetItem(memo.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  count(value, 1);
  charge(ledger_of(memo), 2 * (size_of(memo) + size_of(refs) - before) + 96);
}

py::object memo_class() {
  static py::handle cls = [] {
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::dict body;
    body["__module__"] = "vexto_image";
    py::object made = type("MemoTable", py::make_tuple(py::reinterpret_borrow<py::object>(
                                                         reinterpret_cast<PyObject*>(&PyDict_Type))),
                           body);
    made.attr("__setitem__") = py::cpp_function(&memo_setitem, py::is_method(made), py::name("__setitem__"));
    return made.release();
  }();
  return py::reinterpret_borrow<py::object>(cls);
}

long long memo_refs(const py::object& self, PyObject* obj) {
  py::dict refs = self.attr("memo").attr("refs");
  py::object k = key_of(obj);
  return refs.contains(k) ? refs[k].cast<long long>() : 0;
}

// --- Calls: each admitted callable with the arguments its pickles give -----

long long product(const py::tuple& shape, long long limit) {
  long long n = 1;
  for (py::handle d : shape) {
    const long long k = whole_number(d, 0, limit, "array dimension");
    if (k != 0 && n > limit / k) refuse("array too large for the file");
    n *= k;
  }
  return n;
}

bool is_tuple_of(const py::handle& args, size_t n) {
  return PyTuple_CheckExact(args.ptr()) && static_cast<size_t>(PyTuple_GET_SIZE(args.ptr())) == n;
}

// A dtype code of the form NumPy's own pickles give ("f8", "V56", "O8"):
// never a comma list or a subarray shape, which NumPy would parse.
bool plain_code(const py::handle& code) {
  if (!PyUnicode_CheckExact(code.ptr())) return false;
  const std::string text = py::str(code);
  if (text.empty() || text.size() > 12) return false;
  const unsigned char first = text[0];
  if (!std::isalpha(first) && first != '?') return false;
  for (size_t i = 1; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool plain_dtype(const py::handle& d) {
  return py::isinstance<py::dtype>(d) && d.attr("fields").is_none() && d.attr("subdtype").is_none() &&
         !py::bool_(d.attr("hasobject"));
}

void check_call(const py::object& self, const py::handle& func, const py::handle& args, bool newobj) {
  if (!PyTuple_CheckExact(args.ptr())) refuse("call arguments that are no tuple");
  py::tuple a = py::reinterpret_borrow<py::tuple>(args);
  const std::optional<Role> role = role_of(self, func);
  if (!role) refuse("call of an object that is no admitted global");
  if (newobj) {
    if (*role != Role::kPlainClass || a.size() != 0) refuse("call refused");
    return;
  }
  const long long size = self.attr("_size").cast<long long>();
  switch (*role) {
    case Role::kBytes:
    case Role::kNoArgCall:
      if (a.size() == 0) return;
      break;
    case Role::kEncode:
      if (a.size() == 2 && PyUnicode_CheckExact(a[0].ptr()) && PyUnicode_CheckExact(a[1].ptr())) {
        const std::string codec = py::str(a[1]);
        if (codec == "latin1" || codec == "latin-1") {
          charge(self, PyUnicode_GET_LENGTH(a[0].ptr()));
          return;
        }
      }
      break;
    case Role::kReconstructor:
      if (a.size() == 3 && role_of(self, a[0]) == Role::kPlainClass && role_of(self, a[1]) == Role::kObjectBase &&
          a[2].is_none())
        return;
      break;
    case Role::kDtype:
      if (a.size() == 3 && plain_code(a[0]) && is_flag(a[1]) && a[2].ptr() == Py_True) return;
      break;
    case Role::kReconstruct:
      if (a.size() == 3 && role_of(self, a[0]) == Role::kNdarray && is_tuple_of(a[1], 1) &&
          PyLong_CheckExact(PyTuple_GET_ITEM(a[1].ptr(), 0)) && PyLong_AsLong(PyTuple_GET_ITEM(a[1].ptr(), 0)) == 0 &&
          PyBytes_CheckExact(a[2].ptr()) && std::string(py::bytes(a[2])) == "b")
        return;
      break;
    case Role::kScalar:
      if (a.size() == 2 && plain_dtype(a[0]) && PyBytes_CheckExact(a[1].ptr())) {
        const std::string kind = py::str(a[0].attr("kind"));
        const long long itemsize = a[0].attr("itemsize").cast<long long>();
        if (kind.size() == 1 && std::string_view("biufcUS").find(kind[0]) != std::string_view::npos &&
            PyBytes_GET_SIZE(a[1].ptr()) == itemsize) {
          charge(self, itemsize);
          return;
        }
      }
      break;
    case Role::kFromBuffer:
      if (a.size() == 4 && (PyBytes_CheckExact(a[0].ptr()) || PyByteArray_CheckExact(a[0].ptr())) &&
          py::isinstance<py::dtype>(a[1]) && !py::bool_(a[1].attr("hasobject")) && PyTuple_CheckExact(a[2].ptr()) &&
          PyUnicode_CheckExact(a[3].ptr())) {
        const std::string order = py::str(a[3]);
        const long long items = product(py::reinterpret_borrow<py::tuple>(a[2]), size);
        const long long itemsize = a[1].attr("itemsize").cast<long long>();
        const long long length = PyObject_Length(a[0].ptr());
        if ((order == "C" || order == "F") && itemsize > 0 && items <= length / itemsize &&
            items * itemsize == length)
          return;
      }
      break;
    case Role::kRandomState:
      if ((a.size() == 1 || (a.size() == 2 && role_of(self, a[1]) == Role::kBitGenerator)) &&
          PyUnicode_CheckExact(a[0].ptr()) && std::string(py::str(a[0])) == "MT19937") {
        charge(self, 16 << 10);
        return;
      }
      break;
    case Role::kBitGenerator:
      if (a.size() == 1 && PyUnicode_CheckExact(a[0].ptr()) && std::string(py::str(a[0])) == "MT19937") {
        charge(self, 16 << 10);
        return;
      }
      break;
    case Role::kTree:
      // One output: the tree allocates its class counts per output.
      if (a.size() == 3 && PyLong_CheckExact(a[0].ptr()) && PyLong_CheckExact(a[2].ptr()) &&
          py::object(a[2]).equal(py::int_(1))) {
        whole_number(a[0], 1, std::numeric_limits<int32_t>::max(), "tree feature count");
        check_array(a[1], py::dtype::of<py::ssize_t>(), {1}, "tree class counts");
        whole_number(py::reinterpret_borrow<py::array>(a[1]).attr("item")(0), 1, std::numeric_limits<int32_t>::max(),
                     "tree class count");
        charge(self, 1 << 10);
        return;
      }
      break;
    default:
      break;
  }
  refuse("call of '" + std::string(py::str(func.attr("__qualname__"))) + "' with these arguments refused");
}

// A call, checked, then made: its arguments pass to it (a shared one
// charged again), and what it makes is recorded unless it is bytes or a
// scalar, which hold nothing.
void checked_call(py::object self, bool newobj) {
  py::list stack = self.attr("stack");
  const py::ssize_t n = py::len(stack);
  if (n < 2) refuse("call without its arguments");
  py::object args = stack[n - 1];
  check_call(self, stack[n - 2], args, newobj);
  Ledger& ledger = ledger_of(self);
  Made arguments;
  place(ledger, arguments, args.ptr());
  py::module_::import("pickle").attr("_Unpickler").attr(newobj ? "load_newobj" : "load_reduce")(self);
  PyObject* made = PyList_GET_ITEM(stack.ptr(), py::len(stack) - 1);
  if (PyBytes_CheckExact(made) || PyObject_IsInstance(made, py::module_::import("numpy").attr("generic").ptr()) == 1) {
    charge(ledger, kSlot);
  } else {
    record(ledger, made, 128 + kSlot);
  }
}

void checked_reduce(py::object self) { checked_call(std::move(self), false); }

void checked_newobj(py::object self) { checked_call(std::move(self), true); }

void refused_opcode(py::object) { refuse("opcode refused"); }

// --- States: set once, where the file makes the object --------------------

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
    if (!is_ordinary_failure(e)) throw;
    return false;
  }
}

// A dtype's state, before NumPy reads it: NumPy's __setstate__ trusts its
// argument (a wrong arity, byte order or field table corrupts memory or
// fails without an exception), so it only ever gets a state NumPy itself
// writes. The state must have the form NumPy gives the dtypes a model holds,
// (3, byte order, None, names, fields, itemsize, alignment, flags), and be
// exactly the state of the dtype NumPy's constructors build from its parts:
// the plain type in that byte order, or fields of plain types (no objects,
// no nested fields, as in a tree's node table) at their offsets.
void check_dtype_state(const py::handle& inst, const py::handle& state) {
  if (!PyTuple_CheckExact(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 8) refuse("dtype state of another form");
  auto s = py::reinterpret_borrow<py::tuple>(state);
  auto small_int = [](const py::handle& h, long long lo, long long hi) {
    if (!PyLong_CheckExact(h.ptr())) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    return overflow == 0 && v >= lo && v <= hi;
  };
  constexpr long long kMaxItem = 1 << 16;
  if (!small_int(s[0], 3, 3) || !small_int(s[5], -1, kMaxItem) || !small_int(s[6], -1, 64) ||
      !small_int(s[7], 0, 0xFFFF) || !s[2].is_none()) {
    refuse("dtype state of another form");
  }
  const py::handle order = s[1], names = s[3], fields = s[4];
  if (!PyUnicode_CheckExact(order.ptr()) || PyUnicode_GetLength(order.ptr()) != 1) refuse("dtype byte order");
  const Py_UCS4 mark = PyUnicode_ReadChar(order.ptr(), 0);
  if (mark != '<' && mark != '>' && mark != '|') refuse("dtype byte order");
  py::module_ np = py::module_::import("numpy");
  py::object candidate;
  try {
    if (names.is_none()) {
      if (!fields.is_none()) refuse("dtype fields without names");
      candidate = np.attr("dtype")(inst);
      if (mark != '|') candidate = candidate.attr("newbyteorder")(order);
    } else {
      if (!PyTuple_CheckExact(names.ptr()) || !PyDict_CheckExact(fields.ptr()) ||
          PyTuple_GET_SIZE(names.ptr()) != PyDict_GET_SIZE(fields.ptr()) || PyTuple_GET_SIZE(names.ptr()) > 64 ||
          !small_int(s[5], 1, kMaxItem)) {
        refuse("dtype fields of another form");
      }
      py::list formats, offsets;
      for (py::handle name : names) {
        PyObject* field = PyUnicode_CheckExact(name.ptr()) ? PyDict_GetItem(fields.ptr(), name.ptr()) : nullptr;
        if (field == nullptr || !PyTuple_CheckExact(field) || PyTuple_GET_SIZE(field) != 2 ||
            !plain_dtype(PyTuple_GET_ITEM(field, 0)) ||
            !small_int(PyTuple_GET_ITEM(field, 1), 0, kMaxItem)) {
          refuse("dtype field of another form");
        }
        formats.append(PyTuple_GET_ITEM(field, 0));
        offsets.append(PyTuple_GET_ITEM(field, 1));
      }
      py::dict spec;
      spec["names"] = py::reinterpret_steal<py::list>(PySequence_List(names.ptr()));
      spec["formats"] = formats;
      spec["offsets"] = offsets;
      spec["itemsize"] = s[5];
      candidate = np.attr("dtype")(spec);
    }
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    refuse("dtype state NumPy does not build");
  }
  if (!py::object(candidate.attr("__reduce__")()[py::int_(2)]).equal(state)) refuse("inconsistent dtype state");
}

// An array's state: shape, dtype and exactly the bytes (or, for objects,
// the items) of that shape. Only the empty array _reconstruct made takes
// one.
void check_array_state(const py::object& self, const py::handle& inst, const py::handle& state) {
  auto array = py::reinterpret_borrow<py::array>(inst);
  if (array.size() != 0 || py::detail::array_proxy(inst.ptr())->base != nullptr) refuse("the state of a filled array cannot be set");
  if (!PyTuple_CheckExact(state.ptr())) refuse("array state is no tuple");
  py::tuple s = py::reinterpret_borrow<py::tuple>(state);
  size_t at = 0;
  if (s.size() == 5) {
    whole_number(s[0], 1, 1, "array state version");
    at = 1;
  } else if (s.size() != 4) {
    refuse("array state of another form");
  }
  py::handle shape = s[at], dtype = s[at + 1], fortran = s[at + 2], raw = s[at + 3];
  if (!PyTuple_CheckExact(shape.ptr()) || !py::isinstance<py::dtype>(dtype) || !is_flag(fortran))
    refuse("array state of another form");
  const long long size = self.attr("_size").cast<long long>();
  const long long items = product(py::reinterpret_borrow<py::tuple>(shape), size);
  const long long itemsize = dtype.attr("itemsize").cast<long long>();
  if (py::bool_(dtype.attr("hasobject"))) {
    // Objects only as the admitted models hold them: names of features and
    // labels, estimators of a stage table; never an array, a container or
    // anything else that could chain arrays into arrays.
    if (!dtype.attr("fields").is_none() || py::str(dtype.attr("kind")).cast<std::string>() != "O")
      refuse("object array of another type");
    if (!PyList_CheckExact(raw.ptr()) || PyList_GET_SIZE(raw.ptr()) != items) refuse("array items of another count");
    for (py::handle item : py::reinterpret_borrow<py::list>(raw)) {
      if (!PyUnicode_CheckExact(item.ptr()) &&
          role_of(self, py::handle(reinterpret_cast<PyObject*>(Py_TYPE(item.ptr())))) != Role::kPlainClass)
        refuse(std::string("object array holding a '") + Py_TYPE(item.ptr())->tp_name + "'");
    }
    charge(self, items * 8);
  } else {
    if (!PyBytes_CheckExact(raw.ptr()) || itemsize <= 0 || items > PyBytes_GET_SIZE(raw.ptr()) / itemsize ||
        items * itemsize != PyBytes_GET_SIZE(raw.ptr()))
      refuse("array data of another size");
    charge(self, items * itemsize);
  }
}

// A tree copies its state with sizes it trusts and follows child indices
// unchecked when it predicts: the node and value arrays must be what a
// fitted tree of this shape holds, every split must name a feature the tree
// has, and every child must lie after its parent inside the tree.
void check_tree_state(const py::object& self, const py::handle& tree, const py::handle& state) {
  if (!PyDict_CheckExact(state.ptr())) refuse("tree state is not a dict");
  py::dict d = py::reinterpret_borrow<py::dict>(state);
  if (d.size() != 4) refuse("tree state of another form");
  for (const char* key : {"max_depth", "node_count", "nodes", "values"})
    if (!d.contains(key)) refuse("tree state without its parts");
  py::object nodes = d["nodes"], values = d["values"];
  if (Py_TYPE(nodes.ptr()) != ndarray_type() || py::array(nodes).ndim() != 1) refuse("tree nodes of another form");
  const py::ssize_t capacity = py::array(nodes).shape(0);
  py::dtype node_dtype = py::module_::import("sklearn.tree._tree").attr("NODE_DTYPE");
  check_array(nodes, node_dtype, {capacity}, "tree nodes");
  check_array(values, py::dtype::of<double>(),
              {capacity, tree.attr("n_outputs").cast<py::ssize_t>(), tree.attr("max_n_classes").cast<py::ssize_t>()},
              "tree values");
  const long long count = whole_number(d["node_count"], 1, capacity, "tree node count");
  whole_number(d["max_depth"], 0, capacity, "tree depth");
  check_tree_nodes(py::array(nodes), count, tree.attr("n_features").cast<long long>());
  charge(self, py::array(nodes).nbytes() + py::array(values).nbytes());
}

// A random state as NumPy pickles it: the Mersenne Twister's 624 words and
// a position inside them.
void check_random_state(const py::handle& state) {
  auto dict_with = [](const py::handle& h, std::initializer_list<const char*> keys) {
    if (!PyDict_CheckExact(h.ptr()) || py::len(h) != keys.size()) refuse("random state of another form");
    for (const char* k : keys)
      if (!py::dict(py::reinterpret_borrow<py::dict>(h)).contains(k)) refuse("random state of another form");
    return py::reinterpret_borrow<py::dict>(h);
  };
  py::dict d = dict_with(state, {"bit_generator", "state", "has_gauss", "gauss"});
  if (!PyUnicode_CheckExact(py::object(d["bit_generator"]).ptr()) || std::string(py::str(d["bit_generator"])) != "MT19937")
    refuse("random state of another generator");
  py::dict inner = dict_with(d["state"], {"key", "pos"});
  check_array(inner["key"], py::dtype::of<uint32_t>(), {624}, "random state key");
  whole_number(inner["pos"], 0, 624, "random state position");
  whole_number(d["has_gauss"], 0, 1, "random state flag");
  if (!PyFloat_CheckExact(py::object(d["gauss"]).ptr())) refuse("random state of another form");
}

// BUILD, checked: only on an object a call of the file made and nothing
// else holds yet (the stack's one reference, the memo's and the ledger's),
// once; never on a global
// the file named (it would change a class or function for the whole
// process). Each kind's state is checked before it is set.
void checked_build(py::object self) {
  py::list stack = self.attr("stack");
  const py::ssize_t n = py::len(stack);
  if (n < 2) refuse("state without an object");
  PyObject* inst = PyList_GET_ITEM(stack.ptr(), n - 2);
  py::handle state = PyList_GET_ITEM(stack.ptr(), n - 1);
  py::handle obj(inst);
  if (role_of(self, obj)) refuse("the state of a global cannot be set");
  Ledger& ledger = ledger_of(self);
  Made* made = made_of(ledger, inst);
  if (!made) refuse(std::string("the state of a '") + Py_TYPE(inst)->tp_name + "' cannot be set");
  if (made->built) refuse("the state of an object is set once");
  // Held by the stack, the memo and the ledger alone.
  if (made->placed || Py_REFCNT(inst) != 2 + memo_refs(self, inst))
    refuse("the state of an object in use cannot be set");
  const bool is_dtype = py::isinstance<py::dtype>(obj);
  if (Py_TYPE(inst) == ndarray_type()) {
    check_array_state(self, obj, state);
  } else if (is_dtype) {
    check_dtype_state(obj, state);
  } else if (std::string_view(Py_TYPE(inst)->tp_name) == "sklearn.tree._tree.Tree" &&
             role_of(self, py::handle(reinterpret_cast<PyObject*>(Py_TYPE(inst)))) == Role::kTree) {
    check_tree_state(self, obj, state);
  } else if (py::handle(reinterpret_cast<PyObject*>(Py_TYPE(inst)))
                 .is(py::module_::import("numpy.random").attr("RandomState"))) {
    check_random_state(state);
  } else if (role_of(self, py::handle(reinterpret_cast<PyObject*>(Py_TYPE(inst)))) == Role::kPlainClass) {
    if (!PyDict_CheckExact(state.ptr())) refuse("object state is not a dict");
    for (auto item : py::reinterpret_borrow<py::dict>(state))
      if (!PyUnicode_CheckExact(item.first.ptr())) refuse("object state with a key that is no name");
    charge(self, 128 * static_cast<long long>(py::len(state)));
  } else {
    refuse(std::string("the state of a '") + Py_TYPE(inst)->tp_name + "' cannot be set");
  }
  place(ledger, *made, state.ptr());
  made->built = true;
  py::module_::import("pickle").attr("_Unpickler").attr("load_build")(self);
  if (is_dtype && !consistent_dtype(obj)) refuse("inconsistent dtype state");
}

// The size of what `file` reads from: a regular file's size on disk, else
// the end a seekable stream reports; a stream of unknown size has none.
long long source_size(const py::object& file) {
  try {
    py::object fileno = file.attr("fileno")();
    py::object st = py::module_::import("os").attr("fstat")(fileno);
    if (py::bool_(py::module_::import("stat").attr("S_ISREG")(st.attr("st_mode"))))
      return st.attr("st_size").cast<long long>();
    return 0;
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
  }
  if (!py::bool_(file.attr("seekable")())) return 0;
  py::object at = file.attr("tell")();
  const long long end = file.attr("seek")(0, 2).cast<long long>();
  file.attr("seek")(at);
  return end;
}

// --- Opcodes that make objects: each one charged, containers recorded ----

// What a plain opcode pushes, for its charge: a stack slot (a reference
// to an object there is), a new scalar, a global (and its entry in
// _globals), a mark (a new stack list).
enum class Push { kNothing, kSlot, kNew, kGlobal, kMark };

Push push_of(unsigned char code) {
  switch (code) {
    case 'g': case 'h': case 'j': case '2': case 'N': case 0x88: case 0x89: case ')': case 'K':
      return Push::kSlot;
    case 'I': case 'J': case 'L': case 'M': case 'F': case 'G': case 'S': case 'V': case 0x98:
      return Push::kNew;
    case 'c': case 0x93: case 0x82: case 0x83: case 0x84:
      return Push::kGlobal;
    case '(':
      return Push::kMark;
    default:
      return Push::kNothing;
  }
}

PyObject* top_of(const py::list& stack) {
  if (PyList_GET_SIZE(stack.ptr()) == 0) refuse("unpickling stack underflow");
  return PyList_GET_ITEM(stack.ptr(), PyList_GET_SIZE(stack.ptr()) - 1);
}

void charged_opcode(py::object self, const py::object& base, Push push) {
  Ledger& ledger = ledger_of(self);
  if (push == Push::kSlot) charge(ledger, kSlot);
  if (push == Push::kGlobal) charge(ledger, 256);
  if (push == Push::kMark) charge(ledger, 96 + kSlot);
  base(self);
  if (push == Push::kNew) charge(ledger, size_of(top_of(self.attr("stack"))) + kSlot);
}

// A key of a dict or an item of a set as a model's hold them (names,
// labels): texts and bytes, whose hashes are salted, and numbers that hash
// to themselves. Keys of one hash are compared with one another on every
// insertion, and numbers, floats and tuples of colliding hashes are easy to
// write, so a dict of them would take time quadratic in the file.
void check_key(PyObject* key) {
  if (PyUnicode_CheckExact(key) || PyBytes_CheckExact(key) || key == Py_None || PyBool_Check(key)) return;
  if (PyLong_CheckExact(key)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(key, &overflow);
    if (overflow == 0 && v > -(1LL << 60) && v < (1LL << 60)) return;
  }
  refuse(std::string("a key of a kind no model holds: '") + Py_TYPE(key)->tp_name + "'");
}

// EMPTY_LIST, EMPTY_DICT, EMPTY_SET, and the containers made of the items
// on the stack (tuples, LIST, DICT, FROZENSET): recorded with what they
// hold.
void made_container(py::object self, const py::object& base, unsigned char code) {
  Ledger& ledger = ledger_of(self);
  if (code == 'd' || code == 0x91) {
    // The items after the mark: a dict's keys, a frozenset's items.
    py::list items = self.attr("stack");
    const py::ssize_t n = py::len(items);
    for (py::ssize_t i = 0; i < n; i += code == 'd' ? 2 : 1) check_key(PyList_GET_ITEM(items.ptr(), i));
  }
  base(self);
  py::handle made = top_of(self.attr("stack"));
  if (PyTuple_CheckExact(made.ptr()) && PyTuple_GET_SIZE(made.ptr()) == 0) {
    charge(ledger, kSlot);
    return;
  }
  Made& m = record(ledger, made.ptr(), size_of(made) + kSlot);
  for_each_part(made, [&](PyObject* part) { place(ledger, m, part); });
}

// APPEND, APPENDS, SETITEM, SETITEMS, ADDITEMS: only into a list, dict or
// set the file made, before anything holds it, and never into itself, so
// no container grows once it is inside another (its nesting and cost stay
// what they were when it was placed) and no reference cycle forms.
void added_items(py::object self, const py::object& base, unsigned char code) {
  Ledger& ledger = ledger_of(self);
  py::list stack = self.attr("stack");
  const py::ssize_t n = py::len(stack);
  py::handle target;
  py::ssize_t first = 0;
  if (code == 'a' || code == 's') {
    const py::ssize_t parts = code == 'a' ? 1 : 2;
    if (n < parts + 1) refuse("items without their container");
    target = PyList_GET_ITEM(stack.ptr(), n - parts - 1);
    first = n - parts;
  } else {
    py::list metastack = self.attr("metastack");
    if (py::len(metastack) == 0) refuse("items without their container");
    py::list below = metastack[py::len(metastack) - 1];
    if (py::len(below) == 0) refuse("items without their container");
    target = PyList_GET_ITEM(below.ptr(), py::len(below) - 1);
  }
  const bool fits = code == 'a' || code == 'e' ? PyList_CheckExact(target.ptr())
                    : code == 0x90            ? PySet_CheckExact(target.ptr())
                                              : PyDict_CheckExact(target.ptr());
  if (!fits) refuse(std::string("items added to a '") + Py_TYPE(target.ptr())->tp_name + "'");
  Made* m = made_of(ledger, target.ptr());
  if (!m || m->placed) refuse("items added to a container in use");
  for (py::ssize_t i = first; i < n; ++i) {
    PyObject* part = PyList_GET_ITEM(stack.ptr(), i);
    const bool key = code == 0x90 || ((code == 's' || code == 'u') && (i - first) % 2 == 0);
    if (key) check_key(part);
    place(ledger, *m, part);
  }
  const long long before = size_of(target);
  py::object held = py::reinterpret_borrow<py::object>(target);
  base(self);
  // Twice the growth: the old table and the new one while it grows.
  const long long grown = 2 * std::max(0LL, size_of(held) - before);
  charge(ledger, grown);
  m->cost = add_cost(m->cost, grown);
}

void init_unpickler(py::object self, py::object file, py::kwargs kwargs) {
  py::object shared = py::none();
  if (kwargs.contains("ledger")) shared = kwargs.attr("pop")("ledger");
  py::module_::import("pickle").attr("_Unpickler").attr("__init__")(self, file, **kwargs);
  const long long size = source_size(file);
  self.attr("_globals") = py::dict();
  self.attr("_source") = file;
  self.attr("_size") = size;
  self.attr("_ledger") = shared.is_none() ? py::object(new_ledger(size)) : shared;
  py::object memo = memo_class()();
  memo.attr("refs") = py::dict();
  memo.attr("_ledger") = self.attr("_ledger");
  self.attr("memo") = memo;
}

bool is_one_of(unsigned char c, std::initializer_list<unsigned char> codes) {
  return std::find(codes.begin(), codes.end(), c) != codes.end();
}

py::object make_unpickler_class() {
  py::module_ pickle = py::module_::import("pickle");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object base = pickle.attr("_Unpickler");
  py::dict dispatch = py::dict(base.attr("dispatch"));
  auto code = [](unsigned char c) { return py::int_(c); };
  for (auto item : py::dict(base.attr("dispatch"))) {
    const auto c = item.first.cast<unsigned char>();
    py::object original = py::reinterpret_borrow<py::object>(item.second);
    if (is_one_of(c, {']', '}', 0x8f, 't', 'l', 0x85, 0x86, 0x87, 'd', 0x91})) {
      dispatch[item.first] = py::cpp_function([original, c](py::object self) { made_container(self, original, c); },
                                              py::name("load_container"));
    } else if (is_one_of(c, {'a', 'e', 's', 'u', 0x90})) {
      dispatch[item.first] = py::cpp_function([original, c](py::object self) { added_items(self, original, c); },
                                              py::name("load_items"));
    } else if (push_of(c) != Push::kNothing) {
      const Push push = push_of(c);
      dispatch[item.first] = py::cpp_function([original, push](py::object self) { charged_opcode(self, original, push); },
                                              py::name("load_charged"));
    }
  }
  dispatch[code('b')] = py::cpp_function(&checked_build, py::name("load_build"));
  dispatch[code('R')] = py::cpp_function(&checked_reduce, py::name("load_reduce"));
  dispatch[code(0x81)] = py::cpp_function(&checked_newobj, py::name("load_newobj"));
  // INST and OBJ (no Python 3 pickler writes them) and NEWOBJ_EX (keyword
  // arguments no admitted class takes).
  for (unsigned char c : {'i', 'o', static_cast<char>(0x92)})
    dispatch[code(c)] = py::cpp_function(&refused_opcode, py::name("load_refused"));
  for (const CountedOpcode& op : kCounted)
    dispatch[code(op.code)] = py::cpp_function([&op](py::object self) { load_counted(self, op); }, py::name("load_counted"));
  py::dict body;
  body["__module__"] = "vexto_image";
  body["dispatch"] = dispatch;
  py::object cls = type("RestrictedUnpickler", py::make_tuple(base), body);
  cls.attr("__init__") = py::cpp_function(&init_unpickler, py::is_method(cls), py::name("init_unpickler"), py::arg("file"));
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
    // One budget for the whole file, whatever number of objects it holds.
    py::object ledger = new_ledger(source_size(file));
    for (size_t i = 0; i < count; ++i) on_object(i, unpickler_class(file, py::arg("ledger") = ledger).attr("load")());
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
}

}  // namespace vexto::image
