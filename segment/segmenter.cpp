#include "segment/segmenter.h"

#include "segment/hmm.h"
#include "segment/tables.h"

namespace vexto::segment {
namespace {

bool is_han(char32_t c) { return c >= U'\u4E00' && c <= U'\u9FD5'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Characters of the blocks that go through the dictionary: jieba.cut's
// class, and posseg's narrower one (no '%' or '-').
bool in_cut_block(char32_t c) {
  return is_han(c) || is_ascii_alnum(c) || c == U'+' || c == U'#' || c == U'&' || c == U'.' || c == U'_' ||
         c == U'%' || c == U'-';
}
bool in_tagged_block(char32_t c) { return in_cut_block(c) && c != U'%' && c != U'-'; }

size_t run_end(std::u32string_view s, size_t i, bool (*in_class)(char32_t), bool inside) {
  while (i < s.size() && in_class(s[i]) == inside) ++i;
  return i;
}

// Text outside the dictionary blocks: one piece per character, except that
// "\r\n" stays one piece.
template <typename Emit>
void split_other(std::u32string_view s, Emit emit) {
  for (size_t i = 0; i < s.size();) {
    size_t len = s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n' ? 2 : 1;
    emit(s.substr(i, len));
    i += len;
  }
}

// Calls `inside` or `outside` for each maximal run of characters in or out
// of a class, in text order.
template <typename Inside, typename Outside>
void split_runs(std::u32string_view s, bool (*in_class)(char32_t), Inside inside, Outside outside) {
  for (size_t i = 0; i < s.size();) {
    bool in = in_class(s[i]);
    size_t j = run_end(s, i, in_class, in);
    if (in) {
      inside(s.substr(i, j - i));
    } else {
      outside(s.substr(i, j - i));
    }
    i = j;
  }
}

// Splits `text` into alternating dictionary blocks and other text.
template <typename Block, typename Other>
void split_blocks(std::u32string_view text, bool (*in_block)(char32_t), Block block, Other other) {
  split_runs(text, in_block, block, [&](std::u32string_view run) { split_other(run, other); });
}

// Maximum-probability route over the prefix dictionary: end[x] is one past
// the best word starting at x. Scores are summed right to left exactly as
// jieba's calc does; a tie goes to the longer word.
void best_route(const Dictionary& d, std::u32string_view s, std::vector<uint32_t>& end, std::vector<double>& score) {
  const size_t n = s.size();
  end.assign(n + 1, 0);
  score.assign(n + 1, 0.0);
  for (size_t start = n; start-- > 0;) {
    bool found = false;
    double best = 0;
    size_t best_last = start;
    int32_t node = 0;
    for (size_t k = start; k < n; ++k) {
      node = d.child(node, s[k]);
      if (node == Dictionary::kNone) break;
      if (!d.is_word[node]) continue;
      double candidate = d.weight[node] + score[k + 1];
      if (!found || candidate >= best) {
        best = candidate;
        best_last = k;
        found = true;
      }
    }
    if (!found) best = d.unknown_weight + score[start + 1];
    score[start] = best;
    end[start] = static_cast<uint32_t>(best_last + 1);
  }
}

bool is_dictionary_word(const Dictionary& d, std::u32string_view s) {
  int32_t node = d.find(s);
  return node != Dictionary::kNone && d.is_word[node];
}

// Walks the route of a dictionary block. Consecutive single characters are
// gathered; a gathered run of two or more that is not itself a word goes to
// `unknown` (the HMM), otherwise its characters go to `word` one by one.
template <typename Word, typename Unknown>
void walk_route(const Dictionary& d, std::u32string_view block, Word word, Unknown unknown) {
  std::vector<uint32_t> end;
  std::vector<double> score;
  best_route(d, block, end, score);
  const size_t n = block.size();
  size_t gathered = 0;  // start of the run of single characters
  auto flush = [&](size_t x) {
    std::u32string_view run = block.substr(gathered, x - gathered);
    if (run.size() == 1) {
      word(run);
    } else if (run.size() > 1) {
      if (!is_dictionary_word(d, run)) {
        unknown(run);
      } else {
        for (size_t i = 0; i < run.size(); ++i) word(run.substr(i, 1));
      }
    }
  };
  for (size_t x = 0; x < n;) {
    size_t y = end[x];
    if (y - x != 1) {
      flush(x);
      word(block.substr(x, y - x));
      gathered = y;
    }
    x = y;
  }
  flush(n);
}

// jieba.finalseg.cut of an unknown run: Han runs through the HMM; other
// text split at "[a-zA-Z0-9]+(?:\.\d+)?%?" matches, keeping the pieces
// between them whole.
void cut_unknown(const WordHmm& hmm, std::u32string_view s, std::vector<std::u32string>& out) {
  auto han = [&](std::u32string_view run) { hmm_words(hmm, run, out); };
  auto other = [&](std::u32string_view run) {
    for (size_t p = 0; p < run.size();) {
      size_t q = p;
      while (q < run.size() && !is_ascii_alnum(run[q])) ++q;
      if (q > p) out.emplace_back(run.substr(p, q - p));
      if (q == run.size()) break;
      size_t r = q;
      while (r < run.size() && is_ascii_alnum(run[r])) ++r;
      if (r + 1 < run.size() && run[r] == U'.' && is_digit(run[r + 1])) {
        r += 2;
        while (r < run.size() && is_digit(run[r])) ++r;
      }
      if (r < run.size() && run[r] == U'%') ++r;
      out.emplace_back(run.substr(q, r - q));
      p = r;
    }
  };
  split_runs(s, is_han, han, other);
}

// posseg's detail cut of an unknown run: Han runs through the tagging HMM;
// other text split into "[.0-9]+" ("m"), "[a-zA-Z0-9]+" ("eng") and the
// pieces between them ("x").
void tag_unknown(const Tables& t, std::u32string_view s, std::vector<TaggedWord>& out) {
  auto is_number_char = [](char32_t c) { return is_digit(c) || c == U'.'; };
  auto han = [&](std::u32string_view run) { hmm_tagged_words(t, run, out); };
  auto other = [&](std::u32string_view run) {
    for (size_t p = 0; p < run.size();) {
      size_t q = p + 1;
      const char* flag;
      if (is_number_char(run[p])) {
        while (q < run.size() && is_number_char(run[q])) ++q;
        flag = "m";
      } else if (is_ascii_alnum(run[p])) {
        while (q < run.size() && is_ascii_alnum(run[q])) ++q;
        flag = "eng";
      } else {
        while (q < run.size() && !is_ascii_alnum(run[q]) && !is_number_char(run[q])) ++q;
        flag = "x";
      }
      out.push_back({std::u32string(run.substr(p, q - p)), flag});
      p = q;
    }
  };
  split_runs(s, is_han, han, other);
}

}  // namespace

std::vector<std::u32string> cut(std::u32string_view text) {
  const Tables& t = tables();
  std::vector<std::u32string> out;
  auto push = [&](std::u32string_view w) { out.emplace_back(w); };
  split_blocks(
      text, in_cut_block,
      [&](std::u32string_view block) {
        walk_route(t.dict, block, push, [&](std::u32string_view run) { cut_unknown(t.word_hmm, run, out); });
      },
      push);
  return out;
}

std::vector<TaggedWord> tagged_cut(std::u32string_view text) {
  const Tables& t = tables();
  std::vector<TaggedWord> out;
  auto tagged = [&](std::u32string_view w) {
    int32_t node = t.dict.find(w);
    int16_t tag = node == Dictionary::kNone ? -1 : t.dict.tag[node];
    out.push_back({std::u32string(w), tag < 0 ? "x" : t.tag_names[tag]});
  };
  // Outside the blocks every piece is flagged "x": the digits and letters
  // that would make "m" or "eng" all belong to the blocks.
  split_blocks(
      text, in_tagged_block,
      [&](std::u32string_view block) {
        walk_route(t.dict, block, tagged, [&](std::u32string_view run) { tag_unknown(t, run, out); });
      },
      [&](std::u32string_view piece) { out.push_back({std::u32string(piece), "x"}); });
  return out;
}

void initialize() { tables(); }

}  // namespace vexto::segment
