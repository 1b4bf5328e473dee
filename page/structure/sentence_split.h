// Cutting a page-marked document into its sentence list: one element per
// page line, sentence, heading, label line, table and OCR marker.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto::page {

// Receives the pieces of each block cut, for the debug record.
using PieceReport = std::function<void(const std::vector<std::u32string_view>& pieces)>;

// One block (a page's text) cut into elements: the elements joined by line
// breaks, with a line break at both ends.
std::u32string split_block(std::u32string_view text, const PieceReport& report);

// Appends the debug record of one block's pieces to `into`; called from
// several threads at once, each with its own `into`.
using RecordWriter = std::function<void(std::u32string& into, const std::vector<std::u32string_view>& pieces)>;

// The elements of a document: spans (offset, length) of one text; and the
// debug records of its blocks, in order.
struct SentenceList {
  std::u32string text;
  std::vector<std::pair<size_t, size_t>> spans;
  std::u32string records;
  std::u32string_view element(size_t i) const { return std::u32string_view(text).substr(spans[i].first, spans[i].second); }
};

// The whole document: "Page 0", then each page line followed by that
// page's elements. Only the split's own markers (a line starting with
// "Page " and digits) open a page; "Page 7" inside a sentence is text.
SentenceList split_document(std::u32string_view text, const RecordWriter& record);

// The host's printed form of a list of strings, for the debug record.
std::u32string printed_list(const std::vector<std::u32string_view>& items);

}  // namespace vexto::page
