#include "segment/segmenter.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/host_signals.h"
#include "segment/hmm.h"
#include "segment/per_thread.h"
#include "segment/tables.h"

namespace vexto::segment {
namespace {

constexpr bool is_han(char32_t c) { return c >= U'\u4E00' && c <= U'\u9FD5'; }
constexpr bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_alnum(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Characters of the blocks that go through the dictionary: jieba.cut's
// class, and posseg's narrower one (no '%' or '-'). The ASCII members come
// from a table, as most non-Han text is ASCII.
struct AsciiClass {
  bool member[128] = {};
  constexpr explicit AsciiClass(std::string_view others) {
    for (char32_t c = 0; c < 128; ++c) member[c] = is_ascii_alnum(c);
    for (char c : others) member[static_cast<unsigned char>(c)] = true;
  }
};
constexpr AsciiClass kCutAscii("+#&._%-");
constexpr AsciiClass kTaggedAscii("+#&._");

bool in_cut_block(char32_t c) { return c < 128 ? kCutAscii.member[c] : is_han(c); }
bool in_tagged_block(char32_t c) { return c < 128 ? kTaggedAscii.member[c] : is_han(c); }

// Character classes are template arguments so the per-character tests
// inline.
using CharClass = bool (*)(char32_t);

template <CharClass in_class>
size_t run_end(std::u32string_view s, size_t i, bool inside) {
  if (inside) {
    // Most text in a block is Han: one unsigned comparison a character.
    while (i < s.size() && (static_cast<char32_t>(s[i] - U'\u4E00') <= U'\u9FD5' - U'\u4E00' || in_class(s[i]))) ++i;
    return i;
  }
  while (i < s.size() && !in_class(s[i])) ++i;
  return i;
}

// Route and HMM arrays, kept per thread (short texts come by the thousand)
// and bound once per cut: each thread-local access costs a look-up.
struct RouteScratch {
  std::vector<uint32_t> end;
  std::vector<double> score;
  WordHmmScratch hmm;
};

RouteScratch& route_scratch() { return per_thread<RouteScratch>(); }

// Maximum-probability route over the prefix dictionary: end[x] is one past
// the best word starting at x. Scores are summed right to left exactly as
// jieba's calc does; a tie goes to the longer word.
void best_route(const Dictionary& d, std::u32string_view s, RouteScratch& r) {
  const size_t n = s.size();
  // Every entry read is written first, but score[n].
  if (r.end.size() < n + 1) {
    r.end.resize(n + 1);
    r.score.resize(n + 1);
  }
  uint32_t* end = r.end.data();
  double* score = r.score.data();
  const double* weights = d.weights.data();
  score[n] = 0.0;
  constexpr double kNoWord = -std::numeric_limits<double>::infinity();  // below every score
  for (size_t start = n; start-- > 0;) {
    if (((start + 1) & 0xFFFF) == 0) poll_host_signals();  // a block can be a whole text
    double best = kNoWord;
    size_t best_last = start;
    const TrieNode* node = d.first_node(s[start]);
    for (size_t k = start; node != nullptr;) {
      if (node->weight != 0) {
        const double candidate = weights[node->weight] + score[k + 1];
        if (candidate >= best) {
          best = candidate;
          best_last = k;
        }
      }
      if (++k == n) break;
      node = d.child_of(*node, s[k]);
    }
    if (best == kNoWord) best = d.unknown_weight + score[start + 1];
    score[start] = best;
    end[start] = static_cast<uint32_t>(best_last + 1);
  }
}

bool is_dictionary_word(const Dictionary& d, std::u32string_view s) {
  int32_t node = d.find(s);
  return node != Dictionary::kNone && d.is_word(node);
}

// Walks the route of a dictionary block. Consecutive single characters are
// gathered; a gathered run of two or more that is not itself a word goes to
// `unknown` (the HMM), otherwise its characters go to `word` one by one.
// Both get offsets within the block.
template <typename Word, typename Unknown>
void walk_route(const Dictionary& d, std::u32string_view block, RouteScratch& r, Word word, Unknown unknown) {
  const size_t n = block.size();
  // A single character is its own word, whatever the dictionary holds.
  if (n == 1) {
    word(0, 1);
    return;
  }
  best_route(d, block, r);
  const uint32_t* end = r.end.data();
  size_t gathered = 0;  // start of the run of single characters
  auto flush = [&](size_t x) {
    const size_t len = x - gathered;
    if (len == 1) {
      word(gathered, x);
    } else if (len > 1) {
      if (!is_dictionary_word(d, block.substr(gathered, len))) {
        unknown(gathered, x);
      } else {
        for (size_t i = gathered; i < x; ++i) word(i, i + 1);
      }
    }
  };
  for (size_t x = 0; x < n;) {
    size_t y = end[x];
    if (y - x != 1) {
      flush(x);
      word(x, y);
      gathered = y;
    }
    x = y;
  }
  flush(n);
}

// Calls `inside` or `outside` for each maximal run of characters in or out
// of a class, with its offset, in text order.
template <CharClass in_class, typename Inside, typename Outside>
void for_each_run(std::u32string_view s, Inside inside, Outside outside) {
  for (size_t i = 0, runs = 0; i < s.size();) {
    if ((++runs & 0x3F) == 0) poll_host_signals();  // short texts: never
    bool in = in_class(s[i]);
    size_t j = run_end<in_class>(s, i, in);
    if (in) {
      inside(i, s.substr(i, j - i));
    } else {
      outside(i, s.substr(i, j - i));
    }
    i = j;
  }
}

// Splits `text` into dictionary blocks and other text; the other text goes
// to `other` one piece per character, except that "\r\n" stays one piece.
template <CharClass in_block, typename Block, typename Other>
void split_blocks(std::u32string_view text, Block block, Other other) {
  for_each_run<in_block>(text, block, [&](size_t at, std::u32string_view run) {
    for (size_t k = 0; k < run.size();) {
      size_t len = run[k] == U'\r' && k + 1 < run.size() && run[k + 1] == U'\n' ? 2 : 1;
      other(at + k, at + k + len);
      k += len;
    }
  });
}

template <typename Han, typename Other>
void split_han(std::u32string_view s, Han han, Other other) {
  for_each_run<is_han>(s, han, other);
}

// jieba.finalseg.cut of an unknown run at `base`: Han runs through the
// HMM; other text split at "[a-zA-Z0-9]+(?:\.\d+)?%?" matches, keeping the
// pieces between them whole.
void cut_unknown(const WordHmm& hmm, std::u32string_view s, uint32_t base, WordHmmScratch& scratch,
                 std::vector<WordSpan>& out) {
  auto push = [&](size_t b, size_t e) { out.push_back({base + static_cast<uint32_t>(b), base + static_cast<uint32_t>(e), -1}); };
  split_han(
      s, [&](size_t at, std::u32string_view run) { hmm_words(hmm, run, base + static_cast<uint32_t>(at), scratch, out); },
      [&](size_t at, std::u32string_view run) {
        for (size_t p = 0; p < run.size();) {
          size_t q = p;
          while (q < run.size() && !is_ascii_alnum(run[q])) ++q;
          if (q > p) push(at + p, at + q);
          if (q == run.size()) break;
          size_t r = q;
          while (r < run.size() && is_ascii_alnum(run[r])) ++r;
          if (r + 1 < run.size() && run[r] == U'.' && is_digit(run[r + 1])) {
            r += 2;
            while (r < run.size() && is_digit(run[r])) ++r;
          }
          if (r < run.size() && run[r] == U'%') ++r;
          push(at + q, at + r);
          p = r;
        }
      });
}

// posseg's detail cut of an unknown run: Han runs through the tagging HMM;
// other text split into "[.0-9]+" ("m"), "[a-zA-Z0-9]+" ("eng") and the
// pieces between them ("x").
void tag_unknown(const Tables& t, std::u32string_view s, uint32_t base, std::vector<WordSpan>& out) {
  auto is_number_char = [](char32_t c) { return is_digit(c) || c == U'.'; };
  split_han(
      s, [&](size_t at, std::u32string_view run) { hmm_tagged_words(t, run, base + static_cast<uint32_t>(at), out); },
      [&](size_t at, std::u32string_view run) {
        for (size_t p = 0; p < run.size();) {
          size_t q = p + 1;
          int16_t tag;
          if (is_number_char(run[p])) {
            while (q < run.size() && is_number_char(run[q])) ++q;
            tag = t.tag_m;
          } else if (is_ascii_alnum(run[p])) {
            while (q < run.size() && is_ascii_alnum(run[q])) ++q;
            tag = t.tag_eng;
          } else {
            while (q < run.size() && !is_ascii_alnum(run[q]) && !is_number_char(run[q])) ++q;
            tag = t.tag_x;
          }
          out.push_back({base + static_cast<uint32_t>(at + p), base + static_cast<uint32_t>(at + q), tag});
          p = q;
        }
      });
}

// Spans hold 32-bit offsets.
void check_length(std::u32string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("segmenter: text longer than 2**32 characters");
}

}  // namespace

void cut_spans(std::u32string_view text, std::vector<WordSpan>& out) {
  check_length(text);
  const Tables& t = tables();
  RouteScratch& scratch = route_scratch();
  split_blocks<in_cut_block>(
      text,
      [&](size_t at, std::u32string_view block) {
        const uint32_t base = static_cast<uint32_t>(at);
        walk_route(
            t.dict, block, scratch,
            [&](size_t b, size_t e) { out.push_back({base + static_cast<uint32_t>(b), base + static_cast<uint32_t>(e), -1}); },
            [&](size_t b, size_t e) {
              cut_unknown(t.word_hmm, block.substr(b, e - b), base + static_cast<uint32_t>(b), scratch.hmm, out);
            });
      },
      [&](size_t b, size_t e) { out.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e), -1}); });
}

