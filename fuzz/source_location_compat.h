// Included first in every file of a clang 14 build (the sanitizer and fuzz
// build): libstdc++ 12 defines std::source_location only when the compiler
// has __builtin_source_location, which clang has from version 15. This
// stand-in gives what the code uses (current() and line()), built on the
// __builtin_LINE() that clang 14 has. gcc builds never see it.
#pragma once

#include <version>

#if !defined(__cpp_lib_source_location) && defined(__clang__)
#include <cstdint>

namespace std {
struct source_location {
  static constexpr source_location current(uint_least32_t line = __builtin_LINE()) noexcept {
    source_location where;
    where.line_ = line;
    return where;
  }
  constexpr uint_least32_t line() const noexcept { return line_; }

 private:
  uint_least32_t line_ = 0;
};
}  // namespace std
#endif
