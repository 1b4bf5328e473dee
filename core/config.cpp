#include "core/config.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/host_failures.h"
#include "core/host_number.h"
#include "core/redact.h"
#include "core/host_text.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

constexpr const char* kMasked = "'***'";

// The end of the host's repr() of a text starting at `from` (a quote):
// the index after its closing quote, or npos.
size_t repr_end(const std::string& text, size_t from) {
  char quote = text[from];
  for (size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == quote) return i + 1;
  }
  return std::string::npos;
}

// The reader's interpolation messages quote the value, its rest after the
// failing "%", or a name inside it ("... found: '%zz'", "... interpolation
// key 'x' ... Raw value: 'pw%(x)s'"). Any value may be a secret, or hold
// one through a reference, so every such quoted part is masked.
std::string masked_interpolation_message(std::string message) {
  for (const char* lead : {"found: ", "reference ", "interpolation key ", "Raw value: "}) {
    size_t at = message.find(lead);
    if (at == std::string::npos) continue;
    size_t from = at + std::strlen(lead);
    if (from >= message.size() || (message[from] != '\'' && message[from] != '"')) continue;
    size_t end = repr_end(message, from);
    message = message.substr(0, from) + kMasked + (end == std::string::npos ? "" : message.substr(end));
  }
  return message;
}

// A file the reader refuses (a line outside any section, a line that is no
// setting, a setting with no name) is reported by the host with the refused
// lines quoted. Such a line cannot be trusted to show where its key ends
// ("password\vS3CRET", "secret_keyS3CRET", "= S3CRET"), so no part of it is
// shown: the report keeps the file and the line numbers and says that the
// line could not be read.
constexpr const char* kRefusedLine = "could not be read (not shown)";

// The line of the file's first byte that is not UTF-8 (1 for the first).
long first_undecodable_line(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::u32string escaped = utf8_to_u32_escaped(bytes);
  long line = 1;
  for (char32_t c : escaped) {
    if (c >= 0xDC80 && c <= 0xDCFF) break;
    if (c == U'\n') ++line;
  }
  return line;
}

void mask_read_error(py::error_already_set& e) {
  py::object error = e.value();
  if (e.matches(PyExc_UnicodeDecodeError)) {
    // The reader's error names neither the file nor a place in it.
    error.attr("reason") = py::str(to_utf8(error.attr("reason")) + " (sorvan.ini, line " +
                                   std::to_string(first_undecodable_line("sorvan.ini")) + ")");
    return;
  }
  py::module_ configparser = py::module_::import("configparser");
  if (!py::isinstance(error, configparser.attr("ParsingError"))) return;
  py::object source = error.attr("source");
  std::string message;
  if (py::isinstance(error, configparser.attr("MissingSectionHeaderError"))) {
    message = "File contains no section headers.\nfile: " + to_utf8(py::repr(source)) +
              ", line: " + to_utf8(py::str(error.attr("lineno"))) + "\n" + kRefusedLine;
    error.attr("line") = py::str("");
    error.attr("args") = py::make_tuple(source, error.attr("lineno"), py::str(""));
  } else {
    message = "Source contains parsing errors: " + to_utf8(py::repr(source));
    py::list errors;
    for (py::handle item : error.attr("errors")) {
      py::object lineno = py::reinterpret_borrow<py::tuple>(item)[0];
      std::string number = to_utf8(py::str(lineno));
      message += "\n\t[line " + std::string(number.size() < 2 ? 2 - number.size() : 0, ' ') + number + "]: " +
                 kRefusedLine;
      errors.append(py::make_tuple(lineno, py::str(kRefusedLine)));
    }
    error.attr("errors") = errors;
  }
  error.attr("message") = utf8_to_py(message);
}

// The settings that hold a secret (every one the settings table lists), and
// how each travels.
struct SecretSetting {
  const char* section;
  const char* key;
  SecretUse use;
};
constexpr SecretSetting kSecretSettings[] = {
    {"minio", "access_key", SecretUse::kPlain},     {"minio", "secret_key", SecretUse::kPlain},
    {"redis", "password", SecretUse::kPlain},       {"model", "authorization", SecretUse::kHeader},
    {"test", "authorization", SecretUse::kHeader},  {"wordbase", "chat_token", SecretUse::kPlain},
    {"wordbase", "search_password", SecretUse::kPlain}, {"proxies", "http", SecretUse::kProxyUrl},
    {"proxies", "https", SecretUse::kProxyUrl},
};

