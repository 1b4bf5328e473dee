/*
 * Converts between Python objects and Json values by recursion, descending one container level per
 * call. to_json tests the Python type and relies on key_text for dict keys, while from_json
 * switches on the stored JSON type and builds new Python objects. No state is kept between calls.
 */
#include "llm/json_bridge.h"

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

std::string key_text(py::handle key) {
  if (PyUnicode_Check(key.ptr())) return to_utf8(key);
  if (key.is_none()) return "null";
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
  // become "1" or "True" instead of "true".
  if (PyBool_Check(key.ptr())) return key.ptr() == Py_True ? "true" : "false";
  if (PyLong_Check(key.ptr())) return py::str(key);
  if (PyFloat_Check(key.ptr())) return float_repr(PyFloat_AsDouble(key.ptr()));
  throw py::type_error("keys must be str, int, float, bool or None, not " +
                       std::string(Py_TYPE(key.ptr())->tp_name));
}

}  // namespace

Json to_json(py::handle value) {
  PyObject* o = value.ptr();
  if (o == Py_None) return nullptr;
  // Tested before int for the same subclass reason; otherwise True would be stored as the number
  // 1.
  if (PyBool_Check(o)) return o == Py_True;
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) return static_cast<int64_t>(v);
    // Reached only when the value does not fit in 64 signed bits. 9223372036854775808 (2^63) still
    // fits unsigned; 2^64 or a large negative number sets OverflowError, which is rethrown.
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (PyErr_Occurred()) throw py::error_already_set();
    return static_cast<uint64_t>(u);
  }
  if (PyFloat_Check(o)) return PyFloat_AsDouble(o);
  if (PyUnicode_Check(o)) return to_utf8(value);
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Json out = Json::array();
    for (py::handle item : value) out.push_back(to_json(item));
    return out;
  }
  if (PyDict_Check(o)) {
    Json out = Json::object();
    // Keys that become the same text share one entry and the later one wins: {1: "a", "1": "b"}
    // ends as "b" under "1".
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(value)) out[key_text(k)] = to_json(v);
    return out;
  }
  throw py::type_error("Object of type " + std::string(Py_TYPE(o)->tp_name) + " is not JSON serializable");
}

py::object from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(value.get<int64_t>());
    // Kept apart from signed integers so that values from 2^63 up to 2^64 - 1 come back positive.
    case Json::value_t::number_unsigned:
      return py::int_(value.get<uint64_t>());
    case Json::value_t::number_float:
      return py::float_(value.get<double>());
    case Json::value_t::string:
      return utf8_to_py(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out;
      for (const Json& item : value) out.append(from_json(item));
      return std::move(out);
    }
    case Json::value_t::object: {
      py::dict out;
      for (const auto& [k, v] : value.items()) out[utf8_to_py(k)] = from_json(v);
      return std::move(out);
    }
    default:
      return py::none();
  }
}

}  // namespace vexto::llm
