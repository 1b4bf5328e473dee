// Cutting a page-marked document into its sentence list: one element per
// page line, sentence, heading, label line, table and OCR marker.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::page {

// Receives the pieces of each block cut, for the debug record.
using PieceReport = std::function<void(const std::vector<std::u32string_view>& pieces)>;

// One block (a page's text) cut into elements: the elements joined by line
// breaks, with a line break at both ends.
std::u32string split_block(std::u32string_view text, const PieceReport& report);

// The whole document: "Page 0", then each page line followed by that
// page's elements. Only the split's own markers (a line starting with
// "Page " and digits) open a page; "Page 7" inside a sentence is text.
std::vector<std::u32string> split_document(std::u32string_view text, const PieceReport& report);

// The host's printed form of a list of strings, for the debug record.
std::string printed_list(const std::vector<std::u32string_view>& items);

}  // namespace vexto::page
