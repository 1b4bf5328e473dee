#include "image/typecheck/host_json.h"

#include <string>

namespace py = pybind11;

namespace vexto::image {

namespace {

std::string json_key(py::handle key) {
  if (py::isinstance<py::str>(key)) return key.cast<std::string>();
  if (key.is_none()) return "null";
  if (py::isinstance<py::bool_>(key)) return key.cast<bool>() ? "true" : "false";
  if (PyFloat_Check(key.ptr())) return float_repr(PyFloat_AsDouble(key.ptr()));
  if (PyLong_Check(key.ptr())) return py::str(key).cast<std::string>();
  throw py::type_error("keys must be str, int, float, bool or None, not " +
                       py::type::handle_of(key).attr("__name__").cast<std::string>());
}

}  // namespace

Json json_from_host(py::handle value, const py::object& fallback) {
  PyObject* p = value.ptr();
  if (p == Py_None) return nullptr;
  if (PyUnicode_Check(p)) return value.cast<std::string>();
  if (p == Py_True) return true;
  if (p == Py_False) return false;
  if (PyLong_Check(p)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow == 0) return v;
    if (overflow > 0) return value.cast<unsigned long long>();
    throw py::value_error("integer out of range for a side file");
  }
  if (PyFloat_Check(p)) return PyFloat_AsDouble(p);
  if (PyList_Check(p) || PyTuple_Check(p)) {
    Json out = Json::array();
    for (py::handle item : value) out.push_back(json_from_host(item, fallback));
    return out;
  }
  if (PyDict_Check(p)) {
    Json out = Json::object();
    for (auto [k, v] : value.cast<py::dict>()) out[json_key(k)] = json_from_host(v, fallback);
    return out;
  }
  if (fallback) return json_from_host(fallback(value), fallback);
  throw py::type_error("Object of type " + py::type::handle_of(value).attr("__name__").cast<std::string>() +
                       " is not JSON serializable");
}

py::object host_from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return py::none();
    case Json::value_t::boolean: return py::bool_(value.get<bool>());
    case Json::value_t::number_integer: return py::int_(value.get<long long>());
    case Json::value_t::number_unsigned: return py::int_(value.get<unsigned long long>());
    case Json::value_t::number_float: return py::float_(value.get<double>());
    case Json::value_t::string: return py::str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out(value.size());
      size_t i = 0;
      for (const Json& item : value) PyList_SET_ITEM(out.ptr(), i++, host_from_json(item).release().ptr());
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (const auto& [k, v] : value.items()) out[py::str(k)] = host_from_json(v);
      return out;
    }
    default: throw py::value_error("unsupported JSON value");
  }
}

py::object host_json_loads(const std::string& bytes) {
  return py::module_::import("json").attr("loads")(py::bytes(bytes));
}

}  // namespace vexto::image
