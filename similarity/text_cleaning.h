// Cleaning of document and whitelist texts before they are compared: the
// residue of the document conversion, page furniture and characters outside
// the compared set.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vexto::similarity {

// The document cleaning. `report_seconds` receives the (near zero) time of
// its timing line, which the caller prints.
std::u32string clean_document(std::u32string text, bool drop_contents_lines,
                              const std::function<void(double seconds)>& report_seconds);

// The whitelist's cleaning: table tags, page furniture, empty cells, dot
// runs, blank lines and the character filter.
std::u32string clean_whitelist(std::u32string text);

// Image tags and attributes and table mark-up, as the comparison strips them
// from both documents before cleaning.
std::u32string strip_image_and_table_markup(std::u32string text);

// Lines that recur on at least 80 % of the pages removed.
std::u32string remove_page_headers_footers(std::u32string_view text);

}  // namespace vexto::similarity
