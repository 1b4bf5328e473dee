/*
 * Finds a quantity, a price and a date in one question. The text is cleaned, converted and cut
 * without the GIL; word_date then searches the converted text, and one left-to-right pass over the
 * tagged words settles the two numbers. A numeral is remembered in `num`, and the unit words after
 * it decide what it counts as, so word order matters and later units overwrite earlier results.
 */
#include "wordbase/extraction/quantity.h"

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_number.h"
#include "core/unicode.h"
#include "wordbase/common/setup.h"
#include "wordbase/extraction/dates.h"
#include "wordbase/extraction/host_values.h"
#include "wordbase/extraction/question_text.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

using u32v = std::u32string_view;

// Money units as whole words, with their multipliers.
long money_multiplier(u32v word) {
  static const std::pair<u32v, long> kUnits[] = {
      {U"元", 1},          {U"十元", 10},        {U"百元", 100},         {U"千元", 1000},       {U"万元", 10000},
      {U"十万元", 100000}, {U"百万元", 1000000}, {U"千万元", 10000000}, {U"亿元", 100000000},
  };
  for (const auto& [unit, multiplier] : kUnits) {
    if (word == unit) return multiplier;
  }
  // Zero means "no money unit"; no listed multiplier is zero.
  return 0;
}

bool is_time_unit(u32v word) {
  for (u32v unit : {u32v(U"时"), u32v(U"小时"), u32v(U"天"), u32v(U"周"), u32v(U"月"), u32v(U"旬"), u32v(U"年")}) {
    if (word == unit) return true;
  }
  return false;
}

}  // namespace

py::tuple word_qty_price_date(std::u32string_view question) {
  CutQuestion cut;
  {
    vexto::HostGilRelease nogil;
    cut = cut_question(question, nullptr);
  }
  warn_all(cut.warnings);
  std::string mdate = word_date(cut.text).date;

  // A negative value means "not found yet", and -1 is what the caller gets if nothing sets it.
  HostNumber qty = HostNumber::integer(-1), price = HostNumber::integer(-1), num = HostNumber::integer(-1);
  const auto& words = cut.words;
  const size_t n = words.size();
  for (size_t i = 0; i < n; ++i) {
    if (words[i].flag != "m" && words[i].flag != "x") continue;
    if (std::optional<double> v = python_float(words[i].word)) {
      num = HostNumber::real(*v);
      // The first number fills both results as a fallback until a unit word says more.
      if (price.value < 0) price = num;
      if (qty.value < 0) qty = num;
      continue;
    }
    u32v w = words[i].word;
    if (i + 2 < n && words[i + 1].flag == "m" && is_time_unit(words[i + 2].word)) {
      print_line("时间");
      // Only the word under test changes, not the index, so the words looked at ahead are still
      // visited in their turn.
      w = words[i + 2].word;
    }
    if (long multiplier = money_multiplier(w); multiplier != 0) {
      // "5" followed by "万元" gives 5 * 10000 = 50000, a float because the numeral was read as one.
      price = HostNumber{static_cast<double>(multiplier) * num.value, num.is_float};
    } else if (is_time_unit(w)) {
      print_line("时间");
    } else if (words[i].word == U"批次") {
      print_line("非数量单位");
    } else {
      qty = num;
    }
  }
  return py::make_tuple(host_number(qty), host_number(price), mdate);
}

}  // namespace vexto::wordbase
