// Page-range texts and the page answers of the locators.
#include "fuzz/fuzz_input.h"
#include "page/linelocators/answer_pages.h"
#include "page/ranges/page_set.h"

using namespace vexto::page;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string text = vexto::fuzz::code_points_of(data, size);
  RangeWarning warn = [](const std::u32string&) {};
  for (RangeReading reading : {RangeReading::kAscending, RangeReading::kUnion}) {
    format_ranges(parse_ranges(text, reading, warn));
    format_ranges(parse_ranges(text, reading, warn, 500));
  }
  std::u32string cleaned = clean_range_answer(text);
  merge_page_ranges({text, cleaned}, warn);
  int64_t value;
  parse_host_int(text, value);

  // The locators' answers are read as answer_numbers reads them, whose
  // warnings go to the host's output.
  PageSet numbers = parse_ranges(text, RangeReading::kAscending, warn);
  count_numbers(numbers);
  // The answer's numbers pick lines of a chunk; the chunk is the text itself.
  answered_texts(text, numbers);
  page_line_number(text);
  return 0;
}
