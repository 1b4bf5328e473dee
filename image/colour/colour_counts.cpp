#include "image/colour/colour_counts.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/host_signals.h"

namespace vexto::image {

namespace {

uint32_t key_of(const uchar* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// Calls fn(pixel pointer) for every sampled pixel.
template <class F>
void for_each_pixel(const cv::Mat& img, int step, F&& fn) {
  CV_Assert(img.type() == CV_8UC3 && step >= 1);
  for (int y = 0; y < img.rows; y += step) {
    poll_host_signals();
    const uchar* row = img.ptr<uchar>(y);
    for (int x = 0; x < img.cols; x += step) fn(row + 3 * x);
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A zeroed pixel counter per 24-bit colour. calloc hands out fresh zero
// pages, so only the colours an image holds cost anything.
std::unique_ptr<uint32_t[], FreeDeleter> colour_counters() {
  auto* table = static_cast<uint32_t*>(std::calloc(size_t(1) << 24, sizeof(uint32_t)));
  if (table == nullptr) throw std::bad_alloc();
  return std::unique_ptr<uint32_t[], FreeDeleter>(table);
}

// The 9-bit key of a colour quantised to 8 levels per channel.
int quantised_key(const uchar* p) { return ((p[0] >> 5) << 6) | ((p[1] >> 5) << 3) | (p[2] >> 5); }

}  // namespace

long distinct_quantised_colours(const cv::Mat& img, int step) {
  std::array<bool, 512> seen{};
  long count = 0;
  for_each_pixel(img, step, [&](const uchar* p) {
    bool& s = seen[quantised_key(p)];
    count += !s;
    s = true;
  });
  return count;
}

long significant_colours(const cv::Mat& img, long min_count) {
  auto counts = colour_counters();
  long significant = 0;
  for_each_pixel(img, 1, [&](const uchar* p) {
    // Counted once, when its count reaches the bar.
    if (++counts[key_of(p)] == static_cast<uint32_t>(min_count)) ++significant;
  });
  return significant;
}

int distinct_channel_values(const cv::Mat& img) {
  std::array<std::array<bool, 256>, 3> seen{};
  for_each_pixel(img, 1, [&](const uchar* p) { seen[0][p[0]] = seen[1][p[1]] = seen[2][p[2]] = true; });
  int count = 0;
  for (const auto& channel : seen) count += static_cast<int>(std::count(channel.begin(), channel.end(), true));
  return count;
}

int grey_bands(const cv::Mat& img) {
  std::array<bool, 8> seen{};
  for_each_pixel(img, 1, [&](const uchar* p) { seen[(p[0] + p[1] + p[2]) / 3 / 32] = true; });
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

int grid_cells(const cv::Mat& img) {
  std::array<bool, 64> seen{};
  for_each_pixel(img, 1, [&](const uchar* p) { seen[(p[0] / 64) * 16 + (p[1] / 64) * 4 + p[2] / 64] = true; });
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

long most_frequent_quantised(const cv::Mat& img) {
  std::array<long, 512> counts{};
  for_each_pixel(img, 1, [&](const uchar* p) { ++counts[quantised_key(p)]; });
  return *std::max_element(counts.begin(), counts.end());
}

}  // namespace vexto::image
