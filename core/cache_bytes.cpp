#include "core/cache_bytes.h"

#include <optional>

#include "core/config.h"

namespace vexto {

size_t cache_max_bytes() {
  static const size_t bound = [] {
    std::optional<std::string> text = Config::load().get("start", "cache_max_bytes");
    if (!text) return size_t{128} << 20;
    return static_cast<size_t>(setting_int_value("start", "cache_max_bytes", *text));
  }();
  return bound;
}

}  // namespace vexto
