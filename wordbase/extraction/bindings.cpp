// wordbase's extraction of dates, quantities, prices and amounts.
#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/extraction/amount.h"
#include "wordbase/extraction/dates.h"
#include "wordbase/extraction/host_values.h"
#include "wordbase/extraction/quantity.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The view must outlive the call: the text made at the call site lives until the full expression
// ends, so it can be passed straight in. The result is plain C++ data, so returning it touches no
// host object.
AmountResult without_gil(AmountResult (*pass)(std::u32string_view), std::u32string_view text) {
  vexto::HostGilRelease nogil;
  return pass(text);
}

void bind_days_between_words(py::module_& m) {
  m.def("get_days_between_words", [](py::object question) {
    // The GIL stays held here, because list_time_expressions drops it around the search itself and
    // needs it to build the list.
    return list_time_expressions(to_u32(question), host_now());
  }, py::arg("question"));
}

void bind_days_between_dates(py::module_& m) {
  m.def("get_days_between_dates", [](py::object date1) { return days_since(date1); }, py::arg("date1"));
}

void bind_word_date(py::module_& m) {
  m.def("get_word_date", [](py::object question) {
    WordDate d = word_date(to_u32(question));
    return py::make_tuple(d.date, to_py(d.question));
  }, py::arg("question"));
}

void bind_qty_price_date(py::module_& m) {
  m.def("get_word_qtypricedate", [](py::object question) { return word_qty_price_date(to_u32(question)); },
        py::arg("question"));
}

void bind_word_price(py::module_& m) {
  m.def("get_word_price", [](py::object question) {
    AmountResult r = without_gil(&word_price, to_u32(question));
    return py::make_tuple(host_number(r.amount), r.position);
  }, py::arg("question"));
}

void bind_word_amt(py::module_& m) {
  m.def("get_word_amt", [](py::object question, py::object bkey) {
    // Taking the truth value of an arbitrary host object may run host code, so it happens before
    // the GIL is released.
    bool gate = py::bool_(bkey);
    std::u32string text = to_u32(question);
    AmountResult r;
    {
      // The inner block ends before the tuple is built, so the GIL is held again when host objects
      // are made.
      vexto::HostGilRelease nogil;
      r = word_amount(text, gate);
    }
    return py::make_tuple(to_py(r.txt), host_number(r.amount), r.position);
  }, py::arg("question"), py::arg("bkey"));
}

// These constants are constructed during static initialisation; each passes a module name, an
// order value and the function that defines one Python name.
const BindingRegistrar kDaysBetweenWords("wordbase", order::kGetDaysBetweenWords, bind_days_between_words);
const BindingRegistrar kDaysBetweenDates("wordbase", order::kGetDaysBetweenDates, bind_days_between_dates);
const BindingRegistrar kWordDate("wordbase", order::kGetWordDate, bind_word_date);
const BindingRegistrar kQtyPriceDate("wordbase", order::kGetWordQtyPriceDate, bind_qty_price_date);
const BindingRegistrar kWordPrice("wordbase", order::kGetWordPrice, bind_word_price);
const BindingRegistrar kWordAmt("wordbase", order::kGetWordAmt, bind_word_amt);

}  // namespace
}  // namespace vexto::wordbase
