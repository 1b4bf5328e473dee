#include "similarity/semantic/fragment_location.h"

#include "core/host_signals.h"
#include "core/host_text.h"
#include "similarity/seeds.h"

namespace vexto::similarity {
namespace {

// text.find(part), hearing Ctrl-C: a part that keeps almost matching costs
// the product of the two lengths.
size_t find_polling(std::u32string_view text, std::u32string_view part) {
  if (part.empty()) return 0;
  size_t candidates = 0;
  for (size_t at = text.find(part[0]); at != std::u32string_view::npos && part.size() <= text.size() - at;
       at = text.find(part[0], at + 1)) {
    if ((candidates++ & 0x3FF) == 0) poll_host_signals();
    if (text.compare(at, part.size(), part) == 0) return at;
  }
  return std::u32string_view::npos;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> locate_fragment(std::u32string_view content, std::u32string_view fragment) {
  size_t at = find_polling(content, fragment);
  if (at != std::u32string_view::npos)
    return std::pair<int64_t, int64_t>(static_cast<int64_t>(at), static_cast<int64_t>(at + fragment.size()));
  CompactText page = make_compact(content);
  std::u32string compact = remove_host_space(fragment);
  at = find_polling(page.chars, compact);
  if (at == std::u32string::npos || compact.empty()) return std::nullopt;
  return std::pair<int64_t, int64_t>(page.offsets[at], page.offsets[at + compact.size() - 1] + 1);
}

}  // namespace vexto::similarity
