#include "llm/settings.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/config.h"

namespace vexto::llm {

namespace {

ClientSettings* g_settings = nullptr;

std::string strip(const std::string& text) {
  static const char* kSpace = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(kSpace);
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(kSpace);
  return text.substr(b, e - b + 1);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::optional<std::string> config_find(const std::string& section, const std::string& key) {
  return Config::load().get(section, key);
}

bool config_has_section(const std::string& section) { return Config::load().has_section(section); }

std::string config_value(const std::string& section, const std::string& key) {
  const Config& config = Config::load();
  if (!config.has_section(section)) throw ConfigMissing(quoted(section));
  std::optional<std::string> value = config.get(section, key);
  if (!value) throw ConfigMissing(quoted(key));
  return *value;
}

long long parse_int_text(const std::string& text) {
  std::string digits;
  std::string s = strip(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool last_digit = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits += s[i];
      last_digit = true;
    } else if (s[i] == '_' && last_digit && i + 1 < s.size()) {
      last_digit = false;
    } else {
      digits.clear();
      break;
    }
  }
  if (digits.empty() || !last_digit) {
    throw ValueFormatError("invalid literal for int() with base 10: " + quoted(text));
  }
  errno = 0;
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) throw ValueFormatError("int too large: " + quoted(text));
  return negative ? -value : value;
}

double parse_float_text(const std::string& text) {
  std::string s = strip(text);
  char* end = nullptr;
  double value = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  bool hex = s.find_first_of("xX") != std::string::npos;
  if (s.empty() || hex || end != s.c_str() + s.size()) {
    throw ValueFormatError("could not convert string to float: " + quoted(text));
  }
  return value;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long long wall_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const ClientSettings& load_settings() {
  if (g_settings != nullptr) return *g_settings;
  auto s = std::make_unique<ClientSettings>();
  // A process without an LLM configuration still loads: calls then fail
  // with the missing section.
  if (config_has_section("model")) {
    if (auto v = config_find("model", "nchunk")) s->nchunk = parse_int_text(*v);
    if (auto v = config_find("model", "retry_pause")) s->retry_pause_seconds = parse_float_text(*v);
    if (auto v = config_find("model", "max_attempts")) s->max_attempts = parse_int_text(*v);
  }
  if (config_has_section("proxies")) {
    s->proxy_http = config_value("proxies", "http");
    s->proxy_https = config_value("proxies", "https");
  }
  if (auto v = config_find("test", "user_id")) s->test_user_id = *v;
  if (auto v = config_find("test", "corp_id")) s->test_corp_id = *v;
  g_settings = s.release();
  return *g_settings;
}

const ClientSettings& settings() { return load_settings(); }

std::string proxy_for(const std::string& url) {
  const ClientSettings& s = settings();
  const std::optional<std::string>& proxy = url.rfind("https:", 0) == 0 ? s.proxy_https : s.proxy_http;
  return proxy.value_or("");
}

}  // namespace vexto::llm
