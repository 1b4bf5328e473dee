#include "core/host_json.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/host_signals.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

// Once every so many values converted: a value of millions of items hears
// Ctrl-C while it is converted.
void poll_now_and_then() {
  thread_local unsigned count = 0;
  if ((++count & 0x3FF) == 0) poll_host_signals();
}

std::string type_name(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }

// A float as json.dumps spells it, key or value.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return float_repr(d);
}

std::string key_text(py::handle key) {
  PyObject* k = key.ptr();
  if (PyUnicode_Check(k)) return to_utf8(key);
  if (PyFloat_Check(k)) return float_text(PyFloat_AS_DOUBLE(k));
  if (k == Py_True) return "true";
  if (k == Py_False) return "false";
  if (k == Py_None) return "null";
  // int's own repr, as json.dumps uses, whatever a subclass's str says.
  if (PyLong_Check(k)) {
    PyObject* text = PyLong_Type.tp_repr(k);
    if (text == nullptr) throw py::error_already_set();
    return to_utf8(py::reinterpret_steal<py::object>(text));
  }
  throw py::type_error("keys must be str, int, float, bool or None, not " + type_name(key));
}

Json int_json(py::handle value) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) return v;
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
    if (!PyErr_Occurred()) return u;
    PyErr_Clear();
  }
  PyErr_SetString(PyExc_OverflowError, "int outside the 64-bit range of JSON numbers");
  throw py::error_already_set();
}

// Bounds the nesting as the host does (RecursionError) instead of running
// out of C++ stack.
class RecursionGuard {
 public:
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while encoding a JSON object") != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

class Encoder {
 public:
  explicit Encoder(const JsonFallback& fallback) : fallback_(fallback) {}

  Json encode(py::handle value) {
    poll_now_and_then();
    PyObject* p = value.ptr();
    if (PyUnicode_Check(p)) return to_utf8(value);
    if (p == Py_None) return nullptr;
    if (p == Py_True) return true;
    if (p == Py_False) return false;
    if (PyLong_Check(p)) return int_json(value);
    if (PyFloat_Check(p)) return PyFloat_AS_DOUBLE(p);
    const bool sequence = PyList_Check(p) || PyTuple_Check(p);
    const bool dict = PyDict_Check(p);
    if (!sequence && !dict && !fallback_)
      throw py::type_error("Object of type " + type_name(value) + " is not JSON serializable");
    RecursionGuard guard;
    OpenValue open(open_values_, p);
    if (sequence) return encode_sequence(p);
    if (dict) return encode_dict(p);
    return encode(fallback_(value));
  }

 private:
  // The containers (and fallback inputs) being encoded, to find cycles.
  class OpenValue {
   public:
    OpenValue(std::vector<PyObject*>& open, PyObject* p) : open_(open) {
      if (std::find(open.begin(), open.end(), p) != open.end()) throw py::value_error("Circular reference detected");
      open.push_back(p);
    }
    ~OpenValue() { open_.pop_back(); }
    OpenValue(const OpenValue&) = delete;
    OpenValue& operator=(const OpenValue&) = delete;

   private:
    std::vector<PyObject*>& open_;
  };

  Json encode_sequence(PyObject* p) {
    Json out = Json::array();
    // Length read each time: a fallback may change the list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(p); ++i)
      out.push_back(encode(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(p, i))));
    return out;
  }

  Json encode_dict(PyObject* p) {
    // items() as the host's encoder takes them: a snapshot, in the mapping's
    // own order (an OrderedDict's after move_to_end too).
    auto items = py::reinterpret_steal<py::list>(PyMapping_Items(p));
    if (!items) throw py::error_already_set();
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    for (py::handle item : items) {
      if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
        throw py::value_error("items must return 2-tuples");
      std::string key = key_text(PyTuple_GET_ITEM(item.ptr(), 0));
      // Appended, not looked up: keys equal as text (1 and "1") both stay,
      // as json.dumps writes them.
      members.emplace_back(std::move(key), encode(PyTuple_GET_ITEM(item.ptr(), 1)));
    }
    return out;
  }

  const JsonFallback& fallback_;
  std::vector<PyObject*> open_values_;
};

}  // namespace

Json json_from_host(py::handle value, const JsonFallback& fallback) { return Encoder(fallback).encode(value); }

py::object host_from_json(const Json& value) {
  poll_now_and_then();
  switch (value.type()) {
    case Json::value_t::boolean: return py::bool_(value.get<bool>());
    case Json::value_t::number_integer: return py::int_(value.get<int64_t>());
    case Json::value_t::number_unsigned: return py::int_(value.get<uint64_t>());
    case Json::value_t::number_float: return py::float_(value.get<double>());
    case Json::value_t::string: return utf8_to_py(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out(value.size());
      size_t i = 0;
      for (const Json& item : value) PyList_SET_ITEM(out.ptr(), i++, host_from_json(item).release().ptr());
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (const auto& [k, v] : value.items()) out[utf8_to_py(k)] = host_from_json(v);
      return out;
    }
    default: return py::none();  // null (and the parser's discarded marker, written as null)
  }
}

py::object host_json_loads(std::string_view bytes) {
  return py::module_::import("json").attr("loads")(py::bytes(bytes.data(), bytes.size()));
}

}  // namespace vexto
