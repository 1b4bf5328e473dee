/*
 * Checks the hash pipeline from the bottom up: the 32-point transform against a slow direct sum,
 * then the hex form and bit distance, then whole images. Several expectations are exact rather
 * than approximate, because a hash bit can flip on rounding noise in a coefficient that should be
 * zero.
 */
#include "image/fingerprint/phash.h"

#include <cmath>

#include <gtest/gtest.h>

#include "image/fingerprint/dct32.h"
#include "image/fingerprint/pillow_resample.h"

namespace vexto::image {
namespace {

// y[k] = 2 sum x[n] cos(pi k (2n + 1) / 64), in long double.
long double direct_dct(const double* x, int k) {
  long double sum = 0;
  for (int n = 0; n < 32; ++n) sum += x[n] * std::cos(3.14159265358979323846264338327950288L * k * (2 * n + 1) / 64);
  return 2 * sum;
}

TEST(Dct32, MatchesTheDefinitionAndKeepsZerosExact) {
  double ramp[32], flat[32], symmetric[32];
  for (int n = 0; n < 32; ++n) {
    ramp[n] = (n * 37) % 256;
    flat[n] = 200;
    symmetric[n] = n < 16 ? n * 3 : (31 - n) * 3;  // mirror symmetric: odd coefficients vanish
  }
  double c[32];
  std::copy(ramp, ramp + 32, c);
  dct2_32(c);
  for (int k = 0; k < 32; ++k) EXPECT_NEAR(c[k], static_cast<double>(direct_dct(ramp, k)), 1e-9) << k;
  std::copy(flat, flat + 32, c);
  dct2_32(c);
  // For k = 0 each cosine is 1, so the sum is 2 * 32 * 200 = 12800.
  EXPECT_EQ(c[0], 2 * 32 * 200.0);
  for (int k = 1; k < 32; ++k) EXPECT_EQ(c[k], 0.0) << k;
  std::copy(symmetric, symmetric + 32, c);
  dct2_32(c);
  for (int k = 1; k < 32; k += 2) EXPECT_EQ(c[k], 0.0) << k;
}

TEST(Phash, HexFormRoundTrips) {
  for (PerceptualHash h : {PerceptualHash{0}, PerceptualHash{1}, ~PerceptualHash{0}, PerceptualHash{0x80ff00ff00ff00f1}}) {
    EXPECT_EQ(hex_to_hash(hash_to_hex(h)), h);
  }
  EXPECT_EQ(hash_to_hex(0x00ab), "00000000000000ab");
  EXPECT_EQ(hex_to_hash("80FF00FF00FF00F1"), PerceptualHash{0x80ff00ff00ff00f1});
  // Blanks and the 0x prefix count towards the length: this string has 16 characters but only 12
  // digits, while the bare "0123" below is refused.
  EXPECT_EQ(hex_to_hash(" 0xff00ff00ff00 "), PerceptualHash{0xff00ff00ff00});
  for (const char* bad : {"", "0123", "0123456789abcdeg", "0123456789abcdef0", "0__123456789abcd"}) {
    EXPECT_FALSE(hex_to_hash(bad).has_value()) << bad;
  }
  // 1011 xor 0110 is 1101, which has three set bits.
  EXPECT_EQ(hash_distance(0b1011, 0b0110), 3);
}

TEST(Phash, FlatImagesHashToTheFirstBitAlone) {
  cv::Mat grey(50, 70, CV_8U, cv::Scalar(123));
  EXPECT_EQ(phash_of_grey(grey), PerceptualHash{1} << 63);
  cv::Mat resized = pillow_lanczos_resize(grey, 32, 32);
  EXPECT_EQ(cv::countNonZero(resized != 123), 0);
  cv::Mat bgr(10, 10, CV_8UC3, cv::Scalar(30, 20, 10));
  // The scalar is in BGR order, so red is 10: (1189480 + 32768) >> 16 = 18.
  EXPECT_EQ(pillow_grey(bgr).at<uint8_t>(0, 0), (10 * 19595 + 20 * 38470 + 30 * 7471 + 0x8000) >> 16);
  EXPECT_FALSE(phash_of_region(bgr, cv::Rect(20, 20, 5, 5)).has_value());
}

}  // namespace
}  // namespace vexto::image
