// Word segmentation of any code points, lone surrogates and characters
// beyond the Basic Multilingual Plane included.
#include "fuzz/fuzz_input.h"
#include "segment/segmenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string text = vexto::fuzz::code_points_of(data, size);
  std::vector<vexto::segment::WordSpan> spans;
  vexto::segment::cut_spans(text, spans);
  size_t covered = 0;
  for (const auto& s : spans) {
    if (s.begin != covered || s.end <= s.begin) __builtin_trap();  // words must tile the text
    covered = s.end;
  }
  if (covered != text.size()) __builtin_trap();
  vexto::segment::tagged_cut(text);
  return 0;
}
