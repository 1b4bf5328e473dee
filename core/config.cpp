#include "core/config.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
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
  parser.attr("read")("sorvan.ini", py::arg("encoding") = "utf-8");
  for (py::handle section : parser.attr("sections")()) {
    std::string name = to_utf8(section);
    config->order_.push_back(name);
    auto& entries = config->sections_[name];
    for (py::handle key : parser.attr("options")(section)) {
      Entry entry;
      try {
        entry.value = to_utf8(parser.attr("get")(section, key));
      } catch (py::error_already_set& e) {
        entry.error = py::str(e.value()).cast<std::string>();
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

namespace {

std::string setting_name(const std::string& section, const std::string& key) {
  return "sorvan.ini [" + section + "] " + key;
}

}  // namespace

void throw_missing_setting(const std::string& section, const std::string& key) {
  throw py::key_error(setting_name(section, key) + ": missing");
}

void throw_bad_setting(const std::string& section, const std::string& key, const std::string& reason) {
  throw py::value_error(setting_name(section, key) + ": " + reason);
}

}  // namespace vexto
