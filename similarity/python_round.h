// The host's round(x, n) for floats: the correctly rounded decimal, ties to
// even on the exact binary value, read back as the nearest double.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vexto::similarity {

inline double round_places(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return std::strtod(text, nullptr);
}

}  // namespace vexto::similarity
