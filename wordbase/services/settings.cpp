#include "wordbase/services/settings.h"

#include <stdexcept>

#include "core/config.h"

namespace vexto::wordbase {
namespace {

constexpr const char* kSection = "wordbase";

// A symbol order of our own for deployments that set none; a notice site
// reading the ids back must use the same one.
constexpr const char* kDefaultDigits = "qT8mZ-wR2xLc5NvB0hJ7fKs3YdGa9PuE1tWoX6rHiQ4lCjMzgVnSbAeOkIFyDpU";

// float() of the value, within what its use holds (core's range of each
// setting); the host's ValueError naming the key otherwise.
double number(const Config& config, const char* key, double fallback) {
  std::optional<std::string> text = config.get(kSection, key);
  return text ? setting_float_value(kSection, key, *text) : fallback;
}

ServiceSettings load() {
  const Config& config = Config::load();
  ServiceSettings s;
  auto text = [&](const char* key) { return config.get_or(kSection, key, ""); };
  s.chat_url = text("chat_url");
  s.chat_token = text("chat_token");
  s.search_url = text("search_url");
  s.search_user = text("search_user");
  s.search_password = text("search_password");
  s.notice_url = text("notice_url");
  s.ca_file = text("ca_file");
  s.digits = config.get_or(kSection, "digits", kDefaultDigits);
  s.chat_timeout = number(config, "chat_timeout", s.chat_timeout);
  s.search_timeout = number(config, "search_timeout", s.search_timeout);
  s.download_timeout = number(config, "download_timeout", s.download_timeout);
  // A number of bytes: read as int() reads it, so a fraction is the
  // setting's error rather than a bound cut to its whole part.
  if (std::optional<std::string> bytes = config.get(kSection, "download_max_bytes")) {
    s.download_max_bytes = static_cast<size_t>(setting_int_value(kSection, "download_max_bytes", *bytes));
  }
  return s;
}

}  // namespace

const ServiceSettings& service_settings() {
  static const ServiceSettings kSettings = load();
  return kSettings;
}

const std::string& required(const std::string& value, const char* key) {
  if (value.empty()) throw std::runtime_error(std::string("sorvan.ini has no [wordbase] ") + key);
  return value;
}

}  // namespace vexto::wordbase
