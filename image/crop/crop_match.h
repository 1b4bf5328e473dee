// The crop match: whether the smaller of two stored images is a crop
// (rescaled or slightly skewed) of the larger one, and where it lies.
//
// Each image's keypoints come from its keypoint cache, or are detected
// (SIFT, ORB where SIFT fails) on its working copy and cached. The small
// image's descriptors are matched into the big image's with a ratio test, a
// RANSAC homography carries its corners into the big image, and the
// quadrilateral and the match counts give a confidence and the verdict.
//
// Runs without the GIL. Lines (failure reasons, "CACHE SAVE ...", cache
// errors) go to the caller's LineSink. Errors other than the foreseen
// failures (an OpenCV error, a cache value of the wrong shape) are thrown.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/crop/crop_geometry.h"
#include "image/crop/line_sink.h"

namespace vexto::image {

struct CropMatchOptions {
  double max_size = 1024;  // longer side of the working copy keypoints are detected on
  bool use_cache = false;  // true: an image without a usable cache fails instead of being analysed
};

// One image's keypoints in pixels of its working copy.
struct KeypointSet {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // empty: none found
  double area = 0;      // pixels of the working copy
  bool area_from_cache = false;
  std::optional<std::vector<long long>> size;  // (height, width); nullopt: unknown
  std::string size_type;  // the stored element type of a size read from a cache, else empty

  bool usable() const { return !descriptors.empty() && size.has_value(); }
};

struct CropMatchDetails {
  std::vector<long long> big_size, small_size;
  std::string big_size_type, small_size_type;  // as KeypointSet::size_type
  size_t num_features_big = 0, num_features_small = 0;
  size_t total_matches = 0, inlier_matches = 0, outlier_matches = 0;
  CropGeometry geometry;
  std::array<double, 9> homography{};  // row by row
  double processing_time = 0;         // seconds, the whole crop match
};

struct CropMatchResult {
  // Empty on success; else the failure's reason ("特征点不足", ...).
  std::string error;
  // "match_count" or "inlier_count" with its value, for the two failures that carry one.
  std::string count_key;
  long long count = 0;

  std::array<cv::Point, 4> corners{};  // top left, bottom left, bottom right, top right
  size_t num_inliers = 0;
  CropMatchDetails details;

  bool ok() const { return error.empty(); }
  bool is_contained() const { return ok() && details.geometry.is_contained; }
  double confidence() const { return ok() ? details.geometry.confidence : 0.0; }
};

// Thrown when the caller's stop flag was found set between two stages.
struct CropMatchStopped : std::runtime_error {
  CropMatchStopped() : std::runtime_error("crop match stopped") {}
};

// The crop match of two stored images. `stop`, when given, is checked
// between stages (after each image, after matching, after the homography).
CropMatchResult crop_match(const std::string& path1, const std::string& path2, const CropMatchOptions& options,
                           LineSink& sink, const std::atomic<bool>* stop = nullptr);

// What reading one image found, before anything is printed or written: the
// cache reader's lines, and a usable cached set or the freshly detected one
// with the cache to write for it. Lets callers read images ahead on other
// threads and settle them later in sequential order.
struct ImageSource {
  LineSink load_lines{LineSink::Mode::kKeep};
  // What the image reader printed while decoding, when the caller captured
  // it. Shown at the image's first settling only: the reader memoises a
  // failed read, so later calls of the image print nothing of it.
  LineSink decode_lines{LineSink::Mode::kKeep};
  mutable bool decode_lines_shown = false;
  std::optional<KeypointSet> cached;  // a usable cache
  bool unreadable = false;            // no usable cache, and the image does not decode
  std::optional<KeypointSet> fresh;   // detected afresh
  std::string archive;                // the cache for `fresh`; empty when it has no keypoints
  std::exception_ptr error;           // what decoding or detecting threw
};

// Reads the image's cache and, when it is unusable and the options allow,
// decodes the image and detects its keypoints. Writes and prints nothing;
// an error is kept in the source for settle_image to throw.
ImageSource inspect_image(const std::string& path, const CropMatchOptions& options);

// Prints what preparing image `number` (1 or 2) prints and writes its cache
// when one is due; returns its keypoint set, or nullptr after setting
// `failure`, or throws the source's error. Sets `cache_written` when the
// cache was written.
const KeypointSet* settle_image(const ImageSource& source, const std::string& path, int number,
                                const CropMatchOptions& options, LineSink& sink, CropMatchResult& failure,
                                bool* cache_written = nullptr);

// The stages after both images are prepared, `first` being the image at
// the first path; `started` is the crop match's start (seconds since the
// epoch) for its processing time.
CropMatchResult match_keypoint_sets(const KeypointSet& first, const KeypointSet& second, double started,
                                    LineSink& sink, const std::atomic<bool>* stop = nullptr);

// Seconds since the epoch, as the host's time.time().
double wall_clock();

}  // namespace vexto::image
