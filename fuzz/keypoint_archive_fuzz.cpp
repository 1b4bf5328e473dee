// The keypoint cache's array archive: ZIP members, NPY arrays and the
// cache's own members.
#include "fuzz/fuzz_input.h"
#include "image/crop/keypoint_cache.h"
#include "image/crop/npy_array.h"
#include "image/crop/zip_archive.h"

using namespace vexto::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = vexto::fuzz::bytes_of(data, size);
  // The same bytes as an archive, as one array file, and as a cache.
  try {
    for (const ZipMember& member : read_zip(bytes)) {
      try {
        NpyArray array = read_npy(member.second);
        for (size_t i = 0; i < array.size() && i < 64; ++i) {
          if (array.fields.empty()) array.number(i);
          else array.number(i, &array.fields.front());
        }
      } catch (const NpyError&) {
      }
    }
  } catch (const ZipError&) {
  }
  try {
    write_npy(read_npy(bytes));
  } catch (const NpyError&) {
  }
  try {
    KeypointCache cache = decode_keypoint_cache(bytes);
    if (cache.descriptors) descriptor_mat(*cache.descriptors);
  } catch (const ZipError&) {
  } catch (const NpyError&) {
  }
  return 0;
}
