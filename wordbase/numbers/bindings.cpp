// wordbase's numeral functions, the numeral package's own names (`cn2an`),
// is_number and count_chars.
#include <Python.h>
#include <pybind11/pybind11.h>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/common/setup.h"
#include "wordbase/numbers/host_cn2an.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The package's three entry points, bound as the module `cn2an`.
void bind_cn2an_package(py::module_& m) {
  // The submodule takes its functions straight from the host wrappers; transform alone needs code
  // here, to check its method and pass warnings on.
  py::module_ package = m.def_submodule("cn2an", "Chinese and Arabic numeral conversion.");
  package.def("cn2an", &host_cn2an, py::arg("inputs") = py::none(), py::arg("mode") = "strict");
  package.def("an2cn", &host_an2cn, py::arg("inputs") = py::none(), py::arg("mode") = "low");
  package.def("transform", [](py::object inputs, const std::string& method) {
    // This method gets its own message because the general one below names it as supported.
    if (method == "an2cn") throw py::value_error("transform supports the method 'cn2an' only");
    if (method != "cn2an") {
      throw py::value_error("error method: " + method + ", only support 'cn2an' and 'an2cn'!");
    }
    // Warnings are gathered as plain strings and issued after the conversion, since warn_all calls
    // into Python. Under a filter that turns warnings into errors, warn_all throws and the
    // finished text is dropped.
    std::vector<std::string> warnings;
    std::u32string out = transform_without_gil(to_u32(inputs), warnings);
    warn_all(warnings);
    return to_py(out);
  }, py::arg("inputs"), py::arg("method") = "cn2an");
}

// re.match(r"^\d+(\.\d+)?$", value) read in place: "$" also matches
// before one final line feed, and \d is every Unicode decimal digit.
bool is_number(py::handle value) {
  // Numbers pass without a look at their value, so NaN does too, and True, as bool is a subclass
  // of int.
  if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) return true;
  if (!PyUnicode_Check(value.ptr())) return false;
  if (PyUnicode_READY(value.ptr()) != 0) throw py::error_already_set();
  const int kind = PyUnicode_KIND(value.ptr());
  const void* data = PyUnicode_DATA(value.ptr());
  Py_ssize_t end = PyUnicode_GET_LENGTH(value.ptr());
  // One line feed at most is dropped: "12\n" passes, "12\n\n" does not.
  if (end > 0 && PyUnicode_READ(kind, data, end - 1) == '\n') --end;
  Py_ssize_t digits = 0;  // of the part being read
  bool dot = false;
  for (Py_ssize_t i = 0; i < end; ++i) {
    if ((i & 0xFFFFF) == 0) poll_host_signals();  // a text of hundreds of millions of digits
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    // A point needs a digit before it and restarts the count, so the final test asks for a digit
    // after it as well: "1.5" passes, "1." ends with a count of 0 and fails.
    if (c == '.' && !dot && digits > 0) {
      dot = true;
      digits = 0;
    } else if (decimal_digit_value(c) >= 0) {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// Three passes, one per test, as the host's generator sums would make them:
// a one-shot iterable is spent by the first.
py::tuple count_chars(py::handle s) {
  // A str can be read again at will, so the three tests share one pass here without changing the
  // counts.
  if (PyUnicode_Check(s.ptr())) {
    if (PyUnicode_READY(s.ptr()) != 0) throw py::error_already_set();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    const int kind = PyUnicode_KIND(s.ptr());
    const void* data = PyUnicode_DATA(s.ptr());
    Py_ssize_t upper = 0, lower = 0, digits = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      if ((i & 0xFFFFF) == 0) poll_host_signals();
      Py_UCS4 c = PyUnicode_READ(kind, data, i);
      upper += Py_UNICODE_ISUPPER(c) ? 1 : 0;
      lower += Py_UNICODE_ISLOWER(c) ? 1 : 0;
      // This is wider than the decimal digits of is_number: superscript two counts here.
      digits += Py_UNICODE_ISDIGIT(c) ? 1 : 0;
    }
    return py::make_tuple(upper, lower, digits);
  }
  auto count = [&](const char* test) {
    Py_ssize_t total = 0, seen = 0;
    for (py::handle c : py::iter(py::reinterpret_borrow<py::object>(s))) {
      // The counter is tested before it grows, so the first item polls, then every 1024th after
      // it. The interval is shorter than for a str because each item costs a Python call.
      if ((seen++ & 0x3FF) == 0) poll_host_signals();
      total += py::bool_(c.attr(test)()) ? 1 : 0;
    }
    return total;
  };
  // Separate statements fix the order of the passes. As arguments of make_tuple they could run in
  // any order, and a generator's items would be counted under whichever test came first.
  Py_ssize_t upper = count("isupper");
  Py_ssize_t lower = count("islower");
  Py_ssize_t digits = count("isdigit");
  return py::make_tuple(upper, lower, digits);
}

void bind_is_number(py::module_& m) { m.def("is_number", &is_number, py::arg("value")); }
void bind_count_chars(py::module_& m) { m.def("count_chars", &count_chars, py::arg("s")); }
// Strict mode is fixed and the argument has no default, unlike in the submodule's cn2an.
void bind_chinese_to_arabic(py::module_& m) {
  m.def("chinese_to_arabic", [](py::object s) { return host_cn2an(s, "strict"); }, py::arg("s"));
}
void bind_arabice_to_chinese(py::module_& m) {
  m.def("arabice_to_chinese", [](py::object s) { return host_an2cn(s, "low"); }, py::arg("s"));
}

// This takes the place directly after the module's set-up, ahead of nothing it depends on but that
// set-up's order value.
const BindingRegistrar kPackage("wordbase", order::kSetUp + 1, bind_cn2an_package);
const BindingRegistrar kIsNumber("wordbase", order::kIsNumber, bind_is_number);
const BindingRegistrar kCountChars("wordbase", order::kCountChars, bind_count_chars);
const BindingRegistrar kChineseToArabic("wordbase", order::kChineseToArabic, bind_chinese_to_arabic);
const BindingRegistrar kArabiceToChinese("wordbase", order::kArabiceToChinese, bind_arabice_to_chinese);

}  // namespace
}  // namespace vexto::wordbase
