/*
 * Reduces one image to a list of peaks plus optional SIFT keypoints. The image is read, resized if
 * needed, then passed through HSV histograms, colour clustering, a texture code histogram and
 * keypoint detection, each stage appending its entries to the same peak list. Histogram stages
 * share one path: count, smooth, pick. Host signals are polled between stages, so a long batch can
 * be interrupted.
 */
#include "image/containment/multi_peak_features.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <numeric>
#include <random>

#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/numpy_histogram.h"
#include "image/common/owned_mat.h"
#include "image/containment/local_binary_pattern.h"
#include "image/containment/peaks.h"
#include "image/crop/working_copy.h"
#include "image/fingerprint/image_reader.h"

namespace vexto::image {
namespace {

constexpr int kMaxSampledPixels = 10000;
constexpr int kColourClusters = 5;
constexpr int kMaxKeypoints = 1000;
constexpr size_t kMinKeypoints = 10;

// The upper bound is exclusive: a value equal to `high` is not counted.
std::vector<float> channel_histogram(const cv::Mat& image, int channel, int bins, float high) {
  const int channels[] = {channel};
  const int sizes[] = {bins};
  const float range[] = {0, high};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, sizes, ranges, true, false);
  return std::vector<float>(hist.begin<float>(), hist.end<float>());
}

void add_histogram_peaks(std::vector<PeakEntry>& peaks, const char* kind, const std::vector<float>& hist,
                         int num_peaks) {
  // The stored value is the smoothed height, not the raw count, and is marked as float32.
  std::vector<float> smoothed = savgol_smooth_float32(hist);
  for (const auto& [bin, value] : pick_peaks(std::vector<double>(smoothed.begin(), smoothed.end()), num_peaks)) {
    peaks.push_back({kind, static_cast<int>(bin), {}, value, true});
  }
}

// Up to 10000 distinct pixels drawn at random, as rows of three floats.
cv::Mat sample_pixels(const cv::Mat& image) {
  // One row per pixel, one column per channel.
  cv::Mat pixels = image.reshape(1, image.rows * image.cols);
  if (pixels.rows > kMaxSampledPixels) {
    std::vector<int> order(static_cast<size_t>(pixels.rows));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(std::random_device{}());
    // A partial shuffle: slot i takes an index from i onwards, so no pixel is drawn twice and only
    // the first 10000 slots need settling. The seed differs per run, so colour peaks of large
    // images can vary slightly.
    for (int i = 0; i < kMaxSampledPixels; ++i) {
      std::uniform_int_distribution<int> pick(i, pixels.rows - 1);
      std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(pick(rng))]);
    }
    cv::Mat sample(kMaxSampledPixels, 3, CV_8U);
    for (int i = 0; i < kMaxSampledPixels; ++i) pixels.row(order[static_cast<size_t>(i)]).copyTo(sample.row(i));
    pixels = sample;
  }
  cv::Mat data;
  // cv::kmeans accepts only float samples.
  pixels.convertTo(data, CV_32F);
  return data;
}

void add_colour_peaks(std::vector<PeakEntry>& peaks, const cv::Mat& image) {
  cv::Mat data = sample_pixels(image);
  cv::Mat labels, centres;
  cv::kmeans(data, kColourClusters, labels,
             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 20, 1.0), 10,
             cv::KMEANS_RANDOM_CENTERS, centres);
  for (int i = 0; i < kColourClusters; ++i) {
    const double ratio = static_cast<double>(cv::countNonZero(labels == i)) / labels.rows;
    // The share must exceed a tenth: 1000 of 10000 samples is dropped, 1001 is kept.
    if (ratio > 0.1) {
      PeakEntry entry{"rgb", 0, {}, ratio, false};
      // Dividing by 8 merges near colours into 32 steps per channel, so a centre of 200.5 becomes
      // 25. The order stays that of the image, blue first, despite the "rgb" kind.
      for (int c = 0; c < 3; ++c) entry.colour[c] = static_cast<int>(centres.at<float>(i, c) / 8);
      peaks.push_back(entry);
    }
  }
}

void add_keypoints(MultiPeakFeatures& f, const cv::Mat& gray) {
  // One call that cannot be polled (a second or more on a large image): it
  // runs apart, and an interrupt leaves it behind.
  const cv::Mat own = owned_mat(gray);
  // The lambda holds the matrix by value and returns its results, so a call left behind uses
  // nothing of this frame.
  auto [keypoints, descriptors] = vexto::call_interruptibly([own] {
    std::pair<std::vector<cv::KeyPoint>, cv::Mat> found;
    cv::SIFT::create(kMaxKeypoints)->detectAndCompute(own, cv::noArray(), found.first, found.second);
    return found;
  });
  // Too few keypoints leave the record untouched, with no "scale" peaks either.
  if (descriptors.empty() || keypoints.size() < kMinKeypoints) return;
  f.keypoints_stored = true;
  f.descriptors = descriptors;
  std::vector<double> diameters;
  for (const cv::KeyPoint& k : keypoints) {
    // Points keep the detector's order, so points[k] belongs to descriptor row k.
    f.points.push_back(k.pt);
    diameters.push_back(k.size);
  }
  f.num_features = static_cast<int>(keypoints.size());
  const std::vector<long> counts = numpy_histogram(diameters, 10);
  std::vector<double> smoothed = savgol_smooth(std::vector<double>(counts.begin(), counts.end()));
  for (const auto& [bin, value] : pick_peaks(smoothed, 2)) f.peaks.push_back({"scale", static_cast<int>(bin), {}, value, false});
}

}  // namespace

std::optional<MultiPeakFeatures> extract_multi_peak_features(const std::string& path, double max_size) {
  SharedImage read = read_image(path);
  if (!read) return std::nullopt;
  const auto [img, scale] = resize_if_needed(*read, max_size);
  MultiPeakFeatures f;
  f.path = path;
  // Height and width are those after resizing; `scale` is kept beside them.
  f.height = img.rows;
  f.width = img.cols;
  f.scale = scale;

  // A poll after each stage: an image in a batch takes a second or more.
  poll_host_signals();
  cv::Mat hsv;
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  // OpenCV's 8-bit hue runs from 0 to 179, so each of the 36 bins spans 5 values and hue 179 falls
  // in bin 35.
  add_histogram_peaks(f.peaks, "hue", channel_histogram(hsv, 0, 36, 180), 5);
  add_histogram_peaks(f.peaks, "sat", channel_histogram(hsv, 1, 20, 256), 3);
  add_histogram_peaks(f.peaks, "val", channel_histogram(hsv, 2, 20, 256), 3);
  poll_host_signals();
  add_colour_peaks(f.peaks, img);
  poll_host_signals();

  cv::Mat gray;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  // Each bin covers 8 codes: a flat patch, code 255, lands in bin 31, while the zero border adds
  // to bin 0.
  add_histogram_peaks(f.peaks, "lbp", channel_histogram(local_binary_pattern(gray), 0, 32, 256), 3);
  poll_host_signals();

  // An ordinary failure here costs the keypoints, not the image: the peaks gathered above are
  // still returned. Interrupts and stops are rethrown first, since the catch-all would otherwise
  // swallow them and the work would carry on.
  try {
    add_keypoints(f, gray);
  } catch (const HostInterrupt&) {
    throw;
  } catch (const WorkStopped&) {
    throw;
  } catch (...) {
    f.keypoints_stored = false;
    f.descriptors.release();
    f.points.clear();
  }
  return f;
}

}  // namespace vexto::image
