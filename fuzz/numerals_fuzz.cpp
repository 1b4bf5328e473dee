// Numeral conversion: Chinese numerals to numbers and back, and the
// conversion of every numeral phrase of a text.
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "wordbase/numbers/cn2an.h"

using namespace vexto::wordbase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string text = vexto::fuzz::code_points_of(data, size);
  for (const char* mode : {"strict", "normal", "smart"}) {
    try {
      cn2an(text, mode).str();
    } catch (const Cn2anError&) {  // the package's ValueError, KeyError or IndexError
    }
  }
  for (const char* mode : {"low", "up", "rmb", "direct"}) {
    try {
      an2cn(text, mode);
    } catch (const Cn2anError&) {
    }
  }
  std::vector<std::string> warnings;
  transform_cn2an(text, &warnings);
  return 0;
}
