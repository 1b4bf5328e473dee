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
  // configparser error to the importer.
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

}  // namespace vexto
