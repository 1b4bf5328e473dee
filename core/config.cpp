#include "core/config.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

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

// The key a raw line of the file sets ("secret_key = x" -> "secret_key").
std::string line_key(const std::string& line) {
  size_t end = line.find_first_of("=:");
  std::string key = lower_ascii(line.substr(0, end));
  size_t b = key.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  key = key.substr(b);
  return key.substr(0, key.find_first_of(" \t\r\n"));
}

// Keys that hold a secret in one section or another: passwords, tokens,
// access keys, proxy addresses with their credentials.
bool is_secret_key_name(const std::string& key) {
  for (const char* name : {"access_key", "secret_key", "password", "authorization", "chat_token", "search_password",
                           "http", "https"}) {
    if (key == name) return true;
  }
  return false;
}

// A file the reader refuses (a line outside any section, a line that is no
// setting) is reported with its raw lines quoted: a line that sets a secret
// is shown with its key alone.
void mask_read_error(py::error_already_set& e) {
  py::object error = e.value();
  py::module_ configparser = py::module_::import("configparser");
  if (!py::isinstance(error, configparser.attr("ParsingError"))) return;
  std::string message = to_utf8(error.attr("message"));
  // `quoted`: a line as the message quotes it (its repr); the masked form,
  // or nothing when the line sets no secret.
  auto mask = [&message](const std::string& quoted) -> std::optional<std::string> {
    std::string key = line_key(quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted);
    if (!is_secret_key_name(key)) return std::nullopt;
    std::string shown = "'" + key + " ***'";
    for (size_t at = message.find(quoted); at != std::string::npos; at = message.find(quoted, at + shown.size())) {
      message.replace(at, quoted.size(), shown);
    }
    return shown;
  };
  if (py::isinstance(error, configparser.attr("MissingSectionHeaderError"))) {
    if (std::optional<std::string> shown = mask(to_utf8(py::repr(error.attr("line"))))) {
      py::str line = utf8_to_py(shown->substr(1, shown->size() - 2) + "\n");
      error.attr("line") = line;
      error.attr("args") = py::make_tuple(error.attr("source"), error.attr("lineno"), line);
    }
  } else {
    py::list errors;
    for (py::handle item : error.attr("errors")) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      std::optional<std::string> shown = mask(to_utf8(pair[1]));  // held as the line's repr
      errors.append(shown ? py::make_tuple(pair[0], utf8_to_py(*shown)) : pair);
    }
    error.attr("errors") = errors;
  }
  error.attr("message") = utf8_to_py(message);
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
  for (py::handle section : parser.attr("sections")()) {
    std::string name = to_utf8(section);
    config->order_.push_back(name);
    auto& entries = config->sections_[name];
    for (py::handle key : parser.attr("options")(section)) {
      Entry entry;
      try {
        entry.value = to_utf8(parser.attr("get")(section, key));
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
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

}  // namespace vexto
