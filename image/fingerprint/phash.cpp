#include "image/fingerprint/phash.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/host_signals.h"
#include "image/fingerprint/dct32.h"
#include "image/fingerprint/pillow_resample.h"
#include "image/fingerprint/pillow_samples.h"

namespace vexto::image {

namespace {

constexpr int kSide = 32;  // hash size 8 times the high-frequency factor 4
constexpr int kBits = 8;

// Pillow's L24: (19595 R + 38470 G + 7471 B + 0x8000) >> 16.
uint8_t luma(unsigned b, unsigned g, unsigned r) {
  return static_cast<uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

template <typename Sample>
cv::Mat grey_of(const cv::Mat& image) {
  const int channels = image.channels();
  cv::Mat grey(image.rows, image.cols, CV_8U);
  for (int y = 0; y < image.rows; ++y) {
    poll_host_signals();
    const Sample* p = image.ptr<Sample>(y);
    uint8_t* out = grey.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, p += channels) {
      if (channels == 1) {
        out[x] = pillow_sample8(p[0], true);
      } else if (channels == 2) {  // grey and alpha
        out[x] = pillow_sample8(p[0], false);
      } else {
        out[x] = luma(pillow_sample8(p[0], false), pillow_sample8(p[1], false), pillow_sample8(p[2], false));
      }
    }
  }
  return grey;
}

}  // namespace

cv::Mat pillow_grey(const cv::Mat& image) {
  switch (image.depth()) {
    case CV_8U:
      return grey_of<uint8_t>(image);
    case CV_16U:
      return grey_of<uint16_t>(image);
    default: {
      cv::Mat eight;
      image.convertTo(eight, CV_8U);
      return grey_of<uint8_t>(eight);
    }
  }
}

PerceptualHash phash_of_grey(const cv::Mat& grey) {
  cv::Mat small = pillow_lanczos_resize(grey, kSide, kSide);
  std::array<std::array<double, kSide>, kSide> m;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) m[y][x] = small.at<uint8_t>(y, x);
  }
  // Columns first (axis 0), then rows (axis 1).
  for (int x = 0; x < kSide; ++x) {
    double column[kSide];
    for (int y = 0; y < kSide; ++y) column[y] = m[y][x];
    dct2_32(column);
    for (int y = 0; y < kSide; ++y) m[y][x] = column[y];
  }
  for (int y = 0; y < kBits; ++y) dct2_32(m[y].data());

  std::array<double, kBits * kBits> low;
  for (int y = 0; y < kBits; ++y) {
    for (int x = 0; x < kBits; ++x) low[y * kBits + x] = m[y][x];
  }
  std::array<double, kBits * kBits> sorted = low;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[31] + sorted[32]) / 2.0;
  PerceptualHash hash = 0;
  for (double v : low) hash = (hash << 1) | (v > median ? 1 : 0);
  return hash;
}

PerceptualHash phash_of_image(const cv::Mat& image) { return phash_of_grey(pillow_grey(image)); }

std::optional<PerceptualHash> phash_of_region(const cv::Mat& image, const cv::Rect& region) {
  cv::Rect clipped = region & cv::Rect(0, 0, image.cols, image.rows);
  if (clipped.empty()) return std::nullopt;
  return phash_of_image(image(clipped));
}

std::string hash_to_hex(PerceptualHash hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = kDigits[hash & 15];
  return text;
}

std::optional<PerceptualHash> hex_to_hash(std::string_view text) {
  // The hash library sizes the grid from the text length and parses it with
  // int(text, 16): surrounding white space, a "0x" prefix, single
  // underscores between digits and either case are accepted.
  if (text.size() != 16) return std::nullopt;
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string_view body = text.substr(begin, end - begin);
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    body.remove_prefix(2);
    if (!body.empty() && body[0] == '_') body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '_' || body.back() == '_') return std::nullopt;
  PerceptualHash value = 0;
  bool after_underscore = false;
  for (char ch : body) {
    if (ch == '_') {
      if (after_underscore) return std::nullopt;
      after_underscore = true;
      continue;
    }
    after_underscore = false;
    int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                             : -1;
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace vexto::image
