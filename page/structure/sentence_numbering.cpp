#include "page/structure/sentence_numbering.h"

#include "core/host_text.h"

namespace vexto::page {
namespace {

std::u32string decimal(long n) {
  std::string d = std::to_string(n);
  return std::u32string(d.begin(), d.end());
}

}  // namespace

std::vector<std::u32string> number_sentences(const std::vector<std::u32string>& sentences, NumberingWay way,
                                             std::u32string_view k1, std::u32string_view k2) {
  std::vector<std::u32string> out;
  out.reserve(sentences.size());
  long counter = 0;
  auto id = [&](long n) { return std::u32string(k1) + decimal(n) + std::u32string(k2); };
  for (const std::u32string& e : sentences) {
    if (host_strip(e).empty()) continue;
    if (is_page_line(e)) {
      out.push_back(e);
      continue;
    }
    if (e == U"<ocr>" || e == U"</ocr>") continue;
    ++counter;
    if (way == NumberingWay::kText) {
      out.push_back(decimal(counter) + U": " + e);
    } else if (e.compare(0, 6, U"<table") == 0) {
      std::u32string table = U"<table id=" + id(counter) + U" ";
      std::u32string_view rest = std::u32string_view(e).substr(6);
      for (size_t at = 0;;) {
        size_t cell = rest.find(U"<td", at);
        table.append(rest.substr(at, cell == std::u32string_view::npos ? cell : cell - at));
        if (cell == std::u32string_view::npos) break;
        table += U"<td id=" + id(++counter);
        at = cell + 3;
      }
      out.push_back(std::move(table));
    } else {
      out.push_back(U"<p id=" + id(counter) + U">" + e + U"</p>");
    }
  }
  return out;
}

}  // namespace vexto::page
