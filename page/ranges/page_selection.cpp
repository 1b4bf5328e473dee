#include "page/ranges/page_selection.h"

#include <limits>

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::page {
namespace {

// The marker's number; saturates beyond 64 bits.
int64_t marker_number(std::u32string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char32_t c : digits) {
    int d = decimal_digit_value(c);
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

void append_ascii(std::u32string& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<char32_t>(c));
}

}  // namespace

PageSelection select_pages(std::u32string_view content, const PageSet& requested, bool keep_listed) {
  static const Regex marker(std::string_view("\\n(Page \\d+)"));
  std::u32string lined = U"\n";
  lined.append(host_strip(content));

  PageSelection out;
  bool first_piece = true;
  auto keep = [&](int64_t page, std::u32string_view body) {
    if (page <= 0 || requested.contains(page) != keep_listed) return;
    out.pages.add(page, page);
    if (!first_piece) out.text.push_back(U'\n');
    first_piece = false;
    append_ascii(out.text, "Page ");
    append_ascii(out.text, std::to_string(page));
    out.text.push_back(U'\n');
    out.text.append(body);
  };

  // Only the split's own markers open pages: a page text that mentions
  // "Page 7" stays that page's text.
  int64_t page = -1;
  size_t text_start = 0;
  for (const Regex::Match& m : marker.find_all(lined)) {
    if (page >= 0) keep(page, std::u32string_view(lined).substr(text_start, m.start() - text_start));
    std::u32string_view label = m.group(lined, 1);
    page = marker_number(label.substr(5));
    text_start = static_cast<size_t>(m.end());
  }
  if (page >= 0) keep(page, std::u32string_view(lined).substr(text_start));
  return out;
}

}  // namespace vexto::page