// Registers each secret setting's text as written and as interpolated (an
// error text or an echo may show either), the search service's Basic
// credential and the LLM similarity's key from the environment.
void register_secret_settings(const py::object& parser) {
  auto text = [&](const char* section, const char* key, bool raw) -> std::optional<std::string> {
    try {
      if (!parser.attr("has_option")(section, key).cast<bool>()) return std::nullopt;
      return to_utf8(parser.attr("get")(section, key, py::arg("raw") = raw));
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      return std::nullopt;
    }
  };
  for (const SecretSetting& s : kSecretSettings) {
    for (bool raw : {true, false}) {
      if (std::optional<std::string> value = text(s.section, s.key, raw)) register_secret(*value, s.use);
    }
  }
  std::optional<std::string> password = text("wordbase", "search_password", false);
  if (password) register_basic_credentials(text("wordbase", "search_user", false).value_or(""), *password);
  // The LLM similarity's key when the environment gives it.
  if (const char* key = std::getenv("LLM_API_KEY")) register_secret(key, SecretUse::kHeader);
}

// What each numeric setting's use can hold: a value outside is a settings
// error, as a text that is no number is, before any conversion can
// overflow.
struct NumberRange {
  const char* section;
  const char* key;
  long double low;  // long double: every 64-bit integer exactly
  bool low_open;    // the low bound itself is out of range
  long double high;
  const char* meaning;
};
// Times are bounded by the host's own bound for sleeps and socket
// time-outs (nanoseconds in 64 bits); curl's milliseconds hold them.
constexpr long double kMaxSeconds = 9223372036.0L;
constexpr long double kMaxFinite = 1.7976931348623157e308L;
constexpr long double kInt64 = 9223372036854775807.0L;
// Character budgets are added to and subtracted from text sizes.
constexpr long double kBudget = 4611686018427387904.0L;  // 2**62
constexpr NumberRange kNumberRanges[] = {
    {"model", "nchunk", -kBudget, false, kBudget, "a number of characters from -2**62 to 2**62"},
    {"test", "nchunk", -kBudget, false, kBudget, "a number of characters from -2**62 to 2**62"},
    {"model", "max_attempts", -kInt64, false, kInt64, "a 64-bit integer"},
    {"model", "retry_pause", 0, false, kMaxSeconds, "seconds from 0 to 9223372036"},
    {"model", "temperature", -kMaxFinite, false, kMaxFinite, "a finite number"},
    {"model", "repetition_penalty", -kMaxFinite, false, kMaxFinite, "a finite number"},
    {"model", "no_repeat_ngram_size", -kMaxFinite, false, kMaxFinite, "a finite number"},
    {"start", "stream_timeout", 0, true, kMaxSeconds, "seconds above 0 and at most 9223372036"},
    {"start", "max_range_pages", 0, false, kInt64, "a number of pages from 0 to 2**63 - 1"},
    {"start", "cache_max_bytes", 0, false, kInt64, "a number of bytes from 0 to 2**63 - 1"},
    {"redis", "port", 1, false, 65535, "a port from 1 to 65535"},
    {"redis", "db", 0, false, 2147483647, "a database number from 0 to 2**31 - 1"},
    {"minio", "port", 1, false, 65535, "a port from 1 to 65535"},
    {"wordbase", "chat_timeout", 0, true, kMaxSeconds, "seconds above 0 and at most 9223372036"},
    {"wordbase", "search_timeout", 0, true, kMaxSeconds, "seconds above 0 and at most 9223372036"},
    {"wordbase", "download_timeout", 0, true, kMaxSeconds, "seconds above 0 and at most 9223372036"},
    {"wordbase", "download_max_bytes", 1, false, kInt64, "a number of bytes from 1 to 2**63 - 1"},
};

// Throws unless `value` is in the range of the setting (a setting without
// an entry is unbounded).
void check_range(const std::string& section, const std::string& key, long double value, const std::string& text) {
  for (const NumberRange& r : kNumberRanges) {
    if (section != r.section || lower_ascii(key) != r.key) continue;
    bool in = (r.low_open ? value > r.low : value >= r.low) && value <= r.high;  // NaN is in no range
    if (!in) throw ConfigValueError(setting_name(section, key) + ": '" + text + "' is out of range: " + r.meaning);
    return;
  }
}

}  // namespace

