/*
 * Picks a server for a prompt so that prompts with the same opening keep going to the same one.
 * choose_server looks up or computes an index for the prompt, then checks the failure time that
 * mark_server_failed may have stored for that server, and falls back to random_pick while the
 * failure is recent. The index and status caches are shared by the whole process.
 */
#include "llm/server_choice.h"

#include <random>

#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_text.h"
#include "llm/diag_line.h"
#include "llm/settings.h"

namespace vexto::llm {

namespace {

constexpr double kLifetime = 72000;
constexpr double kBackOffSeconds = 300;

std::mt19937_64& generator() {
  // One engine per thread, so drawing numbers needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

std::string without_line_feeds(std::string text) {
  std::erase(text, '\n');
  return text;
}

ServerPick random_pick(const std::vector<std::string>& urls, const std::string& key_text) {
  long index = random_below(static_cast<long>(urls.size()));
  say({key_text, urls[index]});
  return {urls[index], index};
}

}  // namespace

ServerListCache& global_servers_cache() {
  // Allocated once and never deleted, so the cache stays valid for code still running during
  // process exit.
  static auto* cache = new ServerListCache(1000, kLifetime, cache_max_bytes());
  return *cache;
}

StatusCache& global_status_cache() {
  static auto* cache = new StatusCache(1000, kLifetime, cache_max_bytes());
  return *cache;
}

void mark_server_failed(const std::string& url) { global_status_cache().set(url, wall_seconds()); }

std::vector<std::string> split_all(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    // The last item is added before returning, so the result has at least one entry: "a,,b" gives
    // "a", "", "b", and an empty text gives one empty item.
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return items;
    start = at + 1;
  }
}

// The distribution includes both ends, hence n - 1; n must be at least 1.
long random_below(long n) { return std::uniform_int_distribution<long>(0, n - 1)(generator()); }

double random_between(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(generator()); }

ServerPick choose_server(const std::optional<std::u32string>& prompt, const std::string& prompt_text,
                         const std::string& server_list) {
  std::vector<std::string> urls = split_all(server_list, ',');
  long n = static_cast<long>(urls.size());
  // Without a text there is nothing to hash, so neither the index cache nor the server status is
  // consulted.
  if (!prompt) {
    report_error(__LINE__, "unhashable type: 'list'");
    return random_pick(urls, prompt_text);
  }
  // Counted in code points, before the UTF-8 conversion, so no character is cut in half.
  std::string key = u32_to_utf8(prompt->substr(0, 50));
  std::shared_ptr<ServerIndexCache> indexes = global_servers_cache().get_or_store(
      server_list, [] { return std::make_shared<ServerIndexCache>(100000, kLifetime, cache_max_bytes()); });
  long index = -1;
  if (std::optional<long> stored = indexes->get(key); stored && *stored < n) index = *stored;
  if (index < 0) {
    // The hash covers the whole prompt but the key only its first 50 characters: of two prompts
    // that share them, the first one seen fixes the index for both while the entry lasts.
    index = stable_hash(*prompt) % n;
    indexes->set(key, index);
  }
  const std::string& server = urls[index];
  StatusCache& status = global_status_cache();
  std::optional<double> failed_at = status.get(server);
  // For a failure at 1000, the server is still avoided at 1300, as 300 is not greater than 300,
  // and is cleared to 0 at 1301.
  if (!failed_at || *failed_at == 0 || wall_seconds() - *failed_at > kBackOffSeconds) {
    status.set(server, 0);
    failed_at = 0;
  }
  say({index, n, server, without_line_feeds(key)});
  if (*failed_at == 0) return {server, index};
  return random_pick(urls, key);
}

}  // namespace vexto::llm
