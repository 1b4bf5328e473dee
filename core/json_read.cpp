/*
 * Turns JSON text into Json values in two ways, both trying nlohmann's parser first and both
 * bypassing it for text nested past kMaxDepth. The strict path hands whatever that parser refuses
 * to the host's json module under the GIL. The tolerant path runs a hand-written reader that keeps
 * one cursor, pos_, over a borrowed view: it seeks an opening bracket, then value() picks a reader
 * by the next character, and containers call value() again one level deeper. Each reader leaves
 * pos_ just past what it took, and the loops rely on that progress to end.
 */
#include "core/json_read.h"

#include <vector>

#include "core/host_gil.h"
#include "core/host_json.h"

namespace py = pybind11;

namespace vexto {

namespace {

// Deeper values are not read natively: what reads them back (the host
// value builder, the writer) recurses once per level.
constexpr size_t kMaxDepth = 500;

// Whether brackets outside strings nest deeper than kMaxDepth.
bool nests_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Jumps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above lets surplus closing brackets pass without wrapping the unsigned
      // count.
      --depth;
    }
  }
  return false;
}

}  // namespace

Json json_loads_strict(std::string_view text) {
  if (!nests_too_deep(text)) {
    // With exceptions off, a syntax error comes back as a discarded value instead of a throw.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) return value;
  }
  // The host's parser gives the exact error (RecursionError for a value
  // nested past its limit); it also accepts what ours does not (NaN,
  // Infinity), which then comes back through the host value.
  vexto::HostGilAcquire gil;
  return json_from_host(host_json_loads(text));
}

}  // namespace vexto

namespace vexto {

namespace {

// A forgiving recursive-descent reader over UTF-8 bytes.
class TolerantReader {
 public:
  explicit TolerantReader(std::string_view text) : s_(text) {}

