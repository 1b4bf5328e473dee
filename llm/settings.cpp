/*
 * Turns configuration texts into typed settings and look-up failures into the errors of
 * settings.h. load_settings builds one ClientSettings on first use, keeps it behind g_settings and
 * registers the translator that makes Python exceptions of those errors; settings() and proxy_for
 * read through it. Look-ups made during a call go through config_find, setting_int and
 * setting_float, which rethrow ConfigValueError as ValueFormatError. The loading_ functions have
 * no such catch, so a ConfigValueError met while loading passes on unchanged.
 */
#include "llm/settings.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <pybind11/pybind11.h>

#include "core/config.h"
#include "core/host_number.h"
#include "core/redact.h"
#include "core/unicode.h"

namespace vexto::llm {

namespace {

// Null until a load has succeeded. The object is not deleted here, so references handed out stay
// valid.
ClientSettings* g_settings = nullptr;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A missing key as the host's KeyError holds it: the setting's name.
ConfigMissing missing_key(const std::string& section, const std::string& key) {
  // The quotes are part of what(); ConfigMissing::name() strips them, because Python adds its own
  // when it prints a KeyError.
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

// The section is checked first so that the error names the outermost thing missing. A key that is
// present with an empty text is returned, not reported.
std::string config_value(const std::string& section, const std::string& key) {
  if (!config_has_section(section)) throw missing_section(section);
  std::optional<std::string> value = config_find(section, key);
  if (!value) throw missing_key(section, key);
  return *value;
}

long long parse_int_text(const std::string& text) {
  try {
    // The qualification matters: an unqualified call would find this function itself and recurse
    // without end.
    return vexto::parse_int_text(text);
  } catch (const ConfigValueError& e) {
    throw ValueFormatError(e.what());
  }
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
  // Stays in integers: near 1.7e18 ns a double can only step by 256 ns.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string loading_value(const std::string& section, const std::string& key) {
  std::optional<std::string> value = Config::load().get(section, key);
  if (!value) throw_missing_setting(section, key);
  return *value;
}

long long loading_int(const std::string& section, const std::string& key, const std::string& text) {
  return setting_int_value(section, key, text);
}

double loading_float(const std::string& section, const std::string& key, const std::string& text) {
  return setting_float_value(section, key, text);
}

namespace {

// A settings failure that leaves a call is the host's exception it stands
// for: KeyError of the missing name, ValueError of the text.
void register_setting_errors() {
  // An exception that matches neither handler leaves the lambda again, which is how pybind11
  // passes it to the next translator.
  pybind11::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ConfigMissing& e) {
      // PyErr_SetObject takes its own reference, so the local string may die at the end of the
      // handler.
      pybind11::str name(utf8_to_py(redact_secrets(e.name())));
      PyErr_SetObject(PyExc_KeyError, name.ptr());
    } catch (const ValueFormatError& e) {
      PyErr_SetObject(PyExc_ValueError, utf8_to_py(redact_secrets(e.what())).ptr());
    }
  });
}

}  // namespace

// A throw on the way leaves g_settings null and frees the partly filled object, so the next call
// reads everything again.
const ClientSettings& load_settings() {
  if (g_settings != nullptr) return *g_settings;
  auto s = std::make_unique<ClientSettings>();
  // A process without an LLM configuration still loads: calls then fail
  // with the missing section.
  const Config& config = Config::load();
  if (config.has_section("model")) {
    // An absent key keeps the default of ClientSettings, here 64000.
    if (auto v = config.get("model", "nchunk")) s->nchunk = loading_int("model", "nchunk", *v);
    if (auto v = config.get("model", "retry_pause")) s->retry_pause_seconds = loading_float("model", "retry_pause", *v);
    if (auto v = config.get("model", "max_attempts")) s->max_attempts = loading_int("model", "max_attempts", *v);
  }
  if (config.has_section("proxies")) {
    // Once the section exists, both keys are required; without the section both proxies stay
    // unset.
    s->proxy_http = loading_value("proxies", "http");
    s->proxy_https = loading_value("proxies", "https");
  }
  if (auto v = config.get("test", "user_id")) s->test_user_id = *v;
  if (auto v = config.get("test", "corp_id")) s->test_corp_id = *v;
  // Comes after the reads that can throw, so a failed load that is tried again does not register
  // the translator twice.
  register_setting_errors();
  g_settings = s.release();
  return *g_settings;
}

const ClientSettings& settings() { return load_settings(); }

// Read during a call: the same checks, failing the call as a setting no
// retry mends.
long long setting_int(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return setting_int_value(section, key, text);
  } catch (const ConfigValueError& e) {
    throw ValueFormatError(e.what());
  }
}

double setting_float(const std::string& section, const std::string& key, const std::string& text) {
  try {
    return setting_float_value(section, key, text);
  } catch (const ConfigValueError& e) {
    throw ValueFormatError(e.what());
  }
}

std::optional<double> float_setting(const std::string& section, const std::string& key) {
  std::optional<std::string> text = config_find(section, key);
  if (!text) return std::nullopt;
  return setting_float(section, key, *text);
}

ConfigMissing missing_section(const std::string& section) {
  return ConfigMissing(quoted("sorvan.ini [" + section + "]: missing"));
}

void require_section(const std::string& section) {
  // Raises the KeyError directly, so it does not depend on the translator that load_settings
  // registers.
  if (!config_has_section(section)) throw pybind11::key_error(missing_section(section).name());
}

void require_model_section() { require_section("model"); }

void require_chat_sections() {
  // The order decides the error: with both sections missing, start is the one reported.
  require_section("start");
  require_section("model");
}

std::string mask_secret(std::string_view) {
  // No part of it: a head or tail of a token is a part of the secret.
  return "***";
}

std::string proxy_for(const std::string& url) {
  const ClientSettings& s = settings();
  // rfind from position 0 is a prefix test and is case-sensitive; a URL that does not begin with
  // "https:" takes the http proxy.
  const std::optional<std::string>& proxy = url.rfind("https:", 0) == 0 ? s.proxy_https : s.proxy_http;
  return proxy.value_or("");
}

}  // namespace vexto::llm
