// "sorvan.ini", read once per process by the host's configparser.
//
// The parser object itself is what modules expose as `config`; C++ code reads
// values through the snapshot taken at load, so threads without the GIL can
// read configuration too.
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexto {

class Config {
 public:
  // The process-wide configuration; the first call (GIL held) reads
  // "sorvan.ini" from the working directory as UTF-8. A read failure (a
  // repeated section, a line before the first header) raises the host's
  // configparser error to the importer; a line the reader refuses is named
  // by its number, never quoted. The values of the secret settings are
  // registered with core/redact.h, so no printed line shows them.
  static const Config& load();

  // The host's ConfigParser object.
  pybind11::object parser() const { return pybind11::reinterpret_borrow<pybind11::object>(parser_); }

  bool has_section(const std::string& section) const;
  std::vector<std::string> sections() const;

  // The value of `key` (case-insensitive) in `section`, DEFAULT keys
  // included; std::nullopt when section or key is absent. A value whose
  // interpolation fails throws ConfigValueError: the host's message after
  // the setting's name, every value it quotes masked.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string get_or(const std::string& section, const std::string& key, const std::string& fallback) const;

 private:
  struct Entry {
    std::string value;
    std::optional<std::string> error;  // interpolation failure text
  };
  PyObject* parser_ = nullptr;  // kept for the life of the process
  std::map<std::string, std::map<std::string, Entry>> sections_;
  std::vector<std::string> order_;
};

// The host's ValueError: an importer or a caller receives it as such.
struct ConfigValueError : pybind11::value_error {
  using pybind11::value_error::value_error;
};

// "sorvan.ini [section] key", as settings errors name a setting.
std::string setting_name(const std::string& section, const std::string& key);

// A setting that a module's loading needs and that is missing or does not
// convert: the host's KeyError or ValueError, whose text names the file,
// section and key ("sorvan.ini [redis] password: ..."), so a user knows which
// line to mend. An initialiser that lets it through fails the import with it.
[[noreturn]] void throw_missing_setting(const std::string& section, const std::string& key);
[[noreturn]] void throw_bad_setting(const std::string& section, const std::string& key, const std::string& reason);

// int() and float() of a setting's text, as the host reads them, and the
// check that the number is one the setting's use can hold (config.cpp has
// the range of every numeric setting). ConfigValueError naming file, section
// and key otherwise: "sorvan.ini [redis] port: invalid literal for int()
// with base 10: 'abc'", "sorvan.ini [wordbase] download_timeout: '1e999' is
// out of range: ...".
long long setting_int_value(const std::string& section, const std::string& key, const std::string& text);
double setting_float_value(const std::string& section, const std::string& key, const std::string& text);

// int(text) of a decimal integer (blanks around it, a sign, "_" between
// digits); ConfigValueError with the host's text ("invalid literal for
// int() with base 10: 'x'") when it does not read or exceeds 64 bits.
long long parse_int_text(const std::string& text);

}  // namespace vexto
