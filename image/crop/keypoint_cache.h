// The keypoint cache: an image's keypoints, descriptors, area and size in a
// NumPy array archive stored beside the image ("<image path>.npz").
//
// Members, in this order: "kp" (28-byte records x, y, size, angle, response
// as float32, octave, class_id as int32), "des" (the descriptors as given;
// empty uint8 when none), "area" (float64, 1), "img_size" (int32; -1, -1
// when unknown) and "max_size" (int32, 1; no reader uses it).
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/crop/line_sink.h"
#include "image/crop/npy_array.h"

namespace vexto::image {

inline constexpr size_t kKeypointRecordSize = 28;

// A cache as read back: absent descriptors and an unknown size are nullopt.
struct KeypointCache {
  std::vector<cv::KeyPoint> keypoints;
  std::optional<NpyArray> descriptors;
  double area = 0;
  std::optional<NpyArray> img_size;
};

std::string keypoint_cache_path(const std::string& image_path);

// The "kp" member for `keypoints`.
NpyArray keypoint_records(const std::vector<cv::KeyPoint>& keypoints);

// The archive's bytes. `descriptors` nullopt stores the empty uint8 array,
// `img_size` nullopt the pair -1, -1.
std::string encode_keypoint_cache(const NpyArray& records, const std::optional<NpyArray>& descriptors, double area,
                                  const std::optional<NpyArray>& img_size, int32_t max_size);

// Decodes an archive; throws ZipError or NpyError for what cannot be read.
KeypointCache decode_keypoint_cache(std::string_view bytes);

// Reads the cache of `image_path` through the storage facade. A missing
// cache is nullopt without a line; an unreadable one is nullopt after an
// error report naming the image.
std::optional<KeypointCache> load_keypoint_cache(const std::string& image_path, LineSink& sink);

// Stores `archive` as the cache of `image_path` in one write (a reader
// never sees it half written) and prints "CACHE SAVE <cache path>"; on
// failure prints an error report naming the image and returns false.
bool save_keypoint_cache(const std::string& image_path, std::string_view archive, LineSink& sink);

// Descriptor matrices and their stored form. An array without elements is
// no matrix (empty Mat); element types without an OpenCV depth throw.
cv::Mat descriptor_mat(const NpyArray& descriptors);
std::optional<NpyArray> descriptor_array(const cv::Mat& descriptors);

}  // namespace vexto::image
