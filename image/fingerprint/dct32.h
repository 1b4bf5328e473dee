// The 32-point DCT-II (unnormalised: y[k] = 2 sum x[n] cos(pi k (2n+1) / 64))
// computed with the same operations, in the same order, as SciPy's
// `fftpack.dct` (a real backward FFT of factors 2, 4, 4 between pre- and
// post-twiddling). The results are equal bit for bit, including the exact
// zeros of mathematically zero coefficients, which a direct cosine sum
// misses by rounding noise.
#pragma once

namespace vexto::image {

// Transforms `c` (32 values) in place.
void dct2_32(double c[32]);

}  // namespace vexto::image
