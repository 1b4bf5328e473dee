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

// Deletes the matches of `strip` (when given), then ",", "，" and " ",
// converts the numerals and cuts the result. No GIL needed.
CutQuestion cut_question(std::u32string_view question, const Regex* strip);

// str.strip() with the host's white space.
std::u32string_view strip_space(std::u32string_view s);

bool contains(std::u32string_view text, std::u32string_view part);

}  // namespace vexto::wordbase
