// The tolerant reader of model answers that should hold JSON.
#include "core/json_read.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<vexto::Json> value = vexto::json_loads_tolerant(vexto::fuzz::bytes_of(data, size));
  if (value) vexto::json_dumps(*value, {/*ensure_ascii=*/true});
  return 0;
}
