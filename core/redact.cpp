#include "core/redact.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/fork_safe.h"
#include "core/host_text.h"
#include "core/json_writer.h"
#include "core/unicode.h"

namespace vexto {

namespace {

constexpr size_t kRun = 8;     // characters of a long form that are masked wherever they appear together
constexpr size_t kAlone = 4;   // shorter forms are masked only where they stand alone

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t characters(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

bool word_byte(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The byte offsets at which the characters of `s` start, and its end.
std::vector<size_t> character_starts(std::string_view s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!continuation(static_cast<unsigned char>(s[i]))) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}

// Lets the run set be searched with views of a text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The secrets as the scanner looks for them; replaced whole on every
// registration, so a scan needs no lock.
struct Matcher {
  std::set<std::string, std::less<>> forms;  // every form registered, to keep each once
  std::unordered_set<std::string, TextHash, std::equal_to<>> runs;  // each run of kRun characters of a long form
  std::vector<std::string> whole;            // forms of kAlone to kRun - 1 characters
  std::vector<std::string> alone;            // shorter forms
};

vexto::Mutex g_lock;
std::shared_ptr<const Matcher> g_matcher;

void add_form(Matcher& m, const std::string& form) {
  if (form.empty() || !m.forms.insert(form).second) return;
  size_t length = characters(form);
  if (length < kAlone) {
    m.alone.push_back(form);
  } else if (length < kRun) {
    m.whole.push_back(form);
  } else {
    const std::vector<size_t> starts = character_starts(form);
    for (size_t k = 0; k + kRun < starts.size(); ++k) m.runs.insert(form.substr(starts[k], starts[k + kRun] - starts[k]));
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// quote(text, safe=...) of the host's URL module, and quote_plus.
std::string percent_encoded(std::string_view text, std::string_view safe, bool plus) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.' ||
                      c == '_' || c == '~' || safe.find(static_cast<char>(c)) != std::string_view::npos;
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else if (plus && c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A JSON text with the hex digits of its \\u escapes in upper case.
std::string upper_hex_escapes(std::string text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u') {
      for (size_t k = i + 2; k < i + 6 && k < text.size(); ++k) text[k] = static_cast<char>(std::toupper(text[k]));
    }
    ++i;  // the escaped character
  }
  return text;
}

// The text and the forms it takes inside JSON (both hex cases), a repr() and
// a URL. Mixed and other escapes are found by decoding the scanned text.
void add_escaped_forms(Matcher& m, const std::string& text) {
  add_form(m, text);
  for (bool ascii : {true, false}) {
    std::string quoted;
    append_json_string(quoted, text, ascii);
    std::string inner = quoted.substr(1, quoted.size() - 2);
    add_form(m, inner);
    add_form(m, replace_all(inner, "/", "\\/"));
    if (ascii) add_form(m, upper_hex_escapes(inner));
  }
  std::string repr = u32_to_utf8(host_repr(utf8_to_u32(text)));
  if (repr.size() >= 2) add_form(m, repr.substr(1, repr.size() - 2));
  add_form(m, percent_encoded(text, "", false));
  add_form(m, percent_encoded(text, "/", false));
  add_form(m, percent_encoded(text, "", true));
}

// Windows-1252 for the bytes 0x80 to 0x9F; 0 where it defines none.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The text a server shows that reads the UTF-8 bytes of `text` as Latin-1,
// or as Windows-1252 with its undefined bytes passed through (as browsers
// read them) or replaced (as a strict decoder with replacement does).
std::vector<std::string> misread(std::string_view text) {
  std::string latin1, cp1252, replaced;
  for (unsigned char b : text) {
    append_utf8(latin1, b);
    char32_t w = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
    append_utf8(cp1252, w ? w : b);
    append_utf8(replaced, w ? w : 0xFFFD);
  }
  return {latin1, cp1252, replaced};
}

// The secret, and when it is not ASCII its bytes as a server misreads them,
// each in every escaped form.
void add_secret_forms(Matcher& m, std::string_view secret) {
  if (secret.empty()) return;
  std::string text(secret);
  add_escaped_forms(m, text);
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return;
  for (const std::string& form : misread(text)) add_escaped_forms(m, form);
}

void add_basic(Matcher& m, std::string_view user, std::string_view password) {
  add_secret_forms(m, password);
  std::string pair = std::string(user) + ":" + std::string(password);
  add_secret_forms(m, pair);
  add_secret_forms(m, base64_encode(pair));
}

// A proxy address "scheme://user:password@host:port/": its user part.
void add_proxy(Matcher& m, std::string_view url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::string_view authority = url.substr(from, url.find_first_of("/?#", from) - from);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  add_secret_forms(m, userinfo);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return;
  add_secret_forms(m, userinfo.substr(colon + 1));
  // The client sends the decoded pair as its Basic credential.
  add_basic(m, percent_decoded(userinfo.substr(0, colon)), percent_decoded(userinfo.substr(colon + 1)));
}

// An Authorization value "Scheme credentials": the credentials alone too.
void add_header(Matcher& m, std::string_view value) {
  add_secret_forms(m, value);
  size_t space = value.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  std::string_view rest = value.substr(space);
  size_t b = rest.find_first_not_of(' ');
  if (b != std::string_view::npos) add_secret_forms(m, rest.substr(b));
}

template <typename Add>
void update(Add&& add) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto next = g_matcher ? std::make_shared<Matcher>(*g_matcher) : std::make_shared<Matcher>();
  size_t before = next->forms.size();
  add(*next);
  if (next->forms.size() != before) g_matcher = std::move(next);
}

std::shared_ptr<const Matcher> current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_matcher;
}

using Spans = std::vector<std::pair<size_t, size_t>>;

// Marks in `spans` the runs and whole forms of the secrets found in `text`;
// `alone` adds the short forms that stand alone.
void find_forms(const Matcher& m, std::string_view text, bool alone, Spans& spans) {
  if (!m.runs.empty()) {
    const std::vector<size_t> starts = character_starts(text);
    for (size_t k = 0; k + kRun < starts.size(); ++k) {
      if (m.runs.find(text.substr(starts[k], starts[k + kRun] - starts[k])) != m.runs.end()) {
        spans.emplace_back(starts[k], starts[k + kRun]);
      }
    }
  }
  for (const std::string& form : m.whole) {
    for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      spans.emplace_back(at, at + form.size());
    }
  }
  if (!alone) return;
  for (const std::string& form : m.alone) {
    for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      size_t end = at + form.size();
      bool joined = (at > 0 && word_byte(static_cast<unsigned char>(text[at - 1]))) ||
                    (end < text.size() && word_byte(static_cast<unsigned char>(text[end])));
      if (!joined) spans.emplace_back(at, end);
    }
  }
}

