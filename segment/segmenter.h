// Chinese word segmentation, word for word and flag for flag what
// python3-jieba 0.42.1 gives with its default dictionary:
//   cut(text)        == jieba.lcut(text)          (cut_all=False, HMM=True)
//   tagged_cut(text) == jieba.posseg.lcut(text)   (HMM=True), as (word, flag)
//
// Thread-safe; the tables load once per process on first use (initialize()
// loads them at once). Failures to load throw std::runtime_error. Needs no
// GIL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::segment {

struct TaggedWord {
  std::u32string word;
  std::string flag;
  bool operator==(const TaggedWord&) const = default;
};

std::vector<std::u32string> cut(std::u32string_view text);
std::vector<TaggedWord> tagged_cut(std::u32string_view text);

// The same cuts as ranges of `text`, appended to `out`: what callers that
// build their own word objects use, without a string per word. `tag`
// indexes tag_names() (tagged cut only; -1 from cut_spans).
struct WordSpan {
  uint32_t begin;
  uint32_t end;
  int16_t tag;
};
void cut_spans(std::u32string_view text, std::vector<WordSpan>& out);
void tagged_cut_spans(std::u32string_view text, std::vector<WordSpan>& out);
const std::vector<std::string>& tag_names();

// Loads the tables now (jieba.initialize).
void initialize();

}  // namespace vexto::segment
