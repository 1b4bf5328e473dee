// The multi-peak features of one image, from which its buckets are chosen:
// peaks of its hue, saturation, value, texture and keypoint-size
// histograms, its dominant colours, and its SIFT keypoints.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vexto::image {

struct PeakEntry {
  std::string kind;  // "hue", "sat", "val", "rgb", "lbp" or "scale"
  int bin = 0;       // the histogram bin; unused for "rgb"
  std::array<int, 3> colour{};  // "rgb": the cluster centre's channels (B, G, R) divided by 8
  double value = 0;  // smoothed count, or the colour's share of the pixels
  bool float32 = false;  // the image histograms' values are float32
};

struct MultiPeakFeatures {
  std::string path;
  int height = 0, width = 0;  // after the downscale
  double scale = 1.0;
  std::vector<PeakEntry> peaks;
  bool keypoints_stored = false;  // descriptors and points present
  cv::Mat descriptors;            // N x 128 float32
  std::vector<cv::Point2f> points;
  std::optional<int> num_features;

  long long area() const { return static_cast<long long>(height) * width; }
};

// The features of the stored image at `path`, analysed on a copy whose
// longer side is at most `max_size`; nullopt when it cannot be read.
// Throws for a failure outside the keypoint step (a side shrunk to 0, too
// few pixels to cluster); a failure inside it only drops the keypoints.
std::optional<MultiPeakFeatures> extract_multi_peak_features(const std::string& path, double max_size);

}  // namespace vexto::image