// A text read as characters, each escape standing for the character it
// writes, with where each character's writing starts in the line.
struct Decoded {
  std::u32string chars;
  std::vector<uint32_t> at;  // byte offset of each character's writing in the line, then the line's end
  bool escaped = false;      // some character was written as an escape
};

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return static_cast<int>((c | 0x20) - 'a' + 10);
  return -1;
}

// The value of `count` hex digits at `s[i]`, or -1.
long hex_at(std::string_view s, size_t i, size_t count) {
  if (i + count > s.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < count; ++k) {
    int d = hex_digit(static_cast<unsigned char>(s[i + k]));
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One character's escape at `s[i]`: the character and the escape's length,
// or length 0. The escapes are those of JSON (\uXXXX, surrogate pairs,
// \" \\ \/ and the control letters), of repr() (\xNN, \UXXXXXXXX, \'), of
// HTML (&amp; &lt; &gt; &quot; &apos;, &#NN; and &#xHH;) and of URLs (%XX,
// a run of them read as UTF-8, a byte that is none as Latin-1).
std::pair<char32_t, size_t> escape_at(std::string_view s, size_t i) {
  const char c = s[i];
  if (c == '\\' && i + 1 < s.size()) {
    switch (s[i + 1]) {
      case 'u': {
        long v = hex_at(s, i + 2, 4);
        if (v < 0) return {0, 0};
        if (v >= 0xD800 && v < 0xDC00 && i + 11 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          long low = hex_at(s, i + 8, 4);
          if (low >= 0xDC00 && low < 0xE000) return {static_cast<char32_t>(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00)), 12};
        }
        return {static_cast<char32_t>(v), 6};
      }
      case 'U': {
        long v = hex_at(s, i + 2, 8);
        return v >= 0 && v <= 0x10FFFF ? std::pair<char32_t, size_t>{static_cast<char32_t>(v), 10} : std::pair<char32_t, size_t>{0, 0};
      }
      case 'x': {
        long v = hex_at(s, i + 2, 2);
        return v >= 0 ? std::pair<char32_t, size_t>{static_cast<char32_t>(v), 4} : std::pair<char32_t, size_t>{0, 0};
      }
      case '"': case '\\': case '/': case '\'': return {static_cast<char32_t>(s[i + 1]), 2};
      case 'n': return {'\n', 2};
      case 't': return {'\t', 2};
      case 'r': return {'\r', 2};
      case 'b': return {'\b', 2};
      case 'f': return {'\f', 2};
      default: return {0, 0};
    }
  }
  if (c == '&') {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, ch] : kNamed) {
      if (s.substr(i, name.size()) == name) return {ch, name.size()};
    }
    if (i + 3 < s.size() && s[i + 1] == '#') {
      bool hex = (s[i + 2] | 0x20) == 'x';
      size_t k = i + (hex ? 3 : 2);
      unsigned long v = 0;
      size_t digits = 0;
      for (; k < s.size() && digits < 8; ++k, ++digits) {
        int d = hex ? hex_digit(static_cast<unsigned char>(s[k])) : (s[k] >= '0' && s[k] <= '9' ? s[k] - '0' : -1);
        if (d < 0) break;
        v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      if (digits > 0 && k < s.size() && s[k] == ';' && v <= 0x10FFFF) return {static_cast<char32_t>(v), k + 1 - i};
    }
    return {0, 0};
  }
  if (c == '%') {
    long lead = hex_at(s, i + 1, 2);
    if (lead < 0) return {0, 0};
    size_t more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (lead >= 0xF5) more = 0;
    char32_t v = static_cast<char32_t>(lead & (0x3F >> more));
    for (size_t k = 1; k <= more; ++k) {
      long next = i + 3 * k < s.size() && s[i + 3 * k] == '%' ? hex_at(s, i + 3 * k + 1, 2) : -1;
      if (next < 0x80 || next >= 0xC0) return {static_cast<char32_t>(lead), 3};  // no UTF-8: the byte as Latin-1
      v = (v << 6) | static_cast<char32_t>(next & 0x3F);
    }
    return {more == 0 ? static_cast<char32_t>(lead) : v, 3 * (more + 1)};
  }
  return {0, 0};
}

