// NumPy's element-wise functions where the C library's differ from them.
#pragma once

#include <vector>

namespace vexto::image {

// numpy.round(x, decimals): x * 10^d to the nearest integer, ties to even,
// divided back.
double numpy_round(double x, int decimals);

// numpy.arctan2 and numpy.arccos, element by element. NumPy's own SIMD
// kernels differ from the C library in the last bit, so these call NumPy
// itself; they take the GIL for the one call.
std::vector<double> numpy_arctan2(const std::vector<double>& y, const std::vector<double>& x);
std::vector<double> numpy_arccos(const std::vector<double>& values);

}  // namespace vexto::image
