// HTML as documents carry it through the text utilities' markdown
// conversions and table scans: any markup gives a text or the host's own
// exception (RecursionError for nesting too deep to follow).
#include <climits>

#include "core/host_text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"

namespace py = pybind11;

namespace {

// Whether the page's headings ask for more than 65536 marks in all. A
// heading "h" + digits gets as many marks as its level, as the host's
// converter makes them ('#' * level): a level of hundreds of millions takes
// gigabytes and seconds there too, so such pages are a cost of the page,
// not a fault of the reader, and are kept out of the run. A level past
// INT_MAX fails at once with MemoryError and stays in. Any "h"/"H" followed
// by digits counts, in tags or not, so more pages are skipped than need be.
bool many_heading_marks(const std::u32string& text) {
  long long marks = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != U'h' && text[i] != U'H') continue;
    long long level = 0;
    for (size_t k = i + 1; k < text.size() && vexto::decimal_digit_value(text[k]) >= 0 && level < INT_MAX; ++k)
      level = level * 10 + vexto::decimal_digit_value(text[k]);
    if (level < INT_MAX) marks += level;
  }
  return marks > 65536;
}

// Whether the page's table cells span more than 1000 columns and rows in
// all. The host's table reader makes a cell for every column and row a cell
// spans, one by one, so a span of billions runs it out of memory there too
// (colspan keeps only its digits before it reads, so "2<h22...>" spans
// 222... columns). Every "colspan" or "rowspan" counts, the digits of its
// value wherever they stand in it, quoted values to their closing quote or
// the end of the page; a value with an entity counts as too large.
bool many_spanned_cells(const std::u32string& text) {
  auto ascii_lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
  auto named = [&](size_t i, std::u32string_view name) {
    if (i + name.size() > text.size()) return false;
    for (size_t k = 0; k < name.size(); ++k)
      if (ascii_lower(text[i + k]) != name[k]) return false;
    return true;
  };
  auto space = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f'; };
  long long cells = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!named(i, U"colspan") && !named(i, U"rowspan")) continue;
    size_t k = i + 7;
    while (k < text.size() && space(text[k])) ++k;
    if (k == text.size() || text[k] != U'=') continue;
    ++k;
    while (k < text.size() && space(text[k])) ++k;
    const char32_t quote = k < text.size() && (text[k] == U'"' || text[k] == U'\'') ? text[k++] : 0;
    long long span = 0;
    for (; k < text.size() && span <= 1000; ++k) {
      const char32_t c = text[k];
      if (quote ? c == quote : space(c) || c == U'>') break;
      if (c == U'&') span = 1001;
      if (const int digit = vexto::decimal_digit_value(c); digit >= 0) span = span * 10 + digit;
    }
    cells += span;
  }
  return cells > 1000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexto::fuzz::start_host_with({"vexto_page", "wordbase", "bs4"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexto::fuzz::start_host();
  const std::u32string page = vexto::fuzz::code_points_of(data, size);
  if (many_heading_marks(page) || many_spanned_cells(page)) return 0;
  static py::module_ wordbase = [] {
    py::module_::import("vexto_page");
    return py::module_::import("wordbase");
  }();
  py::object html = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data), size, "surrogateescape"));
  for (const char* name : {"html2markdown", "html2markdown2", "dealtable2list", "dealtableinner"}) {
    try {
      wordbase.attr(name)(html);
    } catch (py::error_already_set& e) {
      vexto::fuzz::check_host_error(e);
    }
  }
  return 0;
}
