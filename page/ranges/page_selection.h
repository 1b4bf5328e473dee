// Cutting a page-marked document down to a set of pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "page/ranges/page_set.h"

namespace vexto::page {

struct PageSelection {
  std::u32string text;  // the kept pages, each under a rebuilt "Page N" line
  PageSet pages;        // the numbers of the kept pages
};

// Keeps the pages whose number (above 0) is in `requested` (keep_listed) or
// is not in it. A page is the text after a "\nPage <digits>" marker up to
// the next marker; text before the first marker is never kept.
PageSelection select_pages(std::u32string_view content, const PageSet& requested, bool keep_listed);

}  // namespace vexto::page
