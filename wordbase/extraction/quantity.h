// Quantity, price and date of one Chinese question.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace vexto::wordbase {

// get_word_qtypricedate: (qty, price, date) as host values. Prints its
// notes ("时间", "非数量单位") to the host's standard output.
pybind11::tuple word_qty_price_date(std::u32string_view question);

}  // namespace vexto::wordbase
