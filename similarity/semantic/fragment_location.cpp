/*
 * Finds a fragment in a text by scanning for its first character and comparing the rest, then, if
 * that fails, repeats the search on whitespace-free copies and maps the hit back through the
 * recorded offsets.
 */
#include "similarity/semantic/fragment_location.h"

#include <cwchar>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "similarity/seeds.h"

namespace vexto::similarity {

size_t find_part(std::u32string_view text, std::u32string_view part) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t), "code points are the C library's wide characters");
  if (part.empty()) return 0;
  if (part.size() > text.size()) return std::u32string_view::npos;
  const auto* chars = reinterpret_cast<const wchar_t*>(text.data());
  const auto* sought = reinterpret_cast<const wchar_t*>(part.data());
  const size_t last = text.size() - part.size();  // the last start a match can have
  size_t candidates = 0;
  for (size_t at = 0; at <= last; ++at) {
    const wchar_t* first = std::wmemchr(chars + at, sought[0], last - at + 1);
    // Jumps straight to the candidate; the loop's own increment then steps past it if the
    // comparison fails.
    if (first == nullptr) break;
    at = static_cast<size_t>(first - chars);
    if ((candidates++ & 0x3FF) == 0) poll_host_signals();
    if (std::wmemcmp(first + 1, sought + 1, part.size() - 1) == 0) return at;
  }
  return std::u32string_view::npos;
}

std::optional<std::pair<int64_t, int64_t>> locate_fragment(std::u32string_view content, std::u32string_view fragment) {
  size_t at = find_part(content, fragment);
  if (at != std::u32string_view::npos)
    return std::pair<int64_t, int64_t>(static_cast<int64_t>(at), static_cast<int64_t>(at + fragment.size()));
  CompactText page = make_compact(content);
  std::u32string compact = remove_host_space(fragment);
  at = find_part(page.chars, compact);
  // find_part reports an empty part at 0, so without the second test the next line would index
  // offsets with size() - 1.
  if (at == std::u32string::npos || compact.empty()) return std::nullopt;
  // For "a b c" and "bc" the offsets are 0, 2, 4 and the hit is at 1, giving [2, 5), inner space
  // included.
  return std::pair<int64_t, int64_t>(page.offsets[at], page.offsets[at + compact.size() - 1] + 1);
}

}  // namespace vexto::similarity
