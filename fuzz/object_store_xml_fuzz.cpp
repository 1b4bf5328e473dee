// The object store's XML answers: listing pages and error bodies.
#include "fuzz/fuzz_input.h"
#include "storage/s3_xml.h"

using namespace vexto::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = vexto::fuzz::bytes_of(data, size);
  std::string token;
  try {
    read_listing(body, token);
  } catch (const S3Error&) {
  }
  xml_element(body, "Code");
  xml_element(body, "Message");
  return 0;
}