Decoded decode(std::string_view s) {
  Decoded d;
  d.chars.reserve(s.size());
  d.at.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    d.at.push_back(static_cast<uint32_t>(i));
    auto [escaped, escape_length] = escape_at(s, i);
    if (escape_length > 0) {
      d.chars.push_back(escaped);
      d.escaped = true;
      i += escape_length;
      continue;
    }
    // A character as written: its UTF-8 bytes (a stray byte as U+FFFD).
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t next = i + 1;
    while (next < s.size() && continuation(static_cast<unsigned char>(s[next]))) ++next;
    size_t length = next - i;
    char32_t ch = 0xFFFD;
    if (length == 1 && lead < 0x80) {
      ch = lead;
    } else if (length >= 2 && length <= 4 && lead >= 0xC0) {
      ch = lead & (0x7F >> length);
      for (size_t k = i + 1; k < next; ++k) ch = (ch << 6) | (static_cast<unsigned char>(s[k]) & 0x3Fu);
    }
    d.chars.push_back(ch);
    i = next;
  }
  d.at.push_back(static_cast<uint32_t>(s.size()));
  return d;
}

// Scans characters of the decoded line (the positions `picked`, in order)
// as one text, and marks the line's bytes that a secret found there spans.
void find_in_characters(const Matcher& m, const Decoded& d, const std::vector<uint32_t>& picked, Spans& spans) {
  std::string text;
  std::vector<size_t> starts;  // byte offset in `text` of each picked character
  for (uint32_t k : picked) {
    starts.push_back(text.size());
    append_utf8(text, d.chars[k]);
  }
  starts.push_back(text.size());
  Spans found;
  find_forms(m, text, false, found);
  for (const auto& [begin, end] : found) {
    size_t first = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), begin) - starts.begin());
    size_t last = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), end) - starts.begin()) - 1;
    // Characters not adjacent in the line: everything between them (the
    // glue of a stream's pieces) is masked with them.
    spans.emplace_back(d.at[picked[first]], d.at[picked[last] + 1]);
  }
}

