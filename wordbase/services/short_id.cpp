/*
 * Writes a number in base 63, most significant symbol first. Registration checks the configured
 * symbols, publishes them as the module's list and keeps a pointer to it. That must happen before
 * id2short runs, since it indexes the same list object.
 */
#include "wordbase/services/short_id.h"

#include <set>
#include <string>

#include "core/config.h"
#include "core/module_bindings.h"
#include "wordbase/binding_order.h"
#include "wordbase/services/settings.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

PyObject* g_digits = nullptr;  // the module's list, kept for the process

// The 63 symbols, each once: letters, digits and "-".
void check_alphabet(const std::string& digits) {
  std::set<char> seen;
  for (char c : digits) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    // A repeated or foreign symbol ends the scan early. Both sizes are tested below because 64
    // symbols with only the last one repeated still leave 63 in `seen`.
    if (!allowed || !seen.insert(c).second) break;
  }
  if (digits.size() != 63 || seen.size() != 63) {
    throw_bad_setting("wordbase", "digits",
                      "the 26 upper-case and 26 lower-case letters, the ten digits and \"-\", each once");
  }
}

void bind_digits(py::module_& m) {
  const std::string& order = service_settings().digits;
  check_alphabet(order);
  py::list digits;
  for (char c : order) digits.append(py::str(std::string(1, c)));
  m.attr("digits") = digits;
  // The extra reference is never released, so the list outlives a rebinding of the module's
  // attribute.
  if (g_digits == nullptr) g_digits = digits.inc_ref().ptr();
}

void bind_id2short(py::module_& m) { m.def("id2short", &id2short, py::arg("i")); }

const BindingRegistrar kDigits("wordbase", order::kDigits, bind_digits);
const BindingRegistrar kId2Short("wordbase", order::kId2Short, bind_id2short);

}  // namespace

py::str id2short(py::handle i) {
  py::handle digits(g_digits);
  py::object n = py::reinterpret_borrow<py::object>(i);
  py::int_ base(63);
  std::string out;
  auto symbol = [&](const py::object& index) { return digits[index].cast<std::string>(); };
  // Zero never enters the loop and gives an empty text. For 130, the remainder 4 is written first
  // and the quotient becomes 2; that is below 63, so its symbol goes in front, giving digits[2]
  // then digits[4].
  while (!n.equal(py::int_(0))) {
    if (n < base) {
      out = symbol(n) + out;
      break;
    }
    py::object rest = py::reinterpret_steal<py::object>(PyNumber_Remainder(n.ptr(), base.ptr()));
    if (!rest) throw py::error_already_set();
    out = symbol(rest) + out;
    // The quotient goes through a float, truncated, as a true division
    // followed by int() does.
    n = py::int_(n / base);
  }
  return py::str(out);
}

}  // namespace vexto::wordbase
