// Replacing, for each of several spans of a text in turn, every occurrence
// of the span's text by its replacement (str.replace, one after another),
// in one pass where the spans' texts occur only as themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/host_signals.h"

namespace vexto {

// Whether any of a set of texts occurs in a text other than where allowed
// (Aho-Corasick: one reading of the text, each place where a text ends
// looked at once).
class Occurrences {
 public:
  explicit Occurrences(const std::vector<std::u32string_view>& texts) {
    // A few texts are looked for one by one (a prefix table each, read in
    // cache), many at once.
    if (texts.size() <= kFewTexts) {
      for (std::u32string_view t : texts) {
        texts_.push_back(t);
        prefix_.push_back(prefix_table(t));
      }
      return;
    }
    parent_.push_back(0);
    letter_.push_back(0);
    text_.push_back(kNoText);
    for (uint32_t id = 0; id < texts.size(); ++id) {
      if (texts[id].empty()) continue;
      uint32_t node = 0;
      for (char32_t c : texts[id]) {
        auto [edge, added] = edges_.try_emplace(key(node, c), static_cast<uint32_t>(parent_.size()));
        if (added) {
          parent_.push_back(node);
          letter_.push_back(c);
          text_.push_back(kNoText);
        }
        node = edge->second;
      }
      text_[node] = id;
    }
    length_.assign(parent_.size(), 0);
    std::vector<uint32_t> order(parent_.size());
    for (uint32_t v = 1; v < parent_.size(); ++v) length_[v] = length_[parent_[v]] + 1;  // parents come first
    for (uint32_t v = 0; v < order.size(); ++v) order[v] = v;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return length_[a] < length_[b]; });
    fail_.assign(parent_.size(), 0);
    output_.assign(parent_.size(), 0);
    for (uint32_t v : order) {
      if (v == 0) continue;
      const uint32_t u = parent_[v];
      if (u != 0) {
        for (uint32_t f = fail_[u];; f = fail_[f]) {
          if (auto edge = edges_.find(key(f, letter_[v])); edge != edges_.end()) {
            fail_[v] = edge->second;
            break;
          }
          if (f == 0) break;
        }
      }
      output_[v] = text_[fail_[v]] != kNoText ? fail_[v] : output_[fail_[v]];
    }
  }

  // Whether every occurrence, as (start, text id), is `allowed`.
  template <class Allowed>
  bool only(std::u32string_view text, const Allowed& allowed) const {
    if (parent_.empty()) return only_each(text, allowed);
    uint32_t node = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((i & 0xFFFF) == 0) poll_host_signals();
      for (;;) {
        if (auto edge = edges_.find(key(node, text[i])); edge != edges_.end()) {
          node = edge->second;
          break;
        }
        if (node == 0) break;
        node = fail_[node];
      }
      for (uint32_t v = text_[node] != kNoText ? node : output_[node]; v != 0; v = output_[v]) {
        if (!allowed(i + 1 - length_[v], text_[v])) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kFewTexts = 4;

  // Knuth-Morris-Pratt: for each prefix, the longest proper border.
  static std::vector<uint32_t> prefix_table(std::u32string_view t) {
    std::vector<uint32_t> border(t.size(), 0);
    for (size_t i = 1, k = 0; i < t.size(); ++i) {
      while (k > 0 && t[i] != t[k]) k = border[k - 1];
      if (t[i] == t[k]) ++k;
      border[i] = static_cast<uint32_t>(k);
    }
    return border;
  }

  template <class Allowed>
  bool only_each(std::u32string_view text, const Allowed& allowed) const {
    for (uint32_t id = 0; id < texts_.size(); ++id) {
      const std::u32string_view t = texts_[id];
      if (t.empty()) continue;
      const std::vector<uint32_t>& border = prefix_[id];
      for (size_t i = 0, k = 0; i < text.size(); ++i) {
        if ((i & 0xFFFF) == 0) poll_host_signals();
        while (k > 0 && text[i] != t[k]) k = border[k - 1];
        if (text[i] == t[k]) ++k;
        if (k == t.size()) {
          if (!allowed(i + 1 - k, id)) return false;
          k = border[k - 1];
        }
      }
    }
    return true;
  }

  std::vector<std::u32string_view> texts_;
  std::vector<std::vector<uint32_t>> prefix_;
  static constexpr uint32_t kNoText = UINT32_MAX;
  static uint64_t key(uint32_t node, char32_t c) { return (static_cast<uint64_t>(node) << 32) | c; }
  std::unordered_map<uint64_t, uint32_t> edges_;
  std::vector<uint32_t> parent_, text_, fail_, output_, length_;
  std::vector<char32_t> letter_;
};

// A span [begin, end) of a text and what replaces its text.
struct TextReplacement {
  size_t begin, end;
  std::u32string with;
};

// For each replacement in order (spans disjoint, left to right, not
// empty): every occurrence of the span's text in the current text
// replaced, as str.replace does. Where `close` ends every replacement or
// follows every span in the text, and no span's text holds `close` but as
// its end, an occurrence that a replacement makes up cannot run past the
// next `close`, so it lies in what the text has become in full; then, if
// the spans' texts occur only as those spans and nowhere in the result of
// replacing the spans in place, that result is the answer. Otherwise the
// replacements run one after another.
inline std::u32string replace_each_everywhere(std::u32string_view text, const std::vector<TextReplacement>& spans,
                                              std::u32string_view close) {
  auto replace_all = [](std::u32string_view s, std::u32string_view old, std::u32string_view with) {
    std::u32string out;
    size_t from = 0;
    for (size_t at = s.find(old); at != std::u32string_view::npos; at = s.find(old, from)) {
      out.append(s.substr(from, at - from)).append(with);
      from = at + old.size();
    }
    return out.append(s.substr(from));
  };
  std::unordered_map<std::u32string_view, uint32_t> ids;
  std::vector<std::u32string_view> texts;
  std::vector<const std::u32string*> with;
  std::unordered_map<size_t, uint32_t> own;  // span start -> text id
  bool in_place = true;
  for (const TextReplacement& r : spans) {
    const std::u32string_view t = text.substr(r.begin, r.end - r.begin);
    auto [known, added] = ids.try_emplace(t, static_cast<uint32_t>(texts.size()));
    if (added) {
      texts.push_back(t);
      with.push_back(&r.with);
      const size_t inside = t.find(close);
      in_place = in_place && (inside == std::u32string_view::npos || inside + close.size() == t.size());
    }
    in_place = in_place && *with[known->second] == r.with && !t.empty() &&
               (std::u32string_view(r.with).substr(r.with.size() - std::min(r.with.size(), close.size())) == close ||
                text.substr(r.end, close.size()) == close);
    own.emplace(r.begin, known->second);
  }
  std::u32string work;
  if (in_place) {
    work.reserve(text.size());
    size_t copied = 0;
    for (const TextReplacement& r : spans) {
      work.append(text.substr(copied, r.begin - copied)).append(r.with);
      copied = r.end;
    }
    work.append(text.substr(copied));
    const Occurrences occurrences(texts);
    in_place = occurrences.only(text, [&](size_t start, uint32_t id) {
                 auto it = own.find(start);
                 return it != own.end() && it->second == id;
               }) &&
               occurrences.only(work, [](size_t, uint32_t) { return false; });
    if (in_place) return work;
  }
  work.assign(text);
  for (const TextReplacement& r : spans) {
    poll_host_signals();
    work = replace_all(work, text.substr(r.begin, r.end - r.begin), r.with);
  }
  return work;
}

}  // namespace vexto
