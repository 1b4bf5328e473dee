// Values of "sorvan.ini" as the client reads them: every "key = value"
// line's value through the integer and float readers and the secret mask.
#include "fuzz/fuzz_input.h"
#include "llm/settings.h"

using namespace vexto::llm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vexto::fuzz::bytes_of(data, size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    size_t eq = line.find_first_of("=:");
    std::string value(eq == std::string_view::npos ? line : line.substr(eq + 1));
    try {
      parse_int_text(value);
    } catch (const ValueFormatError&) {
    }
    try {
      parse_float_text(value);
    } catch (const ValueFormatError&) {
    }
    mask_secret(value);
    start = end + 1;
  }
  return 0;
}