void tagged_cut_spans(std::u32string_view text, std::vector<WordSpan>& out) {
  check_length(text);
  const Tables& t = tables();
  RouteScratch& scratch = route_scratch();
  // Outside the blocks every piece is flagged "x": the digits and letters
  // that would make "m" or "eng" all belong to the blocks.
  split_blocks<in_tagged_block>(
      text,
      [&](size_t at, std::u32string_view block) {
        const uint32_t base = static_cast<uint32_t>(at);
        walk_route(
            t.dict, block, scratch,
            [&](size_t b, size_t e) {
              int32_t node = t.dict.find(block.substr(b, e - b));
              int16_t tag = node == Dictionary::kNone ? -1 : t.dict.tag[node];
              out.push_back({base + static_cast<uint32_t>(b), base + static_cast<uint32_t>(e), tag < 0 ? t.tag_x : tag});
            },
            [&](size_t b, size_t e) { tag_unknown(t, block.substr(b, e - b), base + static_cast<uint32_t>(b), out); });
      },
      [&](size_t b, size_t e) { out.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e), t.tag_x}); });
}

const std::vector<std::string>& tag_names() { return tables().tag_names; }

std::vector<std::u32string> cut(std::u32string_view text) {
  std::vector<WordSpan> spans;
  cut_spans(text, spans);
  std::vector<std::u32string> out;
  out.reserve(spans.size());
  for (const WordSpan& w : spans) out.emplace_back(text.substr(w.begin, w.end - w.begin));
  return out;
}

std::vector<TaggedWord> tagged_cut(std::u32string_view text) {
  std::vector<WordSpan> spans;
  tagged_cut_spans(text, spans);
  const std::vector<std::string>& names = tag_names();
  std::vector<TaggedWord> out;
  out.reserve(spans.size());
  for (const WordSpan& w : spans) out.push_back({std::u32string(text.substr(w.begin, w.end - w.begin)), names[w.tag]});
  return out;
}

void initialize() { tables(); }

}  // namespace vexto::segment
