#include "page/structure/sentence_split.h"

#include <cstdint>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"
#include "core/text_occurrences.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "page/structure/page_markers.h"

namespace vexto::page {
namespace {

// The splitter's three patterns, matched by hand: they are tried at
// every position of every page, and each alternative opens with its own
// characters, so one look at a character tells which one can match there.
//
// reg_split: ([\#\!\?;；。！？\|]+\s*
//   | \n\s*[第一二三四五六七八九十\s\d\-\.\-]+[章节页一二三四五六七八九十\:、：\.\d\s]+
//   | 注\s*释\s*[一二三四五六七八九十\:、：\.\d\s]+? | 附\s*件\s*(the same)+?
//   | [\(（][\d一二三四五六七八九十\s]+[\)）] | <ocr> | </ocr> | <table>[\s\S]*?<\/table>)
// reg_end:   [\!\?;；。！？\|]+\s*
// reg_begin: (\n\s*[第一二三四五六七八九十\s\d\-\.]+[章节页一二三四五六七八九十\:、：\.\d\s]+
//   | 注\s*释\s*(as above)+? | 附\s*件\s*(as above)+? | [\#]+ | <ocr> | <table> | <tr> | <td>)
// \s is the host's white space, \d any Unicode decimal digit.

bool is_space(char32_t c) { return is_host_space(c); }
bool is_digit(char32_t c) { return decimal_digit_value(c) >= 0; }
bool is_numeral(char32_t c) {
  switch (c) {
    case U'一': case U'二': case U'三': case U'四': case U'五': case U'六': case U'七': case U'八': case U'九': case U'十':
      return true;
    default: return false;
  }
}
inline bool is_end_mark(char32_t c) {
  switch (c) {
    case U'!': case U'?': case U';': case U'|': case U'；': case U'。': case U'！': case U'？': return true;
    default: return false;
  }
}
bool is_split_mark(char32_t c) { return c == U'#' || is_end_mark(c); }

// [第一二三四五六七八九十\s\d\-\.]: the numbering itself.
bool in_numbering(char32_t c) {
  return c == U'第' || c == U'-' || c == U'.' || is_numeral(c) || is_space(c) || is_digit(c);
}
// [一二三四五六七八九十\:、：\.\d\s]: what follows a note or attachment word.
bool in_number_tail(char32_t c) {
  return c == U':' || c == U'、' || c == U'：' || c == U'.' || is_numeral(c) || is_space(c) || is_digit(c);
}
// [章节页一二三四五六七八九十\:、：\.\d\s]: what ends a numbering.
bool in_numbering_end(char32_t c) { return c == U'章' || c == U'节' || c == U'页' || in_number_tail(c); }

using Text = std::u32string_view;
constexpr size_t kNone = std::u32string_view::npos;

size_t skip_space(Text t, size_t at) {
  while (at < t.size() && is_space(t[at])) ++at;
  return at;
}

// \n\s*[numbering]+[numbering end]+ at `at` (a line feed): where it ends.
// Greedy with backtracking: the numbering run ends at the last place from
// which an end character follows, the spaces giving way last.
size_t numbering_at(Text t, size_t at) {
  const size_t i = at + 1, spaced = skip_space(t, i);
  size_t run = i;
  while (run < t.size() && in_numbering(t[run])) ++run;
  size_t end = kNone;
  for (size_t e = std::min(run, t.size() - 1) + 1; e-- > spaced + 1;) {
    if (e < t.size() && in_numbering_end(t[e])) {
      end = e;
      break;
    }
  }
  if (end == kNone && spaced > i) {
    if (spaced < t.size() && in_numbering_end(t[spaced])) {
      end = spaced;
    } else if (spaced - i >= 2) {
      end = spaced - 1;
    }
  }
  if (end == kNone) return kNone;
  while (end < t.size() && in_numbering_end(t[end])) ++end;
  return end;
}

// 注\s*释\s*[number tail]+? (or 附..件) at `at`: where it ends.
size_t labelled_at(Text t, size_t at, char32_t second) {
  size_t j = skip_space(t, at + 1);
  if (j >= t.size() || t[j] != second) return kNone;
  ++j;
  const size_t k = skip_space(t, j);
  if (k < t.size() && in_number_tail(t[k])) return k + 1;
  return k > j ? k : kNone;
}

bool starts_at(Text t, size_t at, Text s) { return t.substr(at, s.size()) == s; }

// Which alternative of reg_split a separator is.
enum class Separator : uint8_t { kMarks, kNumbering, kLabel, kBracket, kMarkup };

struct SeparatorMatch {
  size_t end;
  Separator kind;
};

// reg_split at `at`: the end of its match there (kNone for none) and its kind.
// `close` carries, from one call to the next (at growing), the first
// "</table>" found so far: kUnknown before any search, kNone once none is
// left, so the text is read for closing tags once, not from every opening.
constexpr size_t kUnknown = kNone - 1;
SeparatorMatch separator_at(Text t, size_t at, size_t& close) {
  switch (t[at]) {
    case U'#': case U'!': case U'?': case U';': case U'|': case U'；': case U'。': case U'！': case U'？': {
      size_t e = at + 1;
      while (e < t.size() && is_split_mark(t[e])) ++e;
      return {skip_space(t, e), Separator::kMarks};
    }
    case U'\n': return {numbering_at(t, at), Separator::kNumbering};
    case U'注': return {labelled_at(t, at, U'释'), Separator::kLabel};
    case U'附': return {labelled_at(t, at, U'件'), Separator::kLabel};
    case U'(':
    case U'（': {
      size_t e = at + 1;
      while (e < t.size() && (is_digit(t[e]) || is_numeral(t[e]) || is_space(t[e]))) ++e;
      const bool closed = e > at + 1 && e < t.size() && (t[e] == U')' || t[e] == U'）');
      return {closed ? e + 1 : kNone, Separator::kBracket};
    }
    case U'<': {
      if (starts_at(t, at, U"<ocr>")) return {at + 5, Separator::kMarkup};
      if (starts_at(t, at, U"</ocr>")) return {at + 6, Separator::kMarkup};
      if (!starts_at(t, at, U"<table>")) return {kNone, Separator::kMarkup};
      if (close == kUnknown || (close != kNone && close < at + 7)) close = t.find(U"</table>", at + 7);
      return {close == kNone ? kNone : close + 8, Separator::kMarkup};
    }
    default: return {kNone, Separator::kMarks};
  }
}

// re.split(reg_split, t): the pieces between separators and the
// separators, with each separator's kind.
void split_pieces(Text t, std::vector<Text>& out, std::vector<Separator>& kinds) {
  size_t copied = 0, close = kUnknown;
  for (size_t at = 0; at < t.size(); ++at) {
    if ((at & 0xFFFF) == 0) poll_host_signals();
    // Most characters are ideographs, and only two of them open a separator.
    if (t[at] >= 0x4E00 && t[at] <= 0x9FFF && t[at] != U'注' && t[at] != U'附') continue;
    const SeparatorMatch m = separator_at(t, at, close);
    if (m.end == kNone) continue;
    out.push_back(t.substr(copied, at - copied));
    out.push_back(t.substr(at, m.end - at));
    kinds.push_back(m.kind);
    copied = m.end;
    at = m.end - 1;
  }
  out.push_back(t.substr(copied));
}

// re.search(reg_end, a)
bool ends_sentence(Text a) {
  for (char32_t c : a) {
    if (is_end_mark(c)) return true;
  }
  return false;
}

// re.search(reg_begin, a)
bool begins_element(Text a) {
  for (size_t at = 0; at < a.size(); ++at) {
    switch (a[at]) {
      case U'#': return true;
      case U'<':
        if (starts_at(a, at, U"<ocr>") || starts_at(a, at, U"<table>") || starts_at(a, at, U"<tr>") ||
            starts_at(a, at, U"<td>")) {
          return true;
        }
        break;
      case U'\n':
        if (numbering_at(a, at) != kNone) return true;
        break;
      case U'注':
        if (labelled_at(a, at, U'释') != kNone) return true;
        break;
      case U'附':
        if (labelled_at(a, at, U'件') != kNone) return true;
        break;
      default: break;
    }
  }
  return false;
}

// begins_element of a piece of split_pieces. Text between separators
// holds no mark, hash, <ocr> or numbering, note or attachment label that
// reg_begin could find (each would have been a separator); a separator
// other than a bracketed number is one of reg_begin's own alternatives.
bool opens_element(Text a, bool separator, Separator kind) {
  if (!separator) {
    for (size_t at = a.find(U'<'); at != kNone; at = a.find(U'<', at + 1)) {
      if (starts_at(a, at, U"<table>") || starts_at(a, at, U"<tr>") || starts_at(a, at, U"<td>")) return true;
    }
    return false;
  }
  return kind != Separator::kBracket || begins_element(a);
}

// A growing text that is stripped at its ends again and again, as
// `ss = ss.strip() + ...` does, in time linear in what is appended: the
// front is trimmed once it is reached, the back pops what it added.
class StrippedText {
 public:
  void strip() {
    while (!text_.empty() && is_host_space(text_.back())) text_.pop_back();
    size_t lead = 0;
    while (lead < text_.size() && is_host_space(text_[lead])) ++lead;
    if (lead) text_.erase(0, lead);
  }
  void append(std::u32string_view s) { text_.append(s); }
  // strip(s with every line feed replaced by `instead`), appended.
  void append_lines_joined(std::u32string_view s, std::u32string_view instead) {
    s = host_strip(s);
    for (size_t at = s.find(U'\n'); at != std::u32string_view::npos; at = s.find(U'\n')) {
      text_.append(s.substr(0, at)).append(instead);
      s.remove_prefix(at + 1);
    }
    text_.append(s);
  }
  void push(char32_t c) { text_.push_back(c); }
  const std::u32string& text() const { return text_; }
  void clear() { text_.clear(); }
  bool starts_with(char32_t c) const { return !text_.empty() && text_[0] == c; }

