#include "core/host_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto {

namespace {

bool ascii_lower_equals(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool is_number_space(char32_t c) { return is_host_space(c) && (c < 0x1C || c > 0x1F); }

std::optional<double> python_float(std::u32string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_number_space(text[b])) ++b;
  while (e > b && is_number_space(text[e - 1])) --e;
  if (b == e) return std::nullopt;
  // ASCII form: digits of every script folded, underscores only between
  // digits (dropped), anything else outside ASCII refused.
  std::string s;
  for (size_t i = b; i < e; ++i) {
    char32_t c = text[i];
    if (c == U'_') {
      bool digit_before = i > b && decimal_digit_value(text[i - 1]) >= 0;
      bool digit_after = i + 1 < e && decimal_digit_value(text[i + 1]) >= 0;
      if (!digit_before || !digit_after) return std::nullopt;
      continue;
    }
    int d = decimal_digit_value(c);
    if (d >= 0) {
      s.push_back(static_cast<char>('0' + d));
    } else if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  std::string_view rest(s.data() + i, s.size() - i);
  if (ascii_lower_equals(rest, "inf") || ascii_lower_equals(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ascii_lower_equals(rest, "nan")) return negative ? -NAN : NAN;
  // digits [. digits] | . digits, then an optional exponent.
  size_t p = 0, int_digits = 0, frac_digits = 0;
  while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9') ++p, ++int_digits;
  if (p < rest.size() && rest[p] == '.') {
    ++p;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9') ++p, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (p < rest.size() && (rest[p] == 'e' || rest[p] == 'E')) {
    ++p;
    if (p < rest.size() && (rest[p] == '+' || rest[p] == '-')) ++p;
    size_t exp_digits = 0;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9') ++p, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (p != rest.size()) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

double python_round(double value, int ndigits) {
  if (!std::isfinite(value) || value == 0.0) return value;
  if (ndigits > 323) return value;
  if (ndigits < -308) return 0.0 * value;
  if (ndigits < 0) {
    double pow10 = std::pow(10.0, -ndigits);
    double y = std::nearbyint(value / pow10) * pow10;  // adequate for the callers' non-negative digits
    return y;
  }
  // glibc prints the exact binary value correctly rounded, halves to even:
  // the same digits the host's dtoa gives in its rounding mode.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", ndigits, value);
  return std::strtod(buffer, nullptr);
}

}  // namespace vexto