constexpr size_t kPieceMax = 64;    // characters of one piece of a stream that a line shows
constexpr size_t kGlueMax = 4096;   // characters of the framing between two pieces
constexpr size_t kHops = 4;         // later occurrences of a glue's start tried

// Pieces of a secret shown apart: P1 G P2 G P3 ..., each P a run of the
// secret that goes on where the one before ended, and G the same text each
// time (a stream's framing between pieces, a list's separator). A piece may
// be one character; the glue must repeat (two or more occurrences). Every
// such chain in the line, whatever its pieces, is read with its glue taken
// out and scanned as any text is; a secret found across a glue masks the
// pieces and the glue between them.
//
// The glue of a chain is the text its occurrences share: the longest block
// around aligned positions that the neighbouring occurrences have in common,
// the first and last occurrence left out when they share less than the rest
// (the framing before a stream's first piece and after its last). Aligned
// positions are the next occurrences of the same h characters (h = 8, 3, 1,
// longer glue first), a few hops each, so the work is linear in the line.
void find_pieces(const Matcher& m, const Decoded& d, Spans& spans) {
  // Glue is compared with both quotes taken as one: the host writes a
  // list's item that holds ' in double quotes, so its separators alternate
  // between ', ' and ", ' forms.
  std::u32string t = d.chars;
  for (char32_t& c : t) {
    if (c == U'"') c = U'\'';
  }
  const size_t n = t.size();
  if (m.runs.empty() || n < kRun + 2) return;
  std::vector<uint8_t> glue(n, 0);  // positions inside a chain's glue already found
  std::vector<uint32_t> next(n);
  constexpr size_t kSlots = size_t{1} << 16;
  std::vector<uint32_t> last(kSlots);
  constexpr uint32_t kNone = UINT32_MAX;
  for (size_t h : {size_t{8}, size_t{3}, size_t{1}}) {
    if (n < h + 2) continue;
    std::fill(last.begin(), last.end(), kNone);
    for (size_t e = n - h + 1; e-- > 0;) {
      uint64_t key = 1469598103934665603ull;
      for (size_t k = 0; k < h; ++k) key = (key ^ t[e + k]) * 1099511628211ull;
      uint32_t& slot = last[(key ^ (key >> 29)) & (kSlots - 1)];
      next[e] = slot;
      slot = static_cast<uint32_t>(e);
    }
    auto same = [&](size_t a, size_t b) { return t.compare(a, h, t, b, h) == 0; };
    // Common length forward from a and b (b > a), at most `cap`; and backward.
    auto forward = [&](size_t a, size_t b, size_t cap) {
      size_t k = 0;
      while (k < cap && b + k < n && t[a + k] == t[b + k]) ++k;
      return k;
    };
    auto backward = [&](size_t a, size_t b, size_t cap) {
      size_t k = 0;
      while (k < cap && k < a && t[a - 1 - k] == t[b - 1 - k]) ++k;
      return k;
    };
    for (size_t e = 0; e + h <= n; ++e) {
      if (glue[e]) continue;
      // Aligned occurrences and, for each neighbouring pair, the common
      // length before (l) and after (r) the aligned positions.
      std::vector<size_t> at{e};
      std::vector<std::pair<size_t, size_t>> shared;
      for (;;) {
        size_t from = at.back(), found = 0;
        std::pair<size_t, size_t> lr;
        uint32_t c = next[from];
        for (size_t hop = 0; hop < kHops && c != kNone && c - from <= kGlueMax + kPieceMax; ++hop, c = next[c]) {
          if (c < from + h || !same(from, c)) continue;
          size_t gap = c - from;
          size_t r = forward(from, c, gap - 1);
          size_t l = backward(from, c, gap - 1 - r);
          size_t piece = gap - r - l;
          if (r >= h && piece >= 1 && piece <= kPieceMax) {
            found = c;
            lr = {l, r};
            break;
          }
        }
        if (!found) break;
        at.push_back(found);
        shared.push_back(lr);
      }
      if (shared.empty()) continue;
      // Leave out an end occurrence that shares less than the ones inside.
      auto least = [&](size_t from, size_t to) {
        std::pair<size_t, size_t> lr{SIZE_MAX, SIZE_MAX};
        for (size_t k = from; k < to; ++k) lr = {std::min(lr.first, shared[k].first), std::min(lr.second, shared[k].second)};
        return lr;
      };
      size_t first = 0, end = shared.size();
      if (end - first >= 3) {
        auto inner = least(first + 1, end);
        if (shared[first].first < inner.first || shared[first].second < inner.second) ++first;
      }
      if (end - first >= 3) {
        auto inner = least(first, end - 1);
        if (shared[end - 1].first < inner.first || shared[end - 1].second < inner.second) --end;
      }
      auto [l, r] = least(first, end);
      // Occurrences first..end (inclusive), each glue [at - l, at + r).
      std::vector<uint32_t> picked;
      size_t before = at[first] - l;
      for (size_t k = before > kPieceMax ? before - kPieceMax : 0; k < before; ++k) picked.push_back(static_cast<uint32_t>(k));
      for (size_t o = first; o <= end; ++o) {
        for (size_t k = at[o] - l; k < at[o] + r; ++k) glue[k] = 1;
        size_t piece_end = o < end ? at[o + 1] - l : std::min(n, at[o] + r + kPieceMax);
        for (size_t k = at[o] + r; k < piece_end; ++k) picked.push_back(static_cast<uint32_t>(k));
      }
      find_in_characters(m, d, picked, spans);
    }
  }
}

