#include "core/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/host_signals.h"
#include "core/unicode.h"

namespace vexto {

namespace {

// The host's \s: exactly what str.isspace() accepts (is_host_space). PCRE2's
// own \s lacks U+001C..U+001F and has U+180E.
constexpr std::u32string_view kHostSpaces =
    U"\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// \s and \S outside a class, and \s inside one, as the host's set.
std::u32string translate(std::u32string_view p) {
  std::u32string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'\\' && i + 1 < p.size()) {
      char32_t n = p[i + 1];
      if (n == U's') {
        if (in_class) {
          out += kHostSpaces;
        } else {
          out += U'[';
          out += kHostSpaces;
          out += U']';
        }
      } else if (n == U'S' && !in_class) {
        out += U"[^";
        out += kHostSpaces;
        out += U']';
      } else {
        out.push_back(c);
        out.push_back(n);
      }
      ++i;
      continue;
    }
    if (in_class) {
      if (c == U']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == U'[') {
      in_class = true;
      out.push_back(c);
      // A leading "]" or "^]" is literal inside the class.
      if (i + 1 < p.size() && p[i + 1] == U'^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == U']') out.push_back(p[++i]);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

pcre2_code_32* as_code(void* p) { return static_cast<pcre2_code_32*>(p); }

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The text as PCRE2 is given it. A lone surrogate is no valid UTF-32, so
// PCRE2 never matches it, where the host's re matches it with ".", a
// negated class, \S, \W and \D. The copy writes each surrogate as U+FFFF,
// which those match alike and no pattern of ours names; every offset stays,
// and groups are taken from the caller's own text.
class Subject {
 public:
  explicit Subject(std::u32string_view text) : view_(text) {
    if (std::find_if(text.begin(), text.end(), is_surrogate) == text.end()) return;
    copy_.assign(text);
    std::replace_if(copy_.begin(), copy_.end(), is_surrogate, U'\uFFFF');
    view_ = copy_;
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  std::u32string_view view() const { return view_; }

 private:
  std::u32string copy_;
  std::u32string_view view_;
};

}  // namespace

bool is_host_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Regex::Regex(std::string_view utf8_pattern, uint32_t flags) : Regex(utf8_to_u32(utf8_pattern), flags) {}

Regex::Regex(std::u32string_view pattern, uint32_t flags) {
  std::u32string p = translate(pattern);
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_32* code = pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(p.data()), p.size(), options, &error,
                                         &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR32 message[256];
    pcre2_get_error_message_32(error, message, 256);
    std::u32string m(reinterpret_cast<const char32_t*>(message));
    throw std::invalid_argument(u32_to_utf8(m) + " at position " + std::to_string(offset));
  }
  pcre2_jit_compile_32(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  uint32_t count = 0;
  pcre2_pattern_info_32(code, PCRE2_INFO_CAPTURECOUNT, &count);
  groups_ = count;
  code_ = code;
}

Regex::~Regex() {
  if (code_ != nullptr) pcre2_code_free_32(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_), groups_(other.groups_) { other.code_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  std::swap(code_, other.code_);
  std::swap(groups_, other.groups_);
  return *this;
}

size_t Regex::group_count() const { return groups_; }

namespace {

// The host's re has no match, depth or heap limit: a long text matched by a
// pattern that backtracks much still gets its answer. PCRE2's defaults (ten
// million match steps) fail such matches, so every limit is lifted; the
// context is only read while matching and serves every thread.
const pcre2_match_context_32* unlimited_context() {
  static pcre2_match_context_32* context = [] {
    pcre2_match_context_32* c = pcre2_match_context_create_32(nullptr);
    pcre2_set_match_limit_32(c, UINT32_MAX);
    pcre2_set_depth_limit_32(c, UINT32_MAX);
    pcre2_set_heap_limit_32(c, UINT32_MAX);
    return c;
  }();
  return context;
}

}  // namespace

std::optional<Regex::Match> Regex::run(std::u32string_view text, size_t pos, uint32_t options) const {
  pcre2_match_data_32* md = pcre2_match_data_create_from_pattern_32(as_code(code_), nullptr);
  auto* context = const_cast<pcre2_match_context_32*>(unlimited_context());
  int rc = pcre2_match_32(as_code(code_), reinterpret_cast<PCRE2_SPTR32>(text.data()), text.size(), pos, options, md,
                          context);
  // The JIT's machine stack is small; the interpreter keeps its frames on
  // the heap and goes as deep as the host's re would.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match_32(as_code(code_), reinterpret_cast<PCRE2_SPTR32>(text.data()), text.size(), pos,
                        options | PCRE2_NO_JIT, md, context);
  }
  if (rc < 0) {
    pcre2_match_data_free_32(md);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_HEAPLIMIT) throw std::bad_alloc();
    throw std::runtime_error("regular expression match failed: " + std::to_string(rc));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer_32(md);
  Match m;
  m.spans.resize(groups_ + 1, {-1, -1});
  for (size_t i = 0; i <= groups_ && i < static_cast<size_t>(rc); ++i) {
    if (ov[2 * i] != PCRE2_UNSET) m.spans[i] = {static_cast<long>(ov[2 * i]), static_cast<long>(ov[2 * i + 1])};
  }
  pcre2_match_data_free_32(md);
  return m;
}

std::optional<Regex::Match> Regex::search(std::u32string_view text, size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  return run(Subject(text).view(), pos, 0);
}

std::optional<Regex::Match> Regex::search_bounded(std::u32string_view text, uint32_t match_limit,
                                                 uint32_t depth_limit, bool* limit_hit) const {
  *limit_hit = false;
  pcre2_match_context_32* context = pcre2_match_context_create_32(nullptr);
  pcre2_set_match_limit_32(context, match_limit);
  pcre2_set_depth_limit_32(context, depth_limit);
  pcre2_match_data_32* md = pcre2_match_data_create_from_pattern_32(as_code(code_), nullptr);
  const Subject subject(text);
  int rc = pcre2_match_32(as_code(code_), reinterpret_cast<PCRE2_SPTR32>(subject.view().data()), text.size(), 0, 0,
                          md, context);
  pcre2_match_context_free_32(context);
  std::optional<Match> out;
  if (rc >= 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer_32(md);
    Match m;
    m.spans.resize(groups_ + 1, {-1, -1});
    for (size_t i = 0; i <= groups_ && i < static_cast<size_t>(rc); ++i) {
      if (ov[2 * i] != PCRE2_UNSET) m.spans[i] = {static_cast<long>(ov[2 * i]), static_cast<long>(ov[2 * i + 1])};
    }
    out = std::move(m);
  }
  pcre2_match_data_free_32(md);
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) {
    *limit_hit = true;
  } else if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    throw std::runtime_error("regular expression match failed: " + std::to_string(rc));
  }
  return out;
}

std::optional<Regex::Match> Regex::match(std::u32string_view text, size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  return run(Subject(text).view(), pos, PCRE2_ANCHORED);
}

std::optional<Regex::Match> Regex::fullmatch(std::u32string_view text) const {
  return run(Subject(text).view(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Regex::Match> Regex::find_all(std::u32string_view original) const {
  const Subject subject(original);
  const std::u32string_view text = subject.view();
  std::vector<Match> out;
  size_t pos = 0;
  bool last_empty_at = false;  // the previous match was empty and ended at pos
  while (pos <= text.size()) {
    // After an empty match the search goes on from the same place with an
    // empty match there ruled out, as the host's does. A search rather
    // than an anchored match: PCRE2's JIT runs no anchored matches, and the
    // interpreter checks the UTF of the whole rest of the text on each
    // call, which made texts with many empty matches quadratic.
    poll_host_signals();  // a pass over a long text with many matches hears Ctrl-C
    std::optional<Match> m = run(text, pos, last_empty_at ? PCRE2_NOTEMPTY_ATSTART : 0);
    if (!m) break;
    out.push_back(*m);
    pos = static_cast<size_t>(m->end());
    last_empty_at = m->start() == m->end();
  }
  return out;
}

std::u32string Regex::sub(std::u32string_view text, const std::function<std::u32string(const Match&)>& replace,
                          size_t count) const {
  std::u32string out;
  size_t copied = 0;
  size_t done = 0;
  for (const Match& m : find_all(text)) {
    if (count != 0 && done == count) break;
    out.append(text.substr(copied, static_cast<size_t>(m.start()) - copied));
    out += replace(m);
    copied = static_cast<size_t>(m.end());
    ++done;
  }
  out.append(text.substr(copied));
  return out;
}

std::u32string Regex::sub(std::u32string_view text, std::u32string_view tmpl, size_t count) const {
  return sub(text, [&](const Match& m) {
    std::u32string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
      char32_t c = tmpl[i];
      if (c != U'\\' || i + 1 == tmpl.size()) {
        out.push_back(c);
        continue;
      }
      char32_t n = tmpl[++i];
      if (n >= U'0' && n <= U'9') {
        size_t g = n - U'0';
        if (i + 1 < tmpl.size() && tmpl[i + 1] >= U'0' && tmpl[i + 1] <= U'9' && g * 10 + (tmpl[i + 1] - U'0') <= groups_) {
          g = g * 10 + (tmpl[++i] - U'0');
        }
        if (g > groups_) throw std::invalid_argument("invalid group reference " + std::to_string(g));
        out += m.group(text, g);
      } else if (n == U'g' && i + 1 < tmpl.size() && tmpl[i + 1] == U'<') {
        size_t close = tmpl.find(U'>', i);
        if (close == std::u32string_view::npos) throw std::invalid_argument("missing >");
        size_t g = std::stoul(u32_to_utf8(tmpl.substr(i + 2, close - i - 2)));
        if (g > groups_) throw std::invalid_argument("invalid group reference " + std::to_string(g));
        out += m.group(text, g);
        i = close;
      } else {
        switch (n) {
          case U'n': out.push_back(U'\n'); break;
          case U't': out.push_back(U'\t'); break;
          case U'r': out.push_back(U'\r'); break;
          case U'f': out.push_back(U'\f'); break;
          case U'v': out.push_back(U'\v'); break;
          case U'a': out.push_back(U'\a'); break;
          case U'b': out.push_back(U'\b'); break;
          case U'\\': out.push_back(U'\\'); break;
          default: out.push_back(U'\\'); out.push_back(n); break;
        }
      }
    }
    return out;
  }, count);
}

std::vector<std::u32string> Regex::split(std::u32string_view text, size_t maxsplit) const {
  std::vector<std::u32string> out;
  size_t copied = 0;
  size_t done = 0;
  for (const Match& m : find_all(text)) {
    if (maxsplit != 0 && done == maxsplit) break;
    out.emplace_back(text.substr(copied, static_cast<size_t>(m.start()) - copied));
    for (size_t g = 1; g <= groups_; ++g) out.emplace_back(m.group(text, g));
    copied = static_cast<size_t>(m.end());
    ++done;
  }
  out.emplace_back(text.substr(copied));
  return out;
}

}  // namespace vexto
