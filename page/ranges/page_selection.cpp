#include "page/ranges/page_selection.h"

#include <limits>

#include "core/host_text.h"
#include "page/structure/page_markers.h"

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

  // Text before the first marker belongs to no page.
  const std::vector<std::u32string_view> pieces = split_at_page_markers(lined);
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) keep(marker_number(pieces[i].substr(5)), pieces[i + 1]);
  return out;
}

}  // namespace vexto::page