 private:
  std::u32string text_;
};

std::u32string without(std::u32string_view s, char32_t drop, std::u32string_view instead) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c == drop) {
      out.append(instead);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool starts(std::u32string_view s, std::u32string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_hash_run(std::u32string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of(U'#') == std::u32string_view::npos;
}

bool label_piece(std::u32string_view a) {
  size_t wide = a.find(U'：'), colon = a.find(U':');
  bool has = (wide != std::u32string_view::npos && wide > 0) || (colon != std::u32string_view::npos && colon > 0);
  return has && a.find(U"http:") == std::u32string_view::npos;
}

// The bodies [begin, end) of "<table>([\s\S]*?)<\/table>" in order: each
// opening tag's nearest closing tag; once none follows one, none follows a
// later one.
std::vector<std::pair<size_t, size_t>> table_bodies(std::u32string_view piece) {
  std::vector<std::pair<size_t, size_t>> bodies;
  for (size_t at = piece.find(U"<table>"); at != kNone;) {
    const size_t close = piece.find(U"</table>", at + 7);
    if (close == kNone) break;
    bodies.emplace_back(at + 7, close);
    at = piece.find(U"<table>", close + 8);
  }
  return bodies;
}

// A table's body with its line breaks written as "\n" and carriage
// returns removed, stripped.
std::u32string cleaned_body(std::u32string_view body) {
  return std::u32string(host_strip(without(without(body, U'\r', U""), U'\n', U"\\n")));
}

// The working copy of a page text: for each table, left to right, every
// occurrence of its body in the copy replaced by the cleaned body. A body
// holds no closing tag, and one follows it.
std::u32string clean_tables(std::u32string_view piece) {
  std::vector<TextReplacement> changes;
  for (auto [begin, end] : table_bodies(piece)) {
    const std::u32string_view body = piece.substr(begin, end - begin);
    if (body.empty()) continue;
    std::u32string cleaned = cleaned_body(body);
    if (cleaned != body) changes.push_back({begin, end, std::move(cleaned)});
  }
  if (changes.empty()) return std::u32string(piece);
  return replace_each_everywhere(piece, changes, U"</table>");
}

// Every "<table[^>]*>" replaced by "<table>": each "<table" up to the next
// ">"; once no ">" follows, no tag is left.
std::u32string bare_table_tags(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(U"<table"); at != kNone;) {
    const size_t end = text.find(U'>', at + 6);
    if (end == kNone) break;
    out.append(text.substr(copied, at - copied)).append(U"<table>");
    copied = end + 1;
    at = text.find(U"<table", copied);
  }
  return out.append(text.substr(copied));
}

}  // namespace

std::u32string printed_list(const std::vector<std::u32string_view>& items) {
  size_t size = 2;
  for (std::u32string_view item : items) size += item.size() + 4;
  std::u32string out;
  out.reserve(size);
  out += U'[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += U", ";
    out += host_repr(items[i]);
  }
  out += U']';
  return out;
}

