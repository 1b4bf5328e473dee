// Module-level state of mygpt read from "sorvan.ini" at load, and the typed
// configuration look-ups every call makes.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexto::llm {

// A failure that no retry can mend (a question that cannot be sent, a
// configuration that lacks what the call needs).
struct PermanentFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A configuration section or key that a call needs is missing. The text is
// the host's KeyError text: "'sorvan.ini [model]: missing'" for a section,
// "'sorvan.ini [model] name1m: missing'" for a key. Leaving a call, it is that KeyError.
struct ConfigMissing : PermanentFailure {
  using PermanentFailure::PermanentFailure;
  // The missing name, as the host's KeyError holds it.
  std::string name() const {
    std::string text = what();
    return text.size() >= 2 && text.front() == '\'' && text.back() == '\'' ? text.substr(1, text.size() - 2) : text;
  }
};

// A text that is not the number it must be, or a setting that does not
// read (the host's ValueError text, naming the setting). Leaving a call, it
// is that ValueError.
struct ValueFormatError : PermanentFailure {
  using PermanentFailure::PermanentFailure;
};

struct ClientSettings {
  long nchunk = 64000;                     // prompt budget, section model key nchunk
  std::optional<std::string> proxy_http;   // section proxies
  std::optional<std::string> proxy_https;
  double retry_pause_seconds = 5;          // section model key retry_pause
  long max_attempts = 0;                   // section model key max_attempts; 0: no bound
  std::string test_user_id = "3";          // section test keys user_id, corp_id: the
  std::string test_corp_id = "3";          // tenant routed to section test
};

// Reads the settings (once; later calls return the same). Throws
// ConfigMissing / ValueFormatError as loading must fail.
const ClientSettings& load_settings();
const ClientSettings& settings();

// The value of `key` in `section`; ConfigMissing names the section when it is
// absent, else the key.
std::string config_value(const std::string& section, const std::string& key);
std::optional<std::string> config_find(const std::string& section, const std::string& key);
bool config_has_section(const std::string& section);

// A section a call cannot run without, checked before its work starts: the
// host's KeyError in the settings errors' form, "sorvan.ini [model]: missing"
// (loading without it is allowed for the other carried modules).
// missing_section: that failure, for checks inside a call's retries.
void require_section(const std::string& section);
void require_model_section();
ConfigMissing missing_section(const std::string& section);
// The sections every chat-completion call reads, start and then model, as
// gpt_api reads them: a call of the client, or an entry whose work asks it,
// checks them before its work.
void require_chat_sections();

// A token or other secret as trace lines show it: "***", no part of it.
std::string mask_secret(std::string_view secret);

// int() / float() of a setting's text read during a call: a
// ValueFormatError naming file, section and key for a text that is no
// number or a number out of the setting's range (core/config.h).
// float_setting: nullopt when the key is absent.
long long setting_int(const std::string& section, const std::string& key, const std::string& text);
double setting_float(const std::string& section, const std::string& key, const std::string& text);
std::optional<double> float_setting(const std::string& section, const std::string& key);

// int() and float() of a text, as the host parses them.
long long parse_int_text(const std::string& text);
double parse_float_text(const std::string& text);

// What a module's loading reads: the value of `key` in `section` (which the
// caller knows is present), KeyError naming both when the key is missing;
// int() / float() of a loaded value, ValueError naming section and key.
std::string loading_value(const std::string& section, const std::string& key);
long long loading_int(const std::string& section, const std::string& key, const std::string& text);
double loading_float(const std::string& section, const std::string& key, const std::string& text);

// Wall clock: seconds with fraction, and integer nanoseconds, since the epoch.
double wall_seconds();
long long wall_nanoseconds();

// The proxy for a URL by its scheme; "" for none.
std::string proxy_for(const std::string& url);

}  // namespace vexto::llm
