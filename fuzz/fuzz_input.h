// What the fuzz targets make of libFuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexto::fuzz {

inline std::string_view bytes_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Code points of a host string made from bytes: UTF-8 sequences, including
// encoded surrogates and characters beyond the Basic Multilingual Plane,
// decode to their code point; any other byte becomes a lone surrogate
// U+DC80..U+DCFF, as the host's surrogate escapes hold undecodable bytes.
inline std::u32string code_points_of(const uint8_t* data, size_t size) {
  std::u32string out;
  out.reserve(size);
  for (size_t i = 0; i < size;) {
    uint8_t b = data[i];
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n != 0 && i + n <= size;
    for (size_t k = 1; ok && k < n; ++k) {
      ok = (data[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (data[i + k] & 0x3F);
    }
    if (ok && n > 1) {
      static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kLeast[n] && cp <= 0x10FFFF;
    }
    if (!ok) {
      out.push_back(0xDC00 + b);
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

}  // namespace vexto::fuzz
