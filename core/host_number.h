// The host's float() of a text and round() of a float, for code that reads
// numbers out of words as the host would.
#pragma once

#include <optional>
#include <string_view>

namespace vexto {

// The white space int() and float() strip around a number: what
// str.isspace() accepts but U+001C..U+001F, which the host keeps as ASCII.
bool is_number_space(char32_t c);

// float(text): surrounding white space, "_" between digits, any Unicode
// decimal digit, "inf"/"infinity"/"nan" in any case; std::nullopt where the
// host raises ValueError.
std::optional<double> python_float(std::u32string_view text);

// round(value, ndigits) for a float: correctly rounded, halves to even on
// the exact binary value.
double python_round(double value, int ndigits);

}  // namespace vexto
