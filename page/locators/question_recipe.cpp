#include "page/locators/question_recipe.h"

#include <algorithm>
#include <stdexcept>

#include "core/json_writer.h"
#include "core/unicode.h"

namespace vexto::page {

std::u32string json_string(std::u32string_view text) {
  std::string out;
  append_json_string(out, u32_to_utf8(text), false);
  return utf8_to_u32(out);
}

long py_find(std::u32string_view text, std::u32string_view what) {
  size_t at = text.find(what);
  return at == std::u32string_view::npos ? -1 : static_cast<long>(at);
}

std::u32string py_slice(std::u32string_view text, long start, long stop) {
  const long n = static_cast<long>(text.size());
  auto clamp = [n](long i) { return std::clamp(i < 0 ? i + n : i, 0L, n); };
  long b = clamp(start), e = clamp(stop);
  return e > b ? std::u32string(text.substr(b, e - b)) : std::u32string();
}

namespace {

std::u32string without_json(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, U"json") == 0) {
      i += 4;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

bool has_all_markers(std::u32string_view t) {
  for (std::u32string_view m : {U"{", U"factorName", U"}", U"result"}) {
    if (t.find(m) == std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::u32string asked_question(std::u32string_view qq, bool bformat, const RecipeVariant& v) {
  const std::u32string text(qq);
  return cut_question(json_string(qq), &text, bformat, v);
}

std::u32string cut_question(const std::u32string& encoded, const std::u32string* qq_text, bool bformat,
                            const RecipeVariant& v) {
  const long end = static_cast<long>(1) << 62;
  std::u32string t = encoded;
  if (!v.cut_only_with_markers || has_all_markers(t)) {
    t = py_slice(t, py_find(t, U"{"), end);
    t = py_slice(t, py_find(t, U"factorName"), end);
    t = py_slice(t, 0, py_find(t, U"}") + 1);
    t = py_slice(t, 0, py_find(t, U"result") + (v.keep_result_letter ? 1 : 0));
    if (v.drop_json_before_tail) t = without_json(t);
  }
  if (bformat) {
    if (qq_text == nullptr) throw std::invalid_argument("the question must be text to keep its tail");
    const std::u32string& qq = *qq_text;
    t += U"\n";
    t += py_slice(qq, py_find(qq, U"</问题和回答模版>") + 10, end);
    t = py_slice(t, 0, py_find(t, U"<输出格式>"));
  }
  if (!v.drop_json_before_tail && !v.keep_json) t = without_json(t);
  if (v.never_empty && t.empty()) t = encoded;
  return t;
}

}  // namespace vexto::page