  // Every top-level value after `pos_`; false when none starts.
  bool read_all(std::vector<Json>& values) {
    // value(0) takes at least the opening bracket it starts on, so each round moves forward and
    // the loop ends.
    while (seek_container()) {
      values.push_back(value(0));
    }
    return !values.empty();
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  // substr throws when pos_ is past the end, so no step may move beyond s_.size(); exactly at the
  // end it gives an empty view.
  bool starts(std::string_view word) const { return s_.substr(pos_, word.size()) == word; }

  // Text before a bracket is stepped over unread, quotes included, so prose, code fences and bare
  // scalars between containers leave no value.
  bool seek_container() {
    while (!at_end() && s_[pos_] != '{' && s_[pos_] != '[') ++pos_;
    return !at_end();
  }

  void skip_space() {
    while (!at_end()) {
      // Unsigned, because a plain char may be signed and would then not compare equal to 0xE3
      // below.
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (starts("\xE3\x80\x80") || starts("\xC2\xA0")) {  // ideographic and no-break space
        pos_ += c == 0xE3 ? 3 : 2;
      } else if (starts("//") || c == '#') {
        while (!at_end() && s_[pos_] != '\n') ++pos_;
      } else if (starts("/*")) {
        size_t end = s_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  Json value(int depth) {
    skip_space();
    if (at_end()) return "";
    char c = peek();
    // The outermost container has depth 0, so depths 0 to 499 are kept, which makes 500 levels. A
    // container at depth 500 is skipped and null takes its place, which bounds the recursion
    // through object() and array().
    if (static_cast<size_t>(depth) >= kMaxDepth && (c == '{' || c == '[')) {
      skip_container();
      return nullptr;
    }
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"' || c == '\'' || starts(kOpenQuote)) return string();
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return number();
    return word();
  }

  Json object(int depth) {
    ++pos_;
    Json out = Json::object();
    while (true) {
      skip_space();
      if (at_end()) return out;
      char c = peek();
      if (c == '}') {
        ++pos_;
        return out;
      }
      if (c == ']') return out;  // the enclosing list closes: this object was left open
      if (c == ',' || c == ':') {  // stray or doubled separators
        ++pos_;
        continue;
      }
      Json key = (c == '"' || c == '\'' || starts(kOpenQuote)) ? string() : bare_text(":,}");
      std::string name = key.is_string() ? key.get<std::string>() : json_dumps(key);
      skip_space();
      // The colon is optional: {"a" 1} reads like {"a": 1}.
      if (peek() == ':') ++pos_;
      skip_space();
      if (at_end() || peek() == ',' || peek() == '}') {
        out[name] = "";
        continue;
      }
      // A repeated key overwrites the earlier value but keeps its first position in the ordered
      // object.
      out[name] = value(depth + 1);
    }
  }

  Json array(int depth) {
    ++pos_;
    Json out = Json::array();
    while (true) {
      skip_space();
      if (at_end()) return out;
      char c = peek();
      if (c == ']') {
        ++pos_;
        return out;
      }
      if (c == '}') return out;  // the enclosing object closes
      if (c == ',' || c == ':') {
        ++pos_;
        continue;
      }
      if (starts("...")) {
        pos_ += 3;
        continue;
      }
      out.push_back(value(depth + 1));
    }
  }

  // Entered with pos_ on an opening bracket. It counts levels in a loop instead of recursing, so
  // the depth being skipped costs no stack; a container left open runs to the end of the text.
  void skip_container() {
    int level = 0;
    for (; !at_end(); ++pos_) {
      char c = s_[pos_];
      if (c == '{' || c == '[') ++level;
      if ((c == '}' || c == ']') && --level == 0) {
        ++pos_;
        return;
      }
    }
  }

  // A quoted text. A closing quote that is not followed by a separator is
  // taken as part of the text (an unescaped quote inside it).
  Json string() {
    std::string_view close = "\"";
    if (starts(kOpenQuote)) {
      pos_ += kOpenQuote.size();
      close = kCloseQuote;
    } else {
      // A plain quote is closed by the same character, so an apostrophe inside a double-quoted
      // text is ordinary.
      close = s_.substr(pos_, 1);
      ++pos_;
    }
    std::string out;
    while (!at_end()) {
      char c = s_[pos_];
      if (c == '\\' && pos_ + 1 < s_.size()) {
        escape(out);
        continue;
      }
      // In "he said "hi" twice" the quote before hi is followed by h and the one after it by t, so
      // both stay in the text; the last one is followed by a bracket and closes it.
      if (starts(close) && ends_text(pos_ + close.size())) {
        pos_ += close.size();
        return out;
      }
      out += c;
      ++pos_;
    }
    return out;
  }

  bool ends_text(size_t after) const {
    while (after < s_.size() && (s_[after] == ' ' || s_[after] == '\t' || s_[after] == '\r' || s_[after] == '\n')) {
      ++after;
    }
    if (after >= s_.size()) return true;
    char c = s_[after];
    // Quotes count as separators too, so a missing comma, as in ["a" "b"], still ends the first
    // text.
    return c == ',' || c == ':' || c == '}' || c == ']' || c == '"' || c == '\'';
  }

  void escape(std::string& out) {
    char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case 'n': out += '\n'; return;
      case 't': out += '\t'; return;
      case 'r': out += '\r'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'u': {
        std::optional<char32_t> code = hex4(pos_);
        if (!code) {
          out += "\\u";
          return;
        }
        pos_ += 4;
        char32_t cp = *code;
        if (cp >= 0xD800 && cp <= 0xDBFF && starts("\\u")) {
          std::optional<char32_t> low = hex4(pos_ + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            pos_ += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate cannot be UTF-8
        append_utf8(out, cp);
        return;
      }
      default:
        out += e;  // \" \\ \/ and unknown escapes keep the character
    }
  }

  std::optional<char32_t> hex4(size_t at) const {
    if (at + 4 > s_.size()) return std::nullopt;
    char32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = s_[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  // Picks the byte count by range, with six bits in each continuation byte: U+4E2D becomes E4 B8
  // AD.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Json number() {
    size_t start = pos_;
    while (!at_end() && std::string_view("0123456789+-.eE").find(s_[pos_]) != std::string_view::npos) ++pos_;
    std::string text(s_.substr(start, pos_ - start));
    // JSON allows no leading plus, so +5 is parsed as 5. A lone + leaves an empty text, which
    // fails to parse and falls back to a word.
    if (text.front() == '+') text.erase(0, 1);
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_number() && ends_value()) return parsed;
    pos_ = start;  // "1.2.3", "12abc": a word after all
    return bare_text(",}]\n");
  }

  // Tells a finished number or keyword from the start of a longer word: 12abc and "true story"
  // fail here. A quote is accepted for a missing comma, as in {"a": 1 "b": 2}, and / or # for a
  // comment that follows.
  bool ends_value() const {
    size_t at = pos_;
    while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t' || s_[at] == '\r')) ++at;
    return at >= s_.size() || std::string_view(",}]\n:\"'/#").find(s_[at]) != std::string_view::npos;
  }

  Json word() {
    for (auto [text, value] : {std::pair<std::string_view, Json>{"true", true}, {"false", false}, {"null", nullptr},
                               {"True", true}, {"False", false}, {"None", nullptr}}) {
      if (starts(text)) {
        size_t save = pos_;
        pos_ += text.size();
        if (ends_value()) return value;
        // The keyword was only a prefix, so the cursor goes back and the whole word is read as
        // text.
        pos_ = save;
      }
    }
    return bare_text(",}]\n");
  }

  // An unquoted text up to one of `stops` (or a line end), trimmed.
  Json bare_text(std::string_view stops) {
    size_t start = pos_;
    while (!at_end() && stops.find(s_[pos_]) == std::string_view::npos && s_[pos_] != '\n') ++pos_;
    std::string_view text = s_.substr(start, pos_ - start);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    // Reached when a stop character stands where a value should be, as with {"a": ]: the text is
    // empty and the bracket is consumed.
    if (pos_ == start && !at_end()) ++pos_;  // never stand still
    return std::string(text);
  }

  static constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";   // “
  static constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";  // ”

  // Borrowed: the caller's text must outlive the reader. Results hold their own copies.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Json> json_loads_tolerant(std::string_view text) {
  if (!nests_too_deep(text)) {
    // Trying valid JSON first is also what lets a top-level scalar such as 42 through, since the
    // reader below starts only at brackets.
    Json strict = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!strict.is_discarded()) return strict;
  }
  std::vector<Json> values;
  TolerantReader reader(text);
  if (!reader.read_all(values)) return std::nullopt;
  // A single value is returned bare; only two or more are wrapped in a list.
  if (values.size() == 1) return std::move(values[0]);
  Json list = Json::array();
  for (Json& v : values) list.push_back(std::move(v));
  return list;
}

}  // namespace vexto
