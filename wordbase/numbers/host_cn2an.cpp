#include "wordbase/numbers/host_cn2an.h"

#include "core/host_gil.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// int(digits): the host's own conversion, so its limit on digits applies.
py::object host_int(const std::string& digits) {
  PyObject* n = PyLong_FromString(digits.c_str(), nullptr, 10);
  if (n == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(n);
}

// The package's text of a number that is not a str: str() of it, with the
// exponent form written out. Done with the host's own str and int, so a value
// whose text is no number fails with the host's error (ValueError from
// int(), IndexError of an empty exponent), as the package's code would.
std::u32string number_text(py::handle number) {
  py::str text = py::str(number);
  if (!text.contains("e")) return to_u32(text);
  py::list parts = text.attr("split")("e");
  py::object key = parts[0];
  py::object value = parts[1];
  py::str zero("0");
  if (py::str(value[py::int_(0)]).equal(py::str("-"))) {
    py::int_ count(value[py::slice(1, PY_SSIZE_T_MAX, 1)]);
    return to_u32(py::str("0.") + zero * (count - py::int_(1)) + key);
  }
  return to_u32(key + zero * py::int_(value));
}

}  // namespace

size_t host_int_digit_limit() {
  vexto::HostGilAcquire gil;
  py::module_ sys = py::module_::import("sys");
  if (!py::hasattr(sys, "get_int_max_str_digits")) return 0;
  return sys.attr("get_int_max_str_digits")().cast<size_t>();
}

void raise_cn2an_error(const Cn2anError& error) {
  switch (error.kind) {
    case Cn2anError::kIndex:
      throw py::index_error(error.what());
    case Cn2anError::kKey: {
      // The package's missing key is an int.
      py::object key = host_int(error.what());
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      throw py::error_already_set();
    }
    case Cn2anError::kValue:
      break;
  }
  throw py::value_error(error.what());
}

py::object host_cn2an(py::handle inputs, const std::string& mode) {
  if (inputs.is_none()) throw py::value_error("输入数据为空！");
  std::u32string text = to_u32(py::isinstance<py::str>(inputs) ? py::reinterpret_borrow<py::object>(inputs) : py::str(inputs));
  try {
    CnNumber n = cn2an(text, mode);
    if (n.is_float) return py::float_(n.value);
    return host_int(n.digits);
  } catch (const Cn2anError& e) {
    raise_cn2an_error(e);
  }
}

py::str host_an2cn(py::handle inputs, const std::string& mode) {
  if (inputs.is_none()) throw py::value_error("输入数据为空！");
  std::u32string text;
  if (py::isinstance<py::str>(inputs)) {
    text = to_u32(inputs);
  } else {
    text = number_text(inputs);
  }
  try {
    return to_py(an2cn(text, mode));
  } catch (const Cn2anError& e) {
    raise_cn2an_error(e);
  }
}

std::u32string transform_without_gil(std::u32string_view text, std::vector<std::string>& warnings) {
  vexto::HostGilRelease nogil;
  return transform_cn2an(text, &warnings);
}

}  // namespace vexto::wordbase
