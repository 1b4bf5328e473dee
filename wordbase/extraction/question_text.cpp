#include "wordbase/extraction/question_text.h"

#include "wordbase/numbers/cn2an.h"

namespace vexto::wordbase {

CutQuestion cut_question(std::u32string_view question, const Regex* strip) {
  std::u32string text = strip ? strip->sub(question, std::u32string_view()) : std::u32string(question);
  std::u32string kept;
  kept.reserve(text.size());
  for (char32_t c : text) {
    if (c != U',' && c != U'，' && c != U' ') kept.push_back(c);
  }
  CutQuestion out;
  out.text = transform_cn2an(kept, &out.warnings);
  out.words = segment::tagged_cut(out.text);
  return out;
}

std::u32string_view strip_space(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_host_space(s[b])) ++b;
  while (e > b && is_host_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool contains(std::u32string_view text, std::u32string_view part) { return text.find(part) != std::u32string_view::npos; }

}  // namespace vexto::wordbase
