#include "core/host_text.h"

#include <patchlevel.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <stdexcept>

#include "core/regex.h"

namespace vexto {

std::u32string_view host_strip(std::u32string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && is_host_space(s[begin])) ++begin;
  while (end > begin && is_host_space(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::u32string remove_host_space(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s)
    if (!is_host_space(c)) out.push_back(c);
  return out;
}

namespace {

// Ideographs, kana, hangul and ASCII other than capitals need no mapping:
// most document text is made of them alone.
bool maps_to_itself(char32_t c) {
  if (c < 0x80) return c < U'A' || c > U'Z';
  return (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF10 && c <= 0xFF19);
}

std::u16string to_utf16(std::u32string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Lone surrogates stay as they are; pairs formed by the case mapping cannot
// arise, since no mapping produces a surrogate.
std::u32string from_utf16(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u32string host_lower(std::u32string_view s) {
  bool simple = true;
  for (char32_t c : s) simple = simple && maps_to_itself(c);
  if (simple) return std::u32string(s);
  bool ascii = true;
  for (char32_t c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::u32string out(s);
    for (char32_t& c : out)
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    return out;
  }
  // A lone surrogate in the host's text would pair up with a neighbour in
  // UTF-16; map the runs between surrogates on their own.
  std::u32string out;
  size_t run = 0;
  auto flush = [&](size_t end) {
    if (end == run) return;
    std::u16string in = to_utf16(s.substr(run, end - run));
    std::u16string lowered(in.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                             reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<size_t>(n), u'\0');
      status = U_ZERO_ERROR;
      n = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), n, reinterpret_cast<const UChar*>(in.data()),
                       static_cast<int32_t>(in.size()), "", &status);
    }
    if (U_FAILURE(status)) throw std::runtime_error(std::string("lower-casing failed: ") + u_errorName(status));
    out += from_utf16(std::u16string_view(lowered.data(), static_cast<size_t>(n)));
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] < 0xE000) {
      flush(i);
      out.push_back(s[i]);
      run = i + 1;
    }
  }
  flush(s.size());
  return out;
}

bool host_isdigit(std::u32string_view s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (c < 0x80) {
      if (c < U'0' || c > U'9') return false;
      continue;
    }
    int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

int decimal_digit_value(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : -1;
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

namespace {

// unicodedata.unidata_version of the host this library is built for:
// characters that ICU assigns in a later version are unassigned to the host.
constexpr UVersionInfo kHostUnicode =
#if PY_MINOR_VERSION >= 14
    {16, 0, 0, 0};
#elif PY_MINOR_VERSION == 13
    {15, 1, 0, 0};
#elif PY_MINOR_VERSION == 12
    {15, 0, 0, 0};
#elif PY_MINOR_VERSION == 11
    {14, 0, 0, 0};
#else
    {13, 0, 0, 0};
#endif

bool assigned_to_host(char32_t c) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  return !std::lexicographical_compare(kHostUnicode, kHostUnicode + U_MAX_VERSION_LENGTH, age,
                                       age + U_MAX_VERSION_LENGTH);
}

void append_hex(std::u32string& out, char32_t c, int digits) {
  static constexpr char32_t kHex[] = U"0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace

bool host_isprintable(char32_t c) {
  if (c < 0x7F) return c >= 0x20;
  // Ideographs and hangul, most of document text, in every host version.
  if ((c >= 0x4E00 && c <= 0x9FFC) || (c >= 0xAC00 && c <= 0xD7A3)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return assigned_to_host(c);
  }
}

std::u32string host_repr(std::u32string_view s) {
  const char32_t quote =
      s.find(U'\'') != std::u32string_view::npos && s.find(U'"') == std::u32string_view::npos ? U'"' : U'\'';
  std::u32string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (char32_t c : s) {
    if (c == quote || c == U'\\') {
      out.push_back(U'\\');
      out.push_back(c);
    } else if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(U'\\');
      out.push_back(c == U'\t' ? U't' : c == U'\n' ? U'n' : U'r');
    } else if (host_isprintable(c)) {
      out.push_back(c);
    } else if (c <= 0xFF) {
      out += U"\\x";
      append_hex(out, c, 2);
    } else if (c <= 0xFFFF) {
      out += U"\\u";
      append_hex(out, c, 4);
    } else {
      out += U"\\U";
      append_hex(out, c, 8);
    }
  }
  out.push_back(quote);
  return out;
}

std::vector<std::u32string_view> host_splitlines(std::u32string_view s, bool keepends) {
  std::vector<std::u32string_view> lines;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    char32_t c = s[i];
    bool is_break = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                    c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!is_break) {
      ++i;
      continue;
    }
    size_t end = i;
    i += (c == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ? 2 : 1;
    lines.push_back(s.substr(start, (keepends ? i : end) - start));
    start = i;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

}  // namespace vexto
