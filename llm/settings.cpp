#include "llm/settings.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <pybind11/pybind11.h>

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

// The reader's interpolation messages quote the value, its rest after the
// failing "%" or the key it names ("... found: '%SECRET9'", "... key 'x'
// ... Raw value: '...'"). Values may be tokens, so each quoted part after
// such a lead is masked.
std::string without_quoted_value(std::string message) {
  for (const char* lead : {"found: ", "reference ", "interpolation key ", "Raw value: "}) {
    size_t at = message.find(lead);
    if (at == std::string::npos) continue;
    size_t from = at + std::strlen(lead);
    size_t end = message.size();
    if (from < message.size() && message[from] == '\'') {
      size_t close = message.find('\'', from + 1);
      // The last quote closes the value of "Raw value" and "found".
      if (std::string_view(lead) == "interpolation key ") end = close == std::string::npos ? end : close + 1;
      else end = message.rfind('\'') + 1;
      if (end <= from + 1) end = message.size();
    }
    std::string value = message.substr(from, end - from);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    message = message.substr(0, from) + "'" + mask_secret(value) + "'" + message.substr(end);
  }
  return message;
}

}  // namespace

std::optional<std::string> config_find(const std::string& section, const std::string& key) {
  try {
    return Config::load().get(section, key);
  } catch (const ConfigValueError& e) {
    throw ConfigValueError(without_quoted_value(e.what()));
  }
}

bool config_has_section(const std::string& section) { return Config::load().has_section(section); }

std::string config_value(const std::string& section, const std::string& key) {
  if (!config_has_section(section)) throw ConfigMissing(quoted(section));
  std::optional<std::string> value = config_find(section, key);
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

std::string loading_value(const std::string& section, const std::string& key) {
  std::optional<std::string> value = config_find(section, key);
  if (!value) throw_missing_setting(section, key);
  return *value;
}

long long loading_int(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return parse_int_text(text);
  } catch (const ValueFormatError& e) {
    throw_bad_setting(section, key, e.what());
  }
}

double loading_float(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return parse_float_text(text);
  } catch (const ValueFormatError& e) {
    throw_bad_setting(section, key, e.what());
  }
}

const ClientSettings& load_settings() {
  if (g_settings != nullptr) return *g_settings;
  auto s = std::make_unique<ClientSettings>();
  // A process without an LLM configuration still loads: calls then fail
  // with the missing section.
  if (config_has_section("model")) {
    if (auto v = config_find("model", "nchunk")) s->nchunk = loading_int("model", "nchunk", *v);
    if (auto v = config_find("model", "retry_pause")) s->retry_pause_seconds = loading_float("model", "retry_pause", *v);
    if (auto v = config_find("model", "max_attempts")) s->max_attempts = loading_int("model", "max_attempts", *v);
  }
  if (config_has_section("proxies")) {
    s->proxy_http = loading_value("proxies", "http");
    s->proxy_https = loading_value("proxies", "https");
  }
  if (auto v = config_find("test", "user_id")) s->test_user_id = *v;
  if (auto v = config_find("test", "corp_id")) s->test_corp_id = *v;
  g_settings = s.release();
  return *g_settings;
}

const ClientSettings& settings() { return load_settings(); }

std::optional<double> float_setting(const std::string& section, const std::string& key) {
  std::optional<std::string> text = config_find(section, key);
  if (!text) return std::nullopt;
  try {
    return parse_float_text(*text);
  } catch (const ValueFormatError& e) {
    throw pybind11::value_error(e.what());
  }
}

void require_model_section() {
  if (!config_has_section("model")) throw pybind11::key_error("model");
}

std::string mask_secret(std::string_view secret) {
  // Long tokens keep a short head (the "sk-" kind of prefix) so that a
  // reader can tell which one was used; short ones show nothing.
  if (secret.size() >= 12) return std::string(secret.substr(0, 3)) + "***";
  return "***";
}

std::string proxy_for(const std::string& url) {
  const ClientSettings& s = settings();
  const std::optional<std::string>& proxy = url.rfind("https:", 0) == 0 ? s.proxy_https : s.proxy_http;
  return proxy.value_or("");
}

}  // namespace vexto::llm
