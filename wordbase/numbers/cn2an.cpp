/*
 * Converts Chinese numerals to Arabic numbers and back, and rewrites numeral phrases inside
 * running text. For cn2an, the text is folded to common characters, then check() validates it and
 * splits it into sign, integer and decimal; the integer is summed as exact decimal text and a
 * decimal part is added as a double. Smart mode leans on an2cn, which turns digit runs into
 * numerals so that one grammar serves both. transform_cn2an runs five regex passes, each over the
 * output of the one before, and converts phrases through smart mode. Bad input is thrown as
 * Cn2anError, which transform_cn2an turns into a warning.
 */
#include "wordbase/numbers/cn2an.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "core/host_signals.h"
#include "core/json_writer.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/host_number.h"

namespace vexto::wordbase {
namespace {

using u32 = std::u32string;
using u32v = std::u32string_view;

// The package's tables.
constexpr u32v kNumberChars = U"零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖";
// Parallel to kNumberChars by index, as kUnitExponents is to kUnitChars, so a character added to
// one table needs its entry in the other.
constexpr int kNumberValues[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
constexpr u32v kUnitChars = U"十拾百佰千仟万亿";
constexpr int kUnitExponents[] = {1, 1, 2, 2, 3, 3, 4, 8};
constexpr u32v kLowDigits = U"零一二三四五六七八九";
constexpr u32v kUpDigits = U"零壹贰叁肆伍陆柒捌玖";
// The length is explicit because the literal starts with NUL, where a view built from the bare
// pointer would end. The index is a power of ten, and the size, 16, is also the digit limit of
// integer_to_chinese.
constexpr u32v kLowOrder{U"\0十百千万十百千亿十百千万十百千", 16};  // place 0 has no unit
constexpr u32v kUpOrder{U"\0拾佰仟万拾佰仟亿拾佰仟万拾佰仟", 16};
// Every character each check admits (the values of its number table, then
// 点 and 负; smart mode adds ASCII digits, "." and "-").
constexpr u32v kStrictChars = U"零一壹二贰三叁四肆五伍六陆七柒八捌九玖十拾百佰千仟万亿点负";
// Beyond the strict set this admits 〇, 幺, 两 and 仨.
constexpr u32v kNormalChars = U"零〇一壹幺二贰两三叁仨四肆五伍六陆七柒八捌九玖十拾百佰千仟万亿点负";
constexpr u32v kSmartExtra = U"01234567890.-";

// A miss is -1 because 0 is the value of 零; callers test for >= 0.
int number_value(char32_t c) {
  size_t i = kNumberChars.find(c);
  return i == u32v::npos ? -1 : kNumberValues[i];
}
int unit_exponent(char32_t c) {
  size_t i = kUnitChars.find(c);
  return i == u32v::npos ? -1 : kUnitExponents[i];
}

std::string utf8(u32v s) { return u32_to_utf8(s); }

[[noreturn]] void fail(const std::string& message) { throw Cn2anError(Cn2anError::kValue, message); }

// The package's preprocessing: traditional numeral characters to simplified
// ones, full-width forms to ASCII.
u32 preprocess(u32v s) {
  // Each replacement is one character for one, so the length is kept and a non-empty text stays
  // non-empty.
  static const std::map<char32_t, char32_t> kSimplified = {
      {U'萬', U'万'}, {U'億', U'亿'}, {U'貳', U'贰'}, {U'陸', U'陆'}, {U'兩', U'两'}, {U'叄', U'叁'}, {U'參', U'参'},
  };
  u32 out(s);
  size_t seen = 0;
  for (char32_t& c : out) {
    if ((++seen & 0xFFFF) == 0) poll_host_signals();
    if (auto it = kSimplified.find(c); it != kSimplified.end()) {
      c = it->second;
    } else if (c == 0x3000) {
      c = U' ';
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      // Full-width "１", U+FF11, less 0xFEE0 is U+0031, the ASCII digit.
      c -= 0xFEE0;
    }
  }
  return out;
}

// str.replace: one pass that builds the result, so replacing a character
// by a longer text stays linear in the text.
u32 replace_all(u32v s, u32v from, u32v to) {
  // `from` must not be empty, or p would never advance and the loop would not end.
  u32 out;
  out.reserve(s.size());
  size_t p = 0;
  for (size_t q; (q = s.find(from, p)) != u32v::npos; p = q + from.size()) {
    out.append(s.substr(p, q - p));
    out.append(to);
  }
  out.append(s.substr(p));
  return out;
}

// A non-negative integer as exponent -> coefficient sums, normalised to
// decimal text at the end (the package's ints have no size limit).
class BigDecimal {
 public:
  // Values for the same exponent add up, so a coefficient may pass 9; text() carries the excess. A
  // coefficient of 18 at exponent 4 is written as 180000.
  void add(size_t exponent, int value) {
    if (coeff_.size() <= exponent) coeff_.resize(exponent + 1, 0);
    coeff_[exponent] += value;
  }
  std::string text() const {
    std::vector<long long> d(coeff_.begin(), coeff_.end());
    std::string out;
    long long carry = 0;
    // Digits come out lowest first, and the loop runs past the last coefficient while a carry
    // remains. The zeros then dropped from the end are the number's leading zeros.
    for (size_t i = 0; i < d.size() || carry; ++i) {
      long long v = carry + (i < d.size() ? d[i] : 0);
      out.push_back(static_cast<char>('0' + v % 10));
      carry = v / 10;
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    if (out.empty()) out = "0";
    return std::string(out.rbegin(), out.rend());
  }

 private:
  std::vector<long long> coeff_;
};

// The strict and normal patterns, built as the package builds them: the
// positional grammar over the plain digits, each digit then widened to its
// variants.
struct Patterns {
  // Both expressions are anchored at each end, so a search with them tests the whole part.
  Regex int_pattern;
  Regex dec_pattern;
};

// The pairs are applied in turn, which works because no variant put in is itself the key of a
// later pair.
u32 widen(u32 pattern, bool normal) {
  static const std::pair<u32v, u32v> kStrict[] = {
      {U"一", U"一壹"}, {U"二", U"二贰"}, {U"三", U"三叁"}, {U"四", U"四肆"}, {U"五", U"五伍"},
      {U"六", U"六陆"}, {U"七", U"七柒"}, {U"八", U"八捌"}, {U"九", U"九玖"}, {U"十", U"十拾"},
      {U"百", U"百佰"}, {U"千", U"千仟"}};
  static const std::pair<u32v, u32v> kNormal[] = {
      {U"零", U"零〇"}, {U"一", U"一壹幺"}, {U"二", U"二贰两"}, {U"三", U"三叁仨"}, {U"四", U"四肆"},
      {U"五", U"五伍"}, {U"六", U"六陆"},   {U"七", U"七柒"},   {U"八", U"八捌"},   {U"九", U"九玖"},
      {U"十", U"十拾"}, {U"百", U"百佰"},   {U"千", U"千仟"}};
  if (normal) {
    for (const auto& [from, to] : kNormal) pattern = replace_all(pattern, from, to);
  } else {
    for (const auto& [from, to] : kStrict) pattern = replace_all(pattern, from, to);
  }
  return pattern;
}

// Built from small ranges up to large ones. Units stand in brackets although they are single
// characters: widening turns 十 into 十拾, which outside a class would demand both. A skipped place
// needs 零, so 一百零五 matches and 一百五 does not.
Patterns make_patterns(bool normal) {
  const u32 d0 = U"[零]", d19 = U"[一二三四五六七八九]";
  const u32 p10_99 = d19 + U"?[十]" + d19 + U"?";
  const u32 p1_99 = U"(" + p10_99 + U"|" + d19 + U")";
  const u32 p100_999 = U"(" + d19 + U"[百]([零]" + d19 + U")?|" + d19 + U"[百]" + p10_99 + U")";
  const u32 p1_999 = U"(" + p100_999 + U"|" + p1_99 + U")";
  const u32 p1000_9999 = U"(" + d19 + U"[千]([零]" + p1_99 + U")?|" + d19 + U"[千]" + p100_999 + U")";
  const u32 p1_9999 = U"(" + p1000_9999 + U"|" + p1_999 + U")";
  // After 万 comes either 零 with a number below 1000 or a full thousands group: 一万零二百 and 一万二千
  // match, 一万二百 does not.
  const u32 p1e4 = U"(" + p1_9999 + U"[万]([零]" + p1_999 + U")?|" + p1_9999 + U"[万]" + p1000_9999 + U")";
  const u32 p1_1e8 = U"(" + p1e4 + U"|" + p1_9999 + U")";
  const u32 p1e8 = U"(" + p1_1e8 + U"[亿]([零]" + p1_1e8 + U")?|" + p1_1e8 + U"[亿]" + p1e4 + U")";
  const u32 p1_1e16 = U"(" + p1e8 + U"|" + p1_1e8 + U")";
  const u32 int_pattern = U"^(" + d0 + U"|" + p1_1e16 + U")$";
  // Strict mode wants 1 to 16 digits with the last not 零. Normal mode takes 0 to 16 of any, so it
  // accepts a point with nothing after it.
  const u32 dec_pattern = normal ? U"^[零一二三四五六七八九]{0,16}$" : U"^[零一二三四五六七八九]{0,15}[一二三四五六七八九]$";
  return {Regex(widen(int_pattern, normal)), Regex(widen(dec_pattern, normal))};
}

const Patterns& patterns(bool normal) {
  // Compiled once, on the first call, which builds both sets whichever is asked for.
  static const Patterns kStrictPatterns = make_patterns(false);
  static const Patterns kNormalPatterns = make_patterns(true);
  return normal ? kNormalPatterns : kStrictPatterns;
}

std::string int_literal_error(const u32& s) {
  return "invalid literal for int() with base 10: '" + utf8(s) + "'";
}

// an2cn's integer part in the numerals of `digits` and `order`.
u32 integer_to_chinese(u32 data, u32v digits, u32v order) {
  // int(data): leading zeros go; anything but ASCII digits is the host's error.
  if (data.empty()) fail(int_literal_error(data));
  // an2cn lets "-" through at any position; one that is not the leading sign is refused here.
  for (char32_t c : data) {
    if (c < U'0' || c > U'9') fail(int_literal_error(data));
  }
  size_t first = data.find_first_not_of(U'0');
  data = first == u32::npos ? u32(U"0") : data.substr(first);
  const size_t n = data.size();
  // This also keeps every index into `order` below its size.
  if (n > order.size()) fail("超出数据范围，最长支持 " + std::to_string(order.size()) + " 位");
  auto unit = [&](size_t k) { return order[k] == 0 ? u32() : u32(1, order[k]); };
  u32 out;
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<int>(data[i] - U'0');
    size_t place = n - i - 1;
    if (d != 0) {
      out += digits[d];
      out += unit(place);
    } else {
      // The lowest place of a group of four writes its unit even for a zero, so that 万 or 亿 is not
      // lost: 100000 gives 一十零万零零 here. The replacements below make that 一十万零, and trimming leaves
      // 一十万.
      if (place % 4 == 0) {
        out += digits[0];
        out += unit(place);
      }
      // A run of zeros inside a group gives a single 零: 1002 becomes 一千零二. back() has something to
      // read, since with i > 0 the first digit was not zero.
      if (i > 0 && out.back() != U'零') out += digits[0];
    }
  }
  // The order matters: 亿万 arises when 零万 loses its 零. For 100000000 the text goes from 一亿零零万零零
  // through 一亿零万零 and 一亿万零 to 一亿零.
  out = replace_all(out, U"零零", U"零");
  out = replace_all(out, U"零万", U"万");
  out = replace_all(out, U"零亿", U"亿");
  out = replace_all(out, U"亿万", U"亿");
  size_t b = out.find_first_not_of(U'零');
  if (b == u32::npos) {
    out.clear();
  } else {
    out = out.substr(b, out.find_last_not_of(U'零') - b + 1);
  }
  // 10 is written 十 and 100000 十万. The formal numerals start with 壹拾 and keep their first digit.
  if (out.starts_with(U"一十")) out = out.substr(1);
  // The number 0 was trimmed away entirely above and comes back here.
  if (out.empty()) out = U"零";
  return out;
}

u32 copy_digits(u32v num) {
  u32 out;
  for (char32_t c : num) out += kLowDigits[c - U'0'];
  return out;
}

// re.sub(r"\d+", f, s) over the ASCII digits the checks let through.
template <typename F>
u32 replace_digit_runs(u32v s, F f) {
  // `f` receives each run whole, so 3千15 calls it with 3 and with 15.
  u32 out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] >= U'0' && s[i] <= U'9') {
      size_t j = i;
      while (j < s.size() && s[j] >= U'0' && s[j] <= U'9') ++j;
      out += f(s.substr(i, j - i));
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// What check() hands to cn2an: either a finished result in `direct`, or the parts still to be
// converted. `all_numbers` marks an integer without units, which is read digit by digit.
struct Checked {
  int sign;  // 0: `direct` already holds the result
  u32 integer;
  bool has_decimal = false;
  u32 decimal;
  bool all_numbers = false;
  CnNumber direct;
};

// The integer part as an int with the package's unit arithmetic.
std::string integer_convert(const u32& data) {
  // Reads from the right. `unit` is the exponent for the next digit and `ten_thousand` that of the
  // current 万 or 亿 group. In 二千三百万, 万 sets both to 4, 百 moves the unit to 2 + 4 = 6 for 三, and 千
  // to 7 for 二: 23000000.
  BigDecimal out;
  int unit = 0, ten_thousand = 0;  // exponents of ten
  const size_t n = data.size();
  for (size_t index = 0; index < n; ++index) {
    char32_t c = data[n - 1 - index];
    if (int v = number_value(c); v >= 0) {
      out.add(static_cast<size_t>(unit), v);
    } else if (int e = unit_exponent(c); e >= 0) {
      unit = e;
      if (unit % 4 == 0) {
        if (unit > ten_thousand) {
          ten_thousand = unit;
        } else {
          // A group unit left of an equal or larger one multiplies it: in 一万亿 the exponents 8 and
          // 4 make 12.
          ten_thousand = unit + ten_thousand;
          unit = ten_thousand;
        }
      }
      if (unit < ten_thousand) unit = unit + ten_thousand;
      // A unit at the very front has no digit and counts as one: 十五 is 10 + 5.
      if (index == n - 1) out.add(static_cast<size_t>(unit), 1);
    } else {
      fail(utf8(u32(1, c)) + " 不在转化范围内");
    }
  }
  return out.text();
}

// Takes just texts that matched kAllNumbers, so number_value never misses. Leading zeros go, as
// from an int: 零零七 gives 7.
std::string direct_convert(const u32& data) {
  std::string out;
  for (char32_t c : data) out.push_back(static_cast<char>('0' + number_value(c)));
  size_t b = out.find_first_not_of('0');
  return b == std::string::npos ? "0" : out.substr(b);
}

double decimal_convert(u32 data) {
  size_t len = data.size();
  if (len > 16) {
    data = data.substr(0, 16);
    len = 16;
  }
  double out = 0;
  // Adds from the last digit to the first, 二五 as 0.05 + 0.2; another order could change the last
  // bits of the double.
  for (size_t index = data.size(); index-- > 0;) {
    out += number_value(data[index]) * std::pow(10.0, -static_cast<double>(index + 1));
  }
  return python_round(out, static_cast<int>(len));
}

std::string float_to_int_text(double x) {
  if (std::isinf(x)) throw Cn2anError(Cn2anError::kValue, "cannot convert float infinity to integer");
  if (std::isnan(x)) throw Cn2anError(Cn2anError::kValue, "cannot convert float NaN to integer");
  // The largest double has 309 digits before the point, so the buffer holds any finite value.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(x));
  std::string s = buffer;
  return s == "-0" ? "0" : s;
}

Checked check(u32 data, std::string_view mode) {
  for (u32v word : {u32v(U"元整"), u32v(U"圆整"), u32v(U"元正"), u32v(U"圆正")}) {
    if (data.size() >= 2 && u32v(data).substr(data.size() - 2) == word) data.resize(data.size() - 2);
  }
  if (mode != "strict") {
    for (char32_t word : {U'圆', U'元'}) {
      // Tested on each turn, as removing 圆 may have emptied the text before 元 is looked for.
      if (data.empty()) throw Cn2anError(Cn2anError::kIndex, "string index out of range");
      if (data.back() == word) data.pop_back();
    }
  }
  // Amounts become decimals before the character check, which knows no 元, 角 or 分: 三元五角二分 turns
  // into 三点五二.
  static const Regex kYuanJiaoFen(u32v(U"^.*?[元圆][零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖]角([零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖]分)?$"));
  if (kYuanJiaoFen.search(data)) {
    data = replace_all(replace_all(replace_all(data, U"元", U"点"), U"角", U""), U"分", U"");
  }
  // integer_convert counts a bare unit as one just at the front of the text. With 一 put in, 一千零十
  // gives 1010; without it the ten would add nothing.
  data = replace_all(data, U"零十", U"零一十");
  data = replace_all(data, U"零百", U"零一百");

  const bool smart = mode == "smart";
  const u32v allowed = mode == "strict" ? kStrictChars : kNormalChars;
  size_t seen = 0;
  for (char32_t c : data) {
    if ((++seen & 0xFFFF) == 0) poll_host_signals();
    if (allowed.find(c) == u32v::npos && !(smart && kSmartExtra.find(c) != u32v::npos)) {
      fail("当前为" + std::string(mode) + "模式，输入的数据不在转化范围内：" + utf8(u32(1, c)) + "！");
    }
  }
  // Strict mode skips the test above, so a text such as 元整, now empty, stops here before data[0]
  // is read.
  if (data.empty()) throw Cn2anError(Cn2anError::kIndex, "string index out of range");
  Checked r{};
  r.sign = 1;
  if (data[0] == U'负') {
    data = data.substr(1);
    r.sign = -1;
  }
  // Kept for the last error message, since r.integer may be rewritten below.
  const u32 checked = data;
  bool normal = mode != "strict";
  if (size_t p = data.find(U'点'); p != u32::npos) {
    if (data.find(U'点', p + 1) != u32::npos) fail("数据中包含不止一个点！");
    r.integer = data.substr(0, p);
    r.decimal = data.substr(p + 1);
    r.has_decimal = true;
    if (smart) {
      // The integer run is read as a number, the decimal run digit by digit: 3点05 needs 零五, where
      // an2cn would drop the zero.
      r.integer = replace_digit_runs(r.integer, [](u32v d) { return an2cn(d); });
      r.decimal = replace_digit_runs(r.decimal, [](u32v d) { return copy_digits(d); });
    }
  } else {
    r.integer = data;
    if (smart) {
      // Plain digits with at most one unit skip the grammar: 1.5万 becomes the integer text 15000,
      // while 15 without a unit is returned as a float.
      static const Regex kPlainNumber(u32v(U"^-?\\d+(\\.\\d+)?[十拾百佰千仟万亿]?$"));
      if (kPlainNumber.search(r.integer)) {
        char32_t last = r.integer.back();
        if (int e = unit_exponent(last); e >= 0) {
          // The pattern has already proved that what precedes the unit reads as a float, so the
          // optional is used unchecked.
          std::optional<double> v = python_float(u32v(r.integer).substr(0, r.integer.size() - 1));
          r.direct.digits = float_to_int_text(*v * std::pow(10.0, e));
        } else {
          r.direct.is_float = true;
          r.direct.value = *python_float(r.integer);
        }
        r.sign = 0;
        return r;
      }
      r.integer = replace_digit_runs(r.integer, [](u32v d) { return an2cn(d); });
    }
  }

  const Patterns& p = patterns(normal);
  auto decimal_ok = [&] { return !r.has_decimal || p.dec_pattern.search(r.decimal).has_value(); };
  if (p.int_pattern.search(r.integer)) {
    if (decimal_ok()) return r;
  } else if (!normal) {
    fail("不符合格式的数据：" + utf8(r.integer));
  } else {
    static const Regex kAllNumbers(u32v(U"^[零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖]+$"));
    // Digits without units are read in sequence, as in a year: 二零二一 gives 2021.
    if (kAllNumbers.search(r.integer) && decimal_ok()) {
      r.all_numbers = true;
      return r;
    }
    // Spoken forms: 一万二, 两千三, 十三万六.
    static const Regex kSpoken(u32v(
        U"^([零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖]{0,2}[十拾百佰千仟万亿])+[零〇一壹幺二贰两三叁四肆五伍六陆七柒八捌九玖]$"));
    // The last digit belongs to the unit below the one before it: 一万二 has exponent 4, takes 千 for
    // 3 and is converted as 一万二千, 12000.
    if (r.integer.size() >= 3 && kSpoken.search(r.integer)) {
      int e = unit_exponent(r.integer[r.integer.size() - 2]);
      // The unit one below the last one; the package's table has none below
      // 十 or next to 亿, and fails with the missing key (10 ** (e - 1)).
      static const char32_t kLowerUnit[] = {0, U'十', U'百', U'千'};
      const int lower = e - 1;
      if (lower < 1 || lower > 3) throw Cn2anError(Cn2anError::kKey, "1" + std::string(static_cast<size_t>(lower), '0'));
      r.integer += kLowerUnit[lower];
      if (decimal_ok()) return r;
    }
  }
  fail("不符合格式的数据：" + utf8(checked));
}

// The package's fix-up of int + decimal: round to the decimal's length.
CnNumber with_decimal(const std::string& integer, const Checked& r) {
  CnNumber out;
  out.is_float = true;
  // The sum is a double, so an integer part above 2^53 can lose its lowest digits. Rounding to the
  // decimal's length removes binary noise.
  double sum = std::strtod(integer.c_str(), nullptr) + decimal_convert(r.decimal);
  out.value = python_round(sum, static_cast<int>(r.decimal.size()));
  return out;
}

// The package reads an int from digit text and writes it back as text; the
// host refuses both past its digit limit, which it never sets below 640.
void check_digit_limit(const CnNumber& n) {
  // Numbers up to this length return without asking the host for its limit; a limit of 0 means
  // none.
  constexpr size_t kLowestLimit = 640;
  if (n.is_float) return;
  const size_t digits = n.digits.size() - (n.digits[0] == '-' ? 1 : 0);
  if (digits <= kLowestLimit) return;
  const size_t limit = host_int_digit_limit();
  if (limit == 0 || digits <= limit) return;
  fail("Exceeds the limit (" + std::to_string(limit) + " digits) for integer string conversion: value has " +
       std::to_string(digits) + " digits; use sys.set_int_max_str_digits() to increase the limit");
}

}  // namespace

std::string CnNumber::str() const { return is_float ? float_repr(value) : digits; }

CnNumber cn2an(std::u32string_view text, std::string_view mode) {
  if (mode != "strict" && mode != "normal" && mode != "smart") fail("mode 仅支持 ['strict', 'normal', 'smart'] ！");
  // 廿 has to go before check(), whose tables do not admit it: 廿三 is read as 二十三.
  u32 data = replace_all(preprocess(text), U"廿", U"二十");
  Checked r = check(std::move(data), mode);
  if (r.sign == 0) return r.direct;
  CnNumber out;
  std::string integer = r.all_numbers ? direct_convert(r.integer) : integer_convert(r.integer);
  if (r.has_decimal) {
    out = with_decimal(integer, r);
    out.value *= r.sign;
  } else {
    // Zero takes no minus sign, so 负零 gives 0.
    out.digits = r.sign < 0 && integer != "0" ? "-" + integer : integer;
  }
  return out;
}

std::u32string an2cn(std::u32string_view text, std::string_view mode) {
  if (text.empty()) fail("输入数据为空！");
  if (mode != "low" && mode != "up" && mode != "direct") fail("mode 仅支持 ['low', 'up', 'direct'] ！");
  u32 data = preprocess(text);
  size_t seen = 0;
  for (char32_t c : data) {
    if ((++seen & 0xFFFF) == 0) poll_host_signals();
    if (!(c >= U'0' && c <= U'9') && c != U'.' && c != U'-') fail("输入的数据不在转化范围内：" + utf8(u32(1, c)) + "！");
  }
  u32 sign;
  if (data[0] == U'-') {
    sign = U"负";
    data = data.substr(1);
  }
  // Direct mode spells out the characters one by one, with no length limit and leading zeros kept:
  // 007 gives 零零七.
  if (mode == "direct") {
    u32 out;
    for (char32_t c : data) {
      if (c == U'.') {
        out += U'点';
      } else if (c == U'-') {
        fail(int_literal_error(U"-"));
      } else {
        out += kLowDigits[c - U'0'];
      }
    }
    return sign + out;
  }
  const u32v digits = mode == "up" ? kUpDigits : kLowDigits;
  const u32v order = mode == "up" ? kUpOrder : kLowOrder;
  size_t dot = data.find(U'.');
  if (dot == u32::npos) return sign + integer_to_chinese(data, digits, order);
  if (data.find(U'.', dot + 1) != u32::npos) fail("输入格式错误：" + utf8(data) + "！");
  // ".5" fails here, because its integer part is empty.
  u32 out = integer_to_chinese(data.substr(0, dot), digits, order);
  u32 decimal = data.substr(dot + 1);
  // "5." gives 五, with no 点. Decimals past the sixteenth are cut off, not rounded.
  if (!decimal.empty()) out += U'点';
  if (decimal.size() > 16) decimal.resize(16);
  for (char32_t c : decimal) {
    if (c < U'0' || c > U'9') fail(int_literal_error(u32(1, c)));
    out += digits[c - U'0'];
  }
  return sign + out;
}

// The passes go from special to general: dates, fractions, percentages, temperatures, then bare
// numerals. The last would otherwise convert the numerals of a phrase before its own pass could
// see it whole. A null `warnings` discards the messages.
std::u32string transform_cn2an(std::u32string_view text, std::vector<std::string>* warnings) {
  // The package's phrase patterns. Its date pattern's "." is unescaped, so it
  // takes any character there.
  static const u32 kCn = U"负?([零一二三四五六七八九十拾百佰千仟万亿]+点)?[零一二三四五六七八九十拾百佰千仟万亿]+";
  static const u32 kSmart = U"-?([0-9]+.)?[0-9]+[十拾百佰千仟万亿]+";
  // Every part of the date pattern is optional, so it matches the empty
  // string everywhere; the look-ahead (the characters a non-empty match can
  // start with) only skips those empty matches, which change nothing.
  static const Regex kDate(U"(?=[-0-9负零一二三四五六七八九十拾百佰千仟万亿])(((" + kSmart + U")|(" + kCn +
                           U"))年)?([零一二三四五六七八九十]+月)?([零一二三四五六七八九十]+日)?");
  static const Regex kDateNumber(U"((" + kSmart + U")|(" + kCn + U"))");
  static const Regex kFraction(kCn + U"分之" + kCn);
  static const Regex kPercent(U"百分之" + kCn);
  static const Regex kPercentNumber(U"(?<=百分之)" + kCn);
  static const Regex kCelsius(kCn + U"摄氏度");
  static const Regex kCelsiusNumber(kCn + U"(?=摄氏度)");
  static const Regex kNumber(kCn);

  auto smart_text = [](u32v s) {
    CnNumber n = cn2an(s, "smart");
    check_digit_limit(n);
    return utf8_to_u32(n.str());
  };
  // An error in one number leaves through sub, so guarded keeps the whole phrase rather than a
  // half-converted one.
  auto numbers_in = [&](const Regex& re, u32v s) {
    return re.sub(s, [&](const Regex::Match& m) { return smart_text(m.group(s)); });
  };
  // A phrase whose conversion fails stays as it is, with a warning. Each
  // distinct phrase of a pass is converted once: numeral phrases repeat.
  auto guarded = [&](const Regex& re, u32v s, auto convert) {
    struct Converted {
      u32 text;
      std::string warning;  // empty: converted
    };
    // Lives for one pass, since another pass converts the same phrase differently.
    std::unordered_map<u32, Converted> seen;
    auto convert_once = [&](u32v phrase) {
      // A lone unit other than ten (the 万 of 万元) is the commonest phrase
      // the package refuses; its refusal is known without raising one.
      if (phrase.size() == 1 && u32v(U"百佰千仟万亿").find(phrase[0]) != u32v::npos) {
        return Converted{u32(phrase), "不符合格式的数据：" + utf8(phrase)};
      }
      try {
        return Converted{convert(phrase), ""};
      } catch (const Cn2anError& e) {
        return Converted{u32(phrase), e.what()};
      }
    };
    return re.sub(s, [&](const Regex::Match& m) -> u32 {
      u32v phrase = m.group(s);
      if (phrase.empty()) return u32();
      auto it = seen.find(u32(phrase));
      if (it == seen.end()) it = seen.emplace(u32(phrase), convert_once(phrase)).first;
      // A repeated phrase is converted once but warns at each occurrence.
      if (!it->second.warning.empty() && warnings) warnings->push_back(it->second.warning);
      return it->second.text;
    });
  };

  // Without a numeral character no pattern can match.
  if (text.find_first_of(U"零一二三四五六七八九十拾百佰千仟万亿廿半两") == std::u32string_view::npos) return u32(text);
  // These change wherever they stand, so 两万年 reaches the date pass as 2万年 and becomes 20000年.
  u32 s = replace_all(replace_all(replace_all(u32(text), U"廿", U"二十"), U"半", U"0.5"), U"两", U"2");
  s = guarded(kDate, s, [&](u32v p) { return numbers_in(kDateNumber, p); });
  s = guarded(kFraction, s, [&](u32v p) -> u32 {
    // 百分之 is left to the percentage pass.
    if (p[0] == U'百') return u32(p);
    u32 converted = numbers_in(kNumber, p);
    size_t at = converted.find(U"分之");
    if (at == u32::npos) throw Cn2anError(Cn2anError::kValue, "not enough values to unpack (expected 2, got 1)");
    if (converted.find(U"分之", at + 2) != u32::npos) {
      throw Cn2anError(Cn2anError::kValue, "too many values to unpack (expected 2)");
    }
    // The denominator is spoken first: 三分之一 is 3分之1 after conversion and is turned round to 1/3.
    return converted.substr(at + 2) + U"/" + converted.substr(0, at);
  });
  // The look-behind keeps the 百 of 百分之 from being converted as a number: 百分之五十 becomes 百分之50, then
  // 50%.
  s = guarded(kPercent, s, [&](u32v p) { return replace_all(numbers_in(kPercentNumber, p), U"百分之", U"") + U"%"; });
  s = guarded(kCelsius, s, [&](u32v p) { return replace_all(numbers_in(kCelsiusNumber, p), U"摄氏度", U"℃"); });
  return guarded(kNumber, s, [&](u32v p) { return smart_text(p); });
}

}  // namespace vexto::wordbase
