/*
 * Cleans a question, converts its numerals and cuts it into tagged words, with small character and
 * substring helpers beside it.
 */
#include "wordbase/extraction/question_text.h"

#include "wordbase/numbers/cn2an.h"

namespace vexto::wordbase {

bool is_space(char32_t c) { return is_host_space(c); }
bool is_space_or_paren(char32_t c) { return is_host_space(c) || c == U'（' || c == U'）'; }

CutQuestion cut_question(std::u32string_view question, bool (*strip)(char32_t)) {
  std::u32string kept;
  kept.reserve(question.size());
  for (char32_t c : question) {
    if ((strip == nullptr || !strip(c)) && c != U',' && c != U'，' && c != U' ') kept.push_back(c);
  }
  CutQuestion out;
  out.text = transform_cn2an(kept, &out.warnings);
  // The cut runs on the converted text, so the words match out.text rather than the caller's
  // question.
  out.words = segment::tagged_cut(out.text);
  return out;
}

std::u32string_view strip_space(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_host_space(s[b])) ++b;
  while (e > b && is_host_space(s[e - 1])) --e;
  // The result is a view into the caller's text and must not outlive it; text of white space alone
  // gives an empty view.
  return s.substr(b, e - b);
}

bool contains(std::u32string_view text, std::u32string_view part) { return text.find(part) != std::u32string_view::npos; }

}  // namespace vexto::wordbase
