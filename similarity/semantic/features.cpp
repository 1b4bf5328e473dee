/*
 * Turns a text into the features the semantic comparison uses: words, character n-grams, a bit
 * mask of named concepts and a set of numbers. Words come from the segmenter, with a regular
 * expression taking over when it throws, and the term list puts them ahead of the n-grams as one
 * indexed sequence. Concepts are sought and numbers compared without whitespace. The concept table
 * and both patterns are function-local statics, built on first use and shared by later calls.
 */
#include "similarity/semantic/features.h"

#include <algorithm>
#include <exception>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"
#include "segment/segmenter.h"

namespace vexto::similarity {
namespace {

std::vector<std::u32string> fallback_words(std::u32string_view text) {
  static const Regex word(std::u32string_view(U"[\u4e00-\u9fa5]{2,}|[a-zA-Z]{2,}"));
  std::u32string lowered = host_lower(text);
  std::vector<std::u32string> out;
  for (const Regex::Match& m : word.find_all(lowered)) out.emplace_back(m.group(lowered));
  return out;
}

struct Concept {
  const char* key;
  std::vector<std::u32string_view> wordings;
};

const std::vector<Concept>& concepts() {
  static const std::vector<Concept> table = {
      {"project_execution", {U"项目实施", U"项目执行", U"执行过程", U"实施期间", U"本项目"}},
      {"quality_control", {U"质量管理", U"质量控制", U"质量保证", U"质量保障"}},
      {"team", {U"小组", U"团队", U"机构", U"组织"}},
      {"dedicated_person", {U"专人", U"专职", U"人员", U"负责人"}},
      {"equipment_supply", {U"设备供货", U"供货", U"供给", U"供应"}},
      {"installation_debug", {U"安装调试", U"安装", U"调试"}},
      {"after_sales", {U"售后服务", U"后续服务", U"服务"}},
      {"guarantee", {U"确保", U"保证", U"保障", U"满足", U"达到"}},
      {"work", {U"工作", U"事项", U"任务"}},
      {"bid_document", {U"招标文件", U"采购文件", U"投标文件"}},
      {"requirement", {U"要求", U"规定", U"规范", U"条款"}},
      {"delivery", {U"交付", U"到货", U"供货周期", U"交货"}},
      {"warranty", {U"质保", U"保修", U"质量保证期"}},
  };
  return table;
}

}  // namespace

std::vector<std::u32string> semantic_words(std::u32string_view text) {
  std::vector<std::u32string> segments;
  try {
    segments = segment::cut(text);
  } catch (const std::exception&) {
    return fallback_words(text);
  }
  std::vector<std::u32string> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if ((i & 0xFFF) == 0) poll_host_signals();  // a large text has millions of words
    std::u32string_view s = host_strip(segments[i]);
    // The length is taken after stripping: a lone letter between spaces is dropped, "2024" is
    // dropped as digits, and "AB12" is kept as "ab12".
    if (s.size() >= 2 && !host_isdigit(s)) out.push_back(host_lower(s));
  }
  return out;
}

TermList::TermList(std::u32string_view text) : compact_(remove_host_space(text)) {
  if (compact_.empty()) return;
  words_ = semantic_words(text);
  const size_t n = compact_.size();
  // N-grams are only counted here and cut on demand by operator[]: 5 characters give 4 + 3 + 2 =
  // 9. The guard keeps the unsigned n - size from wrapping on shorter texts.
  for (size_t size = 2; size <= 4; ++size) grams_ += n >= size ? n - size + 1 : 0;
}

// With 2 words and 5 compact characters, index 7 becomes 5 past the words, then 1 past the four
// 2-grams: the 3-gram at offset 1. The view points into this object and must not outlive it.
std::u32string_view TermList::operator[](size_t i) const {
  if (i < words_.size()) return words_[i];
  i -= words_.size();
  const size_t n = compact_.size();
  for (size_t size = 2; size <= 4; ++size) {
    size_t count = n >= size ? n - size + 1 : 0;
    if (i < count) return std::u32string_view(compact_).substr(i, size);
    i -= count;
  }
  return {};
}

const char* concept_key(int index) { return concepts()[index].key; }

uint16_t concept_mask(std::u32string_view text) {
  std::u32string compact = remove_host_space(text);
  uint16_t mask = 0;
  const auto& table = concepts();
  // The table needs at least kConceptCount entries, and the mask has room for 16 concepts.
  for (int i = 0; i < kConceptCount; ++i) {
    for (std::u32string_view wording : table[i].wordings) {
      if (compact.find(wording) != std::u32string::npos) {
        mask |= static_cast<uint16_t>(1u << i);
        break;
      }
    }
  }
  return mask;
}

std::vector<std::u32string_view> numeric_tokens(std::u32string_view text) {
  // The whitespace is matched even when no unit follows, so a token can end in a space;
  // numeric_set removes it.
  static const Regex number(
      std::u32string_view(U"\\d+(?:\\.\\d+)?\\s*(?:%|％|年|个月|月|天|日|万元|元|小时|h|H)?"));
  std::vector<std::u32string_view> out;
  for (const Regex::Match& m : number.find_all(text)) out.push_back(m.group(text));
  return out;
}

NumericSet numeric_set(std::u32string_view text) {
  NumericSet out;
  for (std::u32string_view token : numeric_tokens(text)) out.push_back(remove_host_space(token));
  // Sorting brings repeats together for unique and gives sorted_common_count the order it relies
  // on.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double numeric_consistency(const NumericSet& left, const NumericSet& right) {
  if (left.empty() && right.empty()) return 1.0;
  if (left.empty() || right.empty()) return 0.0;
  // Dividing by the larger set means only equal sets reach 1.0: {3年, 5%} against {3年} gives 1 / 2
  // = 0.5.
  const size_t common = sorted_common_count(left, right);
  return static_cast<double>(common) / static_cast<double>(std::max(left.size(), right.size()));
}

}  // namespace vexto::similarity