std::u32string split_block(std::u32string_view text, const PieceReport& report) {
  std::u32string input = U"\n";
  input.append(text);
  std::vector<std::u32string_view> pieces;
  std::vector<Separator> kinds;
  split_pieces(input, pieces, kinds);
  if (report) report(pieces);
  StrippedText ss, s;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if ((i & 0xFF) == 0) poll_host_signals();
    const std::u32string_view av = pieces[i];
    if (starts(av, U"<table") || starts(av, U"<ocr") || starts(av, U"</ocr")) {
      ss.strip();
      ss.push(U'\n');
      ss.append(host_strip(av));
      ss.push(U'\n');
    } else if (i % 2 == 1 && kinds[i / 2] == Separator::kMarks && ends_sentence(av)) {
      s.append(av);
      ss.strip();
      ss.push(U'\n');
      s.strip();
      ss.append(s.text());
      ss.push(U'\n');
      s.clear();
    } else if (opens_element(av, i % 2 == 1, i % 2 == 1 ? kinds[i / 2] : Separator::kMarks) &&
               !host_strip(av).empty()) {
      ss.strip();
      ss.push(U'\n');
      s.strip();
      ss.append(s.text());
      ss.push(U'\n');
      s.clear();
      s.append(host_strip(av));
      if (av[0] == U'#') {
        s.strip();
        s.push(U' ');
      }
    } else {
      s.strip();
      if (is_hash_run(s.text())) {
        s.push(U' ');
        s.append(host_strip(av));
        s.push(U'\n');
      } else if (s.starts_with(U'#')) {
        s.push(U'\n');
        s.append(host_strip(av));
        s.push(U'\n');
      } else if (label_piece(av)) {
        s.push(U'\n');
        s.append_lines_joined(av, U" ");
      } else {
        s.append_lines_joined(av, U"");
      }
    }
  }
  std::u32string out = ss.text();
  out.push_back(U'\n');
  out += s.text();
  out.push_back(U'\n');
  return out;
}

