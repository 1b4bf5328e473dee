#include "similarity/semantic/fragment_location.h"

#include "core/host_text.h"
#include "similarity/seeds.h"

namespace vexto::similarity {

std::optional<std::pair<int64_t, int64_t>> locate_fragment(std::u32string_view content, std::u32string_view fragment) {
  size_t at = content.find(fragment);
  if (at != std::u32string_view::npos)
    return std::pair<int64_t, int64_t>(static_cast<int64_t>(at), static_cast<int64_t>(at + fragment.size()));
  CompactText page = make_compact(content);
  std::u32string compact = remove_host_space(fragment);
  at = page.chars.find(compact);
  if (at == std::u32string::npos || compact.empty()) return std::nullopt;
  return std::pair<int64_t, int64_t>(page.offsets[at], page.offsets[at + compact.size() - 1] + 1);
}

}  // namespace vexto::similarity
