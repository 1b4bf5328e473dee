// The host's str methods over code points, for C++ code that must give what
// the host's own text handling gives: strip, whitespace removal, lower,
// isdigit, isprintable, repr, splitlines and the digit values int() reads.
//
// Whitespace is the host's str.isspace() set (is_host_space); the case and
// digit tables are ICU's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexto {

// str.strip() without arguments.
std::u32string_view host_strip(std::u32string_view s);

// re.sub(r"\s+", "", s).
std::u32string remove_host_space(std::u32string_view s);

// str.lower(): full case mapping with the final-sigma rule.
std::u32string host_lower(std::u32string_view s);

// str.isdigit(): non-empty and every character a digit (decimal or other
// digit such as a superscript).
bool host_isdigit(std::u32string_view s);

// str.isprintable() of one character: false for controls, format
// characters, surrogates, private use, separators other than the blank and
// characters the host's Unicode version does not assign.
bool host_isprintable(char32_t c);

// repr() of a str: in single quotes, or double quotes when the text holds
// a single quote and no double one; the quote, backslash, \t, \n, \r and
// every character that is not printable escaped.
std::u32string host_repr(std::u32string_view s);

// The value of a decimal digit of any script, as int() reads it; -1 for
// any other character.
int decimal_digit_value(char32_t c);

// str.splitlines(keepends): breaks at \n, \r, \r\n, \v, \f, \x1c, \x1d,
// \x1e, \x85, U+2028 and U+2029.
std::vector<std::u32string_view> host_splitlines(std::u32string_view s, bool keepends);

}  // namespace vexto