// Joins overlapping or adjacent spans and writes each as one "***".
std::string masked(std::string_view text, Spans& spans) {
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t copied = 0;
  for (size_t s = 0; s < spans.size();) {
    size_t begin = spans[s].first, end = spans[s].second;
    for (++s; s < spans.size() && spans[s].first <= end; ++s) end = std::max(end, spans[s].second);
    out.append(text.substr(copied, begin - copied));
    out += "***";
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

void register_secret(std::string_view secret, SecretUse use) {
  if (secret.empty()) return;
  update([&](Matcher& m) {
    switch (use) {
      case SecretUse::kPlain: add_secret_forms(m, secret); break;
      case SecretUse::kHeader: add_header(m, secret); break;
      case SecretUse::kProxyUrl: add_proxy(m, secret); break;
    }
  });
}

void register_basic_credentials(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  update([&](Matcher& m) { add_basic(m, user, password); });
}

std::string redact_secrets(std::string_view text) {
  std::shared_ptr<const Matcher> m = current();
  if (!m || text.empty()) return std::string(text);
  Spans spans;
  find_forms(*m, text, true, spans);
  // Beyond 4 GiB only the text as written is scanned (offsets are 32-bit).
  if (text.size() < UINT32_MAX) {
    const Decoded d = decode(text);
    if (d.escaped) {
      std::vector<uint32_t> all(d.chars.size());
      for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<uint32_t>(k);
      find_in_characters(*m, d, all, spans);
    }
    find_pieces(*m, d, spans);
  }
  return masked(text, spans);
}

std::u32string redact_secrets(std::u32string_view text) {
  if (!current()) return std::u32string(text);
  std::string utf8 = u32_to_utf8(text);
  std::string shown = redact_secrets(utf8);
  return shown == utf8 ? std::u32string(text) : utf8_to_u32(shown);
}

bool secrets_registered() { return current() != nullptr; }

std::string base64_encode(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8 | static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16 |
                 (i + 1 < in.size() ? static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vexto
