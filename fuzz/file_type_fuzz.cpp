// The file-type guess of downloaded bodies.
#include "fuzz/fuzz_input.h"
#include "wordbase/services/file_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexto::wordbase::guess_file_type(vexto::fuzz::bytes_of(data, size));
  return 0;
}
