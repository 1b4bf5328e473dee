#include "page/structure/sentence_split.h"

#include "core/host_text.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "page/structure/page_pieces.h"

namespace vexto::page {
namespace {

const Regex& split_pattern() {
  static const Regex re(std::u32string_view(
      U"([\\#\\!\\?;；。！？\\|]+\\s*|\\n\\s*[第一二三四五六七八九十\\s\\d\\-\\.\\-]+[章节页一二三四五六七八九十\\:、：\\.\\d\\s]+|"
      U"注\\s*释\\s*[一二三四五六七八九十\\:、：\\.\\d\\s]+?|附\\s*件\\s*[一二三四五六七八九十\\:、：\\.\\d\\s]+?|"
      U"[\\(（][\\d一二三四五六七八九十\\s]+[\\)）]|<ocr>|</ocr>|<table>[\\s\\S]*?<\\/table>)"));
  return re;
}

const Regex& end_pattern() {
  static const Regex re(std::u32string_view(U"[\\!\\?;；。！？\\|]+\\s*"));
  return re;
}

const Regex& begin_pattern() {
  static const Regex re(std::u32string_view(
      U"(\\n\\s*[第一二三四五六七八九十\\s\\d\\-\\.]+[章节页一二三四五六七八九十\\:、：\\.\\d\\s]+|注\\s*释\\s*[一二三四五六七八九十\\:、：\\.\\d\\s]+?|"
      U"附\\s*件\\s*[一二三四五六七八九十\\:、：\\.\\d\\s]+?|[\\#]+|<ocr>|<table>|<tr>|<td>)"));
  return re;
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

// str.replace(old, new) with a non-empty `old`.
std::u32string replace_all(std::u32string_view s, std::u32string_view old, std::u32string_view with) {
  std::u32string out;
  size_t from = 0;
  for (size_t at = s.find(old); at != std::u32string_view::npos; at = s.find(old, from)) {
    out.append(s.substr(from, at - from));
    out.append(with);
    from = at + old.size();
  }
  out.append(s.substr(from));
  return out;
}

bool is_hash_run(std::u32string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of(U'#') == std::u32string_view::npos;
}

bool label_piece(std::u32string_view a) {
  size_t wide = a.find(U'：'), colon = a.find(U':');
  bool has = (wide != std::u32string_view::npos && wide > 0) || (colon != std::u32string_view::npos && colon > 0);
  return has && a.find(U"http:") == std::u32string_view::npos;
}

// The working copy of a page text: each table's body with its line breaks
// written as "\n" and carriage returns removed.
std::u32string clean_tables(std::u32string_view piece) {
  static const Regex table(std::u32string_view(U"<table>([\\s\\S]*?)<\\/table>"));
  std::u32string work(piece);
  for (const Regex::Match& m : table.find_all(piece)) {
    std::u32string_view body = m.group(piece, 1);
    std::u32string cleaned(host_strip(without(without(body, U'\r', U""), U'\n', U"\\n")));
    if (body.empty() || cleaned == body) continue;
    work = replace_all(work, body, cleaned);
  }
  return work;
}

}  // namespace

std::string printed_list(const std::vector<std::u32string_view>& items) {
  size_t size = 2;
  for (std::u32string_view item : items) size += item.size() * 3 + 4;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out.push_back('\'');
    for (char32_t c : items[i]) {
      switch (c) {
        case U'\\': out += "\\\\"; break;
        case U'\'': out += "\\'"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        default:
          if (c < 0x80) {
            out.push_back(static_cast<char>(c));
          } else {
            append_utf8(out, c);
          }
      }
    }
    out.push_back('\'');
  }
  out.push_back(']');
  return out;
}

std::u32string split_block(std::u32string_view text, const PieceReport& report) {
  std::u32string input = U"\n";
  input.append(text);
  std::vector<std::u32string_view> pieces = split_views(split_pattern(), input);
  if (report) report(pieces);
  StrippedText ss, s;
  for (std::u32string_view av : pieces) {
    if (starts(av, U"<table") || starts(av, U"<ocr") || starts(av, U"</ocr")) {
      ss.strip();
      ss.push(U'\n');
      ss.append(host_strip(av));
      ss.push(U'\n');
    } else if (end_pattern().search(av)) {
      s.append(av);
      ss.strip();
      ss.push(U'\n');
      s.strip();
      ss.append(s.text());
      ss.push(U'\n');
      s.clear();
    } else if (begin_pattern().search(av) && !host_strip(av).empty()) {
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
        s.append(host_strip(without(av, U'\n', U" ")));
      } else {
        s.append(host_strip(without(av, U'\n', U"")));
      }
    }
  }
  std::u32string out = ss.text();
  out.push_back(U'\n');
  out += s.text();
  out.push_back(U'\n');
  return out;
}

std::vector<std::u32string> split_document(std::u32string_view text, const PieceReport& report) {
  static const Regex table_tag(std::u32string_view(U"<table[^>]*>"));
  std::u32string input = U"\n";
  if (text.find(U"<table") == std::u32string_view::npos) {
    input.append(host_strip(text));
  } else {
    input.append(host_strip(table_tag.sub(text, std::u32string_view(U"<table>"))));
  }
  std::vector<std::u32string_view> pieces = page_pieces(input);
  std::u32string_view page = U"Page 0";
  std::u32string out;
  out.reserve(input.size() + input.size() / 4 + 64);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (is_marker_piece(i)) {
      page = pieces[i];
      continue;
    }
    out += page;
    out.push_back(U'\n');
    const bool tables = pieces[i].find(U"<table>") != std::u32string_view::npos;
    out.append(host_strip(split_block(tables ? std::u32string_view(clean_tables(pieces[i])) : pieces[i], report)));
    out.push_back(U'\n');
  }
  std::vector<std::u32string> lines;
  std::u32string_view all = host_strip(out);
  size_t from = 0;
  while (true) {
    size_t at = all.find(U'\n', from);
    lines.emplace_back(all.substr(from, at == std::u32string_view::npos ? std::u32string_view::npos : at - from));
    if (at == std::u32string_view::npos) break;
    from = at + 1;
  }
  return lines;
}

}  // namespace vexto::page