SentenceList split_document(std::u32string_view text, const RecordWriter& record) {
  std::u32string input = U"\n";
  if (text.find(U"<table") == std::u32string_view::npos) {
    input.append(host_strip(text));
  } else {
    input.append(host_strip(bare_table_tags(text)));
  }
  // Pages are cut independently, a long document on a few threads; the
  // results and records are then put together in page order.
  const std::vector<std::u32string_view> pieces = split_at_page_markers(input);
  const size_t blocks = (pieces.size() + 1) / 2;
  std::vector<std::u32string> results(blocks);
  std::vector<std::u32string> records(record ? blocks : 0);
  auto cut = [&](size_t b) {
    std::u32string_view piece = pieces[2 * b];
    std::u32string cleaned;
    if (piece.find(U"<table>") != std::u32string_view::npos) {
      cleaned = clean_tables(piece);
      piece = cleaned;
    }
    PieceReport report;
    if (record) report = [&](const std::vector<std::u32string_view>& p) { record(records[b], p); };
    results[b] = split_block(piece, report);
  };
  constexpr size_t kParallelFrom = 65536;  // characters
  parallel_for(blocks, cut, input.size() < kParallelFrom ? 1 : std::min(4u, available_processors()));

  std::u32string out;
  out.reserve(input.size() + input.size() / 4 + 64);
  for (size_t b = 0; b < blocks; ++b) {
    out += b == 0 ? std::u32string_view(U"Page 0") : pieces[2 * b - 1];
    out.push_back(U'\n');
    out.append(host_strip(results[b]));
    out.push_back(U'\n');
    std::u32string().swap(results[b]);
  }
  SentenceList list;
  const std::u32string_view all = host_strip(out);
  const size_t base = static_cast<size_t>(all.data() - out.data());
  for (size_t from = 0;;) {
    const size_t at = all.find(U'\n', from);
    const size_t end = at == std::u32string_view::npos ? all.size() : at;
    list.spans.emplace_back(base + from, end - from);
    if (at == std::u32string_view::npos) break;
    from = at + 1;
  }
  list.text = std::move(out);
  size_t record_size = 0;
  for (const std::u32string& r : records) record_size += r.size();
  list.records.reserve(record_size);
  for (const std::u32string& r : records) list.records += r;
  return list;
}

}  // namespace vexto::page
