#include "core/redact.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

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

std::mutex g_lock;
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

// The text and the forms it takes inside JSON, a repr() and a URL.
void add_secret_forms(Matcher& m, std::string_view secret) {
  if (secret.empty()) return;
  std::string text(secret);
  add_form(m, text);
  for (bool ascii : {true, false}) {
    std::string quoted;
    append_json_string(quoted, text, ascii);
    std::string inner = quoted.substr(1, quoted.size() - 2);
    add_form(m, inner);
    add_form(m, replace_all(inner, "/", "\\/"));
  }
  std::string repr = u32_to_utf8(host_repr(utf8_to_u32(text)));
  if (repr.size() >= 2) add_form(m, repr.substr(1, repr.size() - 2));
  add_form(m, percent_encoded(text, "", false));
  add_form(m, percent_encoded(text, "/", false));
  add_form(m, percent_encoded(text, "", true));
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
  std::vector<std::pair<size_t, size_t>> spans;
  if (!m->runs.empty()) {
    const std::vector<size_t> starts = character_starts(text);
    for (size_t k = 0; k + kRun < starts.size(); ++k) {
      if (m->runs.find(text.substr(starts[k], starts[k + kRun] - starts[k])) != m->runs.end()) {
        spans.emplace_back(starts[k], starts[k + kRun]);
      }
    }
  }
  for (const std::string& form : m->whole) {
    for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      spans.emplace_back(at, at + form.size());
    }
  }
  for (const std::string& form : m->alone) {
    for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      size_t end = at + form.size();
      bool joined = (at > 0 && word_byte(static_cast<unsigned char>(text[at - 1]))) ||
                    (end < text.size() && word_byte(static_cast<unsigned char>(text[end])));
      if (!joined) spans.emplace_back(at, end);
    }
  }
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

std::u32string redact_secrets(std::u32string_view text) {
  if (!current()) return std::u32string(text);
  std::string utf8 = u32_to_utf8(text);
  std::string shown = redact_secrets(utf8);
  return shown == utf8 ? std::u32string(text) : utf8_to_u32(shown);
}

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
