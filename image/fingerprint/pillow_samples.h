// How Pillow turns decoded samples into 8-bit values when it opens a file:
// 16-bit colour keeps the high byte, 16-bit grey (its "I" mode) is clipped
// at 255 by the later conversion.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vexto::image {

template <typename Sample>
uint8_t pillow_sample8(Sample v, bool grey_only) {
  if constexpr (sizeof(Sample) == 1) {
    return v;
  } else {
    return grey_only ? static_cast<uint8_t>(std::min<unsigned>(v, 255)) : static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace vexto::image
