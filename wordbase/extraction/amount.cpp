/*
 * Finds a money amount in a question by cutting it into tagged words and scanning them once, left
 * to right. The scan carries the last number, the largest number, the unit in force and the latest
 * price. A unit prices the number before it and stays in force for later ones, so the last price
 * computed wins. One reader takes a number only between accepted neighbours, the other takes it
 * anywhere; both end in the same choice between price and largest number.
 */
#include "wordbase/extraction/amount.h"

#include <algorithm>

#include "core/host_number.h"

namespace vexto::wordbase {
namespace {

using u32v = std::u32string_view;

bool is_one_of(u32v word, std::initializer_list<u32v> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The money unit a word names: 10000 for 万元, 1 for any other word with
// 元, 0 for none. Only these two multipliers apply here (十元, 百元, 亿元...
// count as 元), as the amount readers have always read them.
int money_unit(u32v word) {
  // Must be tested first, since every word with 万元 also contains 元.
  if (contains(word, U"万元")) return 10000;
  if (contains(word, U"元")) return 1;
  return 0;
}

bool numeral_or_symbol(const segment::TaggedWord& w) {
  return w.flag == "m" || (w.flag == "x" && strip_space(w.word) != U"|");
}

// The amount computed last when positive, with its position; else the
// largest number read, with none.
void finish(AmountResult& result, HostNumber price, HostNumber maxnum, long wloc) {
  // Both values start at -1, so a question with no readable number yields -1, and a lone 0 yields
  // 0.
  if (price.value > 0) {
    result.amount = price;
    result.position = wloc;
  } else {
    result.amount = maxnum;
    result.position = -1;
  }
}

// Reads a numeral: the number read last, the largest one, and the amount
// when a unit is in force.
void read_number(double v, bool byuan, int mul, HostNumber& num, HostNumber& maxnum, HostNumber& price) {
  num = HostNumber::real(v);
  if (num.value > maxnum.value) maxnum = num;
  if (byuan) price = HostNumber::real(num.value * mul);
}

}  // namespace

AmountResult word_amount(std::u32string_view question, bool money_gate) {
  AmountResult result;
  if (money_gate && !contains(question, U"元") && !contains(question, U"价") && !contains(question, U"金额") &&
      !contains(question, U"￥") && !contains(question, U"¥")) {
    result.amount = HostNumber::integer(-1);
    return result;
  }
  CutQuestion cut = cut_question(question, is_space_or_paren);
  const auto& words = cut.words;
  const size_t n = words.size();

  HostNumber price = HostNumber::integer(-1), maxnum = HostNumber::integer(-1), num = HostNumber::integer(0);
  int mul = 1;
  bool byuan = false, bskip = false;
  long nloc = 0, wloc = 0;
  u32v worda, word0, word1;
  for (size_t i = 0; i < n; ++i) {
    const std::string& flag = words[i].flag;
    // The window shifts before any `continue`, so word0 and worda are the true neighbours even
    // when those words were skipped.
    worda = word0;
    word0 = word1;
    word1 = words[i].word;
    u32v word2 = i + 1 < n ? u32v(words[i + 1].word) : u32v();
    u32v word3 = i + 2 < n ? u32v(words[i + 2].word) : u32v();

    // A word with 序 or 时 mutes the numerals after it until another ordinary word comes or 元
    // appears within the next two words.
    if (flag == "m" || flag == "x") {
      if (contains(word2, U"元") || contains(word3, U"元")) bskip = false;
    } else {
      bskip = contains(word1, U"序") || contains(word1, U"时");
    }
    if (word1.ends_with(U'.') || bskip) continue;
    if (int unit = money_unit(word1); unit != 0) {
      byuan = true;
      mul = unit;
      if (num.value > 0) price = HostNumber::real(mul * num.value);
      continue;
    }
    if (!numeral_or_symbol(words[i])) continue;
    // Clearing num keeps a later unit from pricing an older number: 3, -, 5, 万元 gives -1, as 5 is
    // then refused for following the dash.
    if (is_one_of(word2, {U"、", U"-", U":"})) {
      num = HostNumber::integer(0);
      continue;
    }
    bool before_ok = strip_space(word0).empty() ||
                     is_one_of(word0, {U":", U"：", U"|", U"万元", U"元", U"￥", U"¥", U"人民币", U"大写", U"小写"}) ||
                     (word0 == U")" && contains(worda, U"元"));
    if (!before_ok) continue;
    bool after_ok = strip_space(word2).empty() || is_one_of(word2, {U"|", U"万元", U"元", U"￥", U"¥", U"人民币"}) ||
                    (word2 == U"(" && contains(word3, U"元"));
    if (!after_ok) continue;
    if (std::optional<double> v = python_float(word1)) {
      read_number(*v, byuan, mul, num, maxnum, price);
      // The text is that of the last number read, not always the amount's: 9, |, 4 without a unit
      // gives amount 9 and text 4.
      result.txt = std::u32string(word1);
    } else {
      wloc = nloc;
    }
    nloc += static_cast<long>(word1.size());
  }
  finish(result, price, maxnum, wloc);
  return result;
}

AmountResult word_price(std::u32string_view question) {
  AmountResult result;
  if (!contains(question, U"元") && !contains(question, U"价")) {
    result.amount = HostNumber::integer(-1);
    return result;
  }
  CutQuestion cut = cut_question(question, is_space);

  HostNumber price = HostNumber::integer(-1), maxnum = HostNumber::integer(-1), num = HostNumber::integer(0);
  int mul = 1;
  bool byuan = false;
  long nloc = 0, wloc = 0;
  // No neighbour tests here: 300, 元, 5 prices 300 first, then 5 with the unit still in force, and
  // returns 5.
  for (const segment::TaggedWord& w : cut.words) {
    u32v word = w.word;
    if (!word.ends_with(U'.')) {
      if (int unit = money_unit(word); unit != 0) {
        byuan = true;
        mul = unit;
        if (num.value > 0) price = HostNumber::real(mul * num.value);
      } else if (numeral_or_symbol(w)) {
        if (std::optional<double> v = python_float(word)) {
          read_number(*v, byuan, mul, num, maxnum, price);
        } else {
          wloc = nloc;
        }
      }
    }
    // Counts every word, read or not, so wloc is an offset into the joined cut words.
    nloc += static_cast<long>(word.size());
  }
  finish(result, price, maxnum, wloc);
  return result;
}

}  // namespace vexto::wordbase
