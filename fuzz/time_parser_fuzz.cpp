// The Chinese time parser behind mydate.
#include "diagnostics/time_parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // 2024-02-29 12:00 UTC: a leap day, so month and year steps meet its edges.
  constexpr double kTimeBase = 1709208000;
  std::u32string text = vexto::fuzz::code_points_of(data, size);
  vexto::timeparse::parse_time(text, kTimeBase);
  vexto::timeparse::find_time_expressions(text, kTimeBase);
  return 0;
}
