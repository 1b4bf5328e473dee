#include "core/cache_bytes.h"

#include <Python.h>

#include <atomic>
#include <optional>

#include "core/config.h"
#include "core/host_gil.h"

namespace vexto {

namespace {
constexpr size_t kUnread = ~size_t{0};
constexpr size_t kDefault = size_t{128} << 20;
}  // namespace

// Read at the modules' import and kept (the GIL taken if a first caller
// lacks it). No guard of a static is
// held while the settings are read: the host's reader may give the GIL to
// another thread that asks too. A program without the interpreter (a unit
// test) has the default.
size_t cache_max_bytes() {
  static std::atomic<size_t> bound{kUnread};
  size_t value = bound.load(std::memory_order_acquire);
  if (value != kUnread) return value;
  value = kDefault;
  if (Py_IsInitialized()) {
    HostGilAcquire gil;
    std::optional<std::string> text = Config::load().get("start", "cache_max_bytes");
    if (text) value = static_cast<size_t>(setting_int_value("start", "cache_max_bytes", *text));
  }
  bound.store(value, std::memory_order_release);
  return value;
}

}  // namespace vexto
