/*
 * Widens a seed shared by two texts, first to the left and then to the right, comparing one
 * character pair at a time. The two cursors may advance by different amounts, because whitespace
 * found on one side alone is stepped over there. Each direction ends at a text edge, a page marker
 * or a real difference.
 */
#include "similarity/extension.h"

#include "core/regex.h"

namespace vexto::similarity {
namespace {

enum class Step { kBoth, kFirst, kSecond, kStop };

// Picks the cursor to move: 'a' against ' ' moves the second alone, tab against newline moves
// both, and 'a' against 'b' stops.
Step step(char32_t c1, char32_t c2) {
  if (c1 == c2) return Step::kBoth;
  bool space1 = is_host_space(c1), space2 = is_host_space(c2);
  if (space1 && !space2) return Step::kFirst;
  if (space2 && !space1) return Step::kSecond;
  return space1 ? Step::kBoth : Step::kStop;
}

bool break_ends_at(std::u32string_view text, int64_t pos) {
  return pos >= 6 && text.substr(pos - 6, 6) == kPageBreak;
}

bool break_starts_at(std::u32string_view text, int64_t pos) {
  return pos + 6 <= static_cast<int64_t>(text.size()) && text.substr(pos, 6) == kPageBreak;
}

}  // namespace

Extension extend_seed(std::u32string_view text1, std::u32string_view text2, int64_t pos1, int64_t pos2, int64_t len1,
                      int64_t len2) {
  int64_t left1 = pos1, left2 = pos2;
  while (left1 > 0 && left2 > 0) {
    if (break_ends_at(text1, left1) || break_ends_at(text2, left2)) break;
    Step s = step(text1[left1 - 1], text2[left2 - 1]);
    if (s == Step::kStop) break;
    if (s != Step::kSecond) --left1;
    if (s != Step::kFirst) --left2;
  }
  const int64_t size1 = static_cast<int64_t>(text1.size()), size2 = static_cast<int64_t>(text2.size());
  int64_t right1 = pos1 + len1, right2 = pos2 + len2;
  // A seed end past its text skips this loop and is returned unchanged.
  while (right1 < size1 && right2 < size2 && right1 >= 0 && right2 >= 0) {
    if (break_starts_at(text1, right1) || break_starts_at(text2, right2)) break;
    Step s = step(text1[right1], text2[right2]);
    if (s == Step::kStop) break;
    if (s != Step::kSecond) ++right1;
    if (s != Step::kFirst) ++right2;
  }
  return {left1, right1, left2, right2};
}

}  // namespace vexto::similarity
