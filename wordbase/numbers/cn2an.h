// Conversions between Chinese and Arabic numerals, result for result and
// error for error what the cn2an package (0.5.22) gives:
//   cn2an(text, mode)        cn2an.cn2an   (modes "strict", "normal", "smart")
//   an2cn(text, mode)        cn2an.an2cn   (modes "low", "up", "direct")
//   transform_cn2an(text)    cn2an.transform(text, "cn2an")
// Needs no GIL.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::wordbase {

// A failure the package raises; `kind` names the host exception class.
struct Cn2anError : std::runtime_error {
  enum Kind { kValue, kIndex, kKey };
  Cn2anError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
  Kind kind;
};

// The package's result: a host int (any size, as decimal text) or float.
struct CnNumber {
  bool is_float = false;
  double value = 0;    // when is_float
  std::string digits;  // when not: decimal text with an optional "-"
  // str() of the host value.
  std::string str() const;
};

CnNumber cn2an(std::u32string_view text, std::string_view mode = "strict");

// `text` is the decimal text of the number (a host number's text with its
// exponent spelled out).
std::u32string an2cn(std::u32string_view text, std::string_view mode = "low");

// Every numeral phrase of `text` in Arabic digits. A phrase the package
// cannot convert stays as it is and its error text goes to `warnings`; so
// does one whose int has more digits than the host converts to text.
std::u32string transform_cn2an(std::u32string_view text, std::vector<std::string>* warnings);

// The host's limit on the digits of an int converted to or from decimal
// text (sys.get_int_max_str_digits(); 0: none). Takes the GIL.
size_t host_int_digit_limit();

}  // namespace vexto::wordbase
