// Chinese word segmentation, word for word and flag for flag what
// python3-jieba 0.42.1 gives with its default dictionary:
//   cut(text)        == jieba.lcut(text)          (cut_all=False, HMM=True)
//   tagged_cut(text) == jieba.posseg.lcut(text)   (HMM=True), as (word, flag)
//
// Thread-safe; the tables load once per process on first use (initialize()
// loads them at once). Failures to load throw std::runtime_error. Needs no
// GIL.
#pragma once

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

// Loads the tables now (jieba.initialize).
void initialize();

}  // namespace vexto::segment
