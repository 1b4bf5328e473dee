#include "llm/settings.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <pybind11/pybind11.h>

#include "core/config.h"
#include "core/host_number.h"
#include "core/unicode.h"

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

// A missing key as the host's KeyError holds it: the setting's name.
ConfigMissing missing_key(const std::string& section, const std::string& key) {
  return ConfigMissing(quoted(setting_name(section, key) + ": missing"));
}

}  // namespace

std::optional<std::string> config_find(const std::string& section, const std::string& key) {
  try {
    return Config::load().get(section, key);
  } catch (const ConfigValueError& e) {
    throw ValueFormatError(e.what());  // a setting no retry mends
  }
}

bool config_has_section(const std::string& section) { return Config::load().has_section(section); }

std::string config_value(const std::string& section, const std::string& key) {
  if (!config_has_section(section)) throw ConfigMissing(quoted(section));
  std::optional<std::string> value = config_find(section, key);
  if (!value) throw missing_key(section, key);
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
  std::optional<double> value = python_float(utf8_to_u32(text));
  if (!value) throw ValueFormatError("could not convert string to float: " + quoted(text));
  return *value;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long long wall_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string loading_value(const std::string& section, const std::string& key) {
  std::optional<std::string> value = Config::load().get(section, key);
  if (!value) throw_missing_setting(section, key);
  return *value;
}

long long loading_int(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return setting_int(section, key, text);
  } catch (const ValueFormatError& e) {
    throw ConfigValueError(e.what());
  }
}

double loading_float(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return setting_float(section, key, text);
  } catch (const ValueFormatError& e) {
    throw ConfigValueError(e.what());
  }
}

namespace {

// A settings failure that leaves a call is the host's exception it stands
// for: KeyError of the missing name, ValueError of the text.
void register_setting_errors() {
  pybind11::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ConfigMissing& e) {
      pybind11::str name(e.name());
      PyErr_SetObject(PyExc_KeyError, name.ptr());
    } catch (const ValueFormatError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
}

}  // namespace

const ClientSettings& load_settings() {
  if (g_settings != nullptr) return *g_settings;
  auto s = std::make_unique<ClientSettings>();
  // A process without an LLM configuration still loads: calls then fail
  // with the missing section.
  const Config& config = Config::load();
  if (config.has_section("model")) {
    if (auto v = config.get("model", "nchunk")) s->nchunk = loading_int("model", "nchunk", *v);
    if (auto v = config.get("model", "retry_pause")) s->retry_pause_seconds = loading_float("model", "retry_pause", *v);
    if (auto v = config.get("model", "max_attempts")) s->max_attempts = loading_int("model", "max_attempts", *v);
  }
  if (config.has_section("proxies")) {
    s->proxy_http = loading_value("proxies", "http");
    s->proxy_https = loading_value("proxies", "https");
  }
  if (auto v = config.get("test", "user_id")) s->test_user_id = *v;
  if (auto v = config.get("test", "corp_id")) s->test_corp_id = *v;
  register_setting_errors();
  g_settings = s.release();
  return *g_settings;
}

const ClientSettings& settings() { return load_settings(); }

long long setting_int(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return parse_int_text(text);
  } catch (const ValueFormatError& e) {
    throw ValueFormatError(setting_name(section, key) + ": " + e.what());
  }
}

double setting_float(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return parse_float_text(text);
  } catch (const ValueFormatError& e) {
    throw ValueFormatError(setting_name(section, key) + ": " + e.what());
  }
}

std::optional<double> float_setting(const std::string& section, const std::string& key) {
  std::optional<std::string> text = config_find(section, key);
  if (!text) return std::nullopt;
  return setting_float(section, key, *text);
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
