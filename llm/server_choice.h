// The sticky choice of one server of a comma-separated list, turned to a
// random server while the sticky one is within 300 s of a failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/ttl_cache.h"

namespace vexto::llm {

using ServerIndexCache = TtlCache<long>;                           // prompt key -> index
using ServerListCache = TtlCache<std::shared_ptr<ServerIndexCache>>;  // list text -> index cache
using StatusCache = TtlCache<double>;                              // server -> failure time or 0

ServerListCache& global_servers_cache();
StatusCache& global_status_cache();

// Records a failed request to `url` now.
void mark_server_failed(const std::string& url);

struct ServerPick {
  std::string url;
  long index = 0;
};

// `prompt` is the first message's content when it is a text; a prompt of
// another kind (the parts of an image question) gets a random server after
// an error report, `prompt_text` being its printed form.
ServerPick choose_server(const std::optional<std::u32string>& prompt, const std::string& prompt_text,
                         const std::string& server_list);

// Splits at every `separator`, keeping empty items.
std::vector<std::string> split_all(const std::string& text, char separator);

// Uniform integer in [0, n).
long random_below(long n);
// Uniform double in [lo, hi).
double random_between(double lo, double hi);

}  // namespace vexto::llm