const Config& Config::load() {
  // Built under the GIL; never freed so no interpreter call runs at process
  // exit. Reading the file can hand the GIL to another thread that is
  // loading too: the first configuration published stays, a later one is
  // dropped, so every caller sees one object.
  static std::atomic<Config*> instance{nullptr};
  if (Config* ready = instance.load(std::memory_order_acquire)) return *ready;
  std::unique_ptr<Config> config(new Config());
  py::object parser = py::module_::import("configparser").attr("ConfigParser")();
  try {
    parser.attr("read")("sorvan.ini", py::arg("encoding") = "utf-8");
  } catch (py::error_already_set& e) {
    mask_read_error(e);
    throw;
  }
  register_secret_settings(parser);
  for (py::handle section : parser.attr("sections")()) {
    std::string name = to_utf8(section);
    config->order_.push_back(name);
    auto& entries = config->sections_[name];
    for (py::handle key : parser.attr("options")(section)) {
      Entry entry;
      try {
        entry.value = to_utf8(parser.attr("get")(section, key));
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) throw;
        entry.error = setting_name(name, to_utf8(key)) + ": " + masked_interpolation_message(to_utf8(py::str(e.value())));
      }
      entries.emplace(to_utf8(key), std::move(entry));
    }
  }
  config->parser_ = parser.ptr();
  Config* first = nullptr;
  if (!instance.compare_exchange_strong(first, config.get(), std::memory_order_acq_rel)) return *first;
  parser.release();
  return *config.release();
}

bool Config::has_section(const std::string& section) const { return sections_.count(section) != 0; }

std::vector<std::string> Config::sections() const { return order_; }

std::optional<std::string> Config::get(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(lower_ascii(key));
  if (k == s->second.end()) return std::nullopt;
  if (k->second.error) throw ConfigValueError(*k->second.error);
  return k->second.value;
}

std::string Config::get_or(const std::string& section, const std::string& key, const std::string& fallback) const {
  auto v = get(section, key);
  return v ? *v : fallback;
}

std::string setting_name(const std::string& section, const std::string& key) {
  return "sorvan.ini [" + section + "] " + key;
}

void throw_missing_setting(const std::string& section, const std::string& key) {
  throw py::key_error(setting_name(section, key) + ": missing");
}

void throw_bad_setting(const std::string& section, const std::string& key, const std::string& reason) {
  throw py::value_error(setting_name(section, key) + ": " + reason);
}

namespace {

// int(text) for a decimal integer: surrounding white space and a sign,
// decimal digits of any script, "_" only between digits; std::nullopt when
// it does not read, and `overflow` set (with the sign in the result's place)
// beyond 64 bits.
std::optional<long long> int_of_text(const std::string& text, bool& overflow) {
  overflow = false;
  const std::u32string s = utf8_to_u32(text);
  size_t b = 0, e = s.size();
  while (b < e && is_number_space(s[b])) ++b;
  while (e > b && is_number_space(s[e - 1])) --e;
  bool negative = false;
  if (b < e && (s[b] == U'+' || s[b] == U'-')) negative = s[b++] == U'-';
  if (b == e) return std::nullopt;
  unsigned long long value = 0;
  constexpr unsigned long long kLimit = 9223372036854775807ULL;
  for (size_t i = b; i < e; ++i) {
    if (s[i] == U'_' && i > b && i + 1 < e && s[i - 1] != U'_') continue;
    const int d = decimal_digit_value(s[i]);
    if (d < 0) return std::nullopt;
    if (!overflow && value > (kLimit + (negative ? 1 : 0) - static_cast<unsigned>(d)) / 10) overflow = true;
    if (!overflow) value = value * 10 + static_cast<unsigned>(d);
  }
  if (s[e - 1] == U'_') return std::nullopt;
  if (overflow) return negative ? -1 : 1;
  return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

std::string invalid_int(const std::string& text) { return "invalid literal for int() with base 10: '" + text + "'"; }

}  // namespace

long long parse_int_text(const std::string& text) {
  bool overflow = false;
  std::optional<long long> value = int_of_text(text, overflow);
  if (!value) throw ConfigValueError(invalid_int(text));
  if (overflow) throw ConfigValueError("int too large: '" + text + "'");
  return *value;
}

long long setting_int_value(const std::string& section, const std::string& key, const std::string& text) {
  bool overflow = false;
  std::optional<long long> value = int_of_text(text, overflow);
  if (!value) throw ConfigValueError(setting_name(section, key) + ": " + invalid_int(text));
  // A number beyond 64 bits is beyond every setting's range.
  check_range(section, key, overflow ? static_cast<long double>(*value) * HUGE_VALL : static_cast<long double>(*value),
              text);
  if (overflow) throw ConfigValueError(setting_name(section, key) + ": int too large: '" + text + "'");
  return *value;
}

double setting_float_value(const std::string& section, const std::string& key, const std::string& text) {
  std::optional<double> value = python_float(utf8_to_u32(text));
  if (!value) throw ConfigValueError(setting_name(section, key) + ": could not convert string to float: '" + text + "'");
  check_range(section, key, *value, text);
  return *value;
}

}  // namespace vexto
