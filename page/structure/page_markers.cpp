/*
 * Cuts a text at each match of a one-group pattern, keeping the group texts between the stretches.
 * With n matches there are 2n + 1 views, empty stretches included, so the group texts stay at odd
 * indexes.
 */
#include "page/structure/page_markers.h"

namespace vexto::page {

std::vector<std::u32string_view> split_views(const Regex& re, std::u32string_view text) {
  std::vector<std::u32string_view> out;
  size_t copied = 0;
  for (const Regex::Match& m : re.find_all(text)) {
    out.push_back(text.substr(copied, static_cast<size_t>(m.start()) - copied));
    out.push_back(m.group(text, 1));
    copied = static_cast<size_t>(m.end());
  }
  out.push_back(text.substr(copied));
  return out;
}

std::vector<std::u32string_view> split_at_page_markers(std::u32string_view lined) {
  static const Regex marker(std::u32string_view(U"\\n(Page \\d+)"));
  return split_views(marker, lined);
}

}  // namespace vexto::page
