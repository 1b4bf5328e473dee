// The raw table scan of document texts.
#include "fuzz/fuzz_input.h"
#include "wordbase/tables/table_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexto::wordbase::raw_tables(vexto::fuzz::code_points_of(data, size));
  return 0;
}
