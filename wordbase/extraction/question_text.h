// The first steps every extraction pass shares: clean the question, turn
// its Chinese numerals into digits, cut it into tagged words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "segment/segmenter.h"

namespace vexto::wordbase {

// A value of the passes as the host sees it: an int or a float.
struct HostNumber {
  double value = -1;
  bool is_float = false;
  static HostNumber integer(double v) { return {v, false}; }
  static HostNumber real(double v) { return {v, true}; }
};

struct CutQuestion {
  std::u32string text;  // the converted question
  std::vector<segment::TaggedWord> words;
  std::vector<std::string> warnings;  // of the numeral conversion
};

// Deletes the characters `strip` accepts (when given: a one-character
// pattern such as "[\s（）]" as a test), then ",", "，" and " ", converts
// the numerals and cuts the result. No GIL needed.
CutQuestion cut_question(std::u32string_view question, bool (*strip)(char32_t));

// The one-character patterns the passes delete: "\s" and "[\s（）]".
bool is_space(char32_t c);
bool is_space_or_paren(char32_t c);

// str.strip() with the host's white space.
std::u32string_view strip_space(std::u32string_view s);

bool contains(std::u32string_view text, std::u32string_view part);

}  // namespace vexto::wordbase
