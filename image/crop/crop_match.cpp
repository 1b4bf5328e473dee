/*
 * Decides whether one of two images is a crop of the other by matching their keypoints. Each image
 * is first inspected, which collects keypoints, messages and any exception in an ImageSource, and
 * then settled, which prints those messages, raises or reports the failure, writes the cache and
 * yields the keypoint set. The two sets are then matched, a homography is fitted, and the small
 * image's projected corners go to judge_crop. Expected failures come back as a result with an
 * error text, while exceptions and stop requests propagate.
 */
#include "image/crop/crop_match.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <climits>

#include "image/crop/keypoint_cache.h"
#include "image/crop/working_copy.h"
#include "image/fingerprint/image_reader.h"

namespace vexto::image {
namespace {

constexpr int kMaxKeypoints = 5000;
constexpr size_t kMinKeypoints = 10;
constexpr size_t kMinGoodMatches = 10;
constexpr size_t kMinHomographyInliers = 4;
constexpr int kFlannKdTree = 1;  // FLANN_INDEX_KDTREE
constexpr int kCacheMaxSize = 1024;  // what the cache records, whatever limit the working copy had

CropMatchResult failure(std::string reason, LineSink& sink, const std::string& line) {
  sink.print(line);
  CropMatchResult r;
  r.error = std::move(reason);
  return r;
}

// The count is appended to the printed line and also kept under the given key, which the host side
// uses as a name in the details.
CropMatchResult counted_failure(std::string reason, const char* key, size_t count, LineSink& sink,
                                const std::string& line) {
  CropMatchResult r = failure(std::move(reason), sink, line + std::to_string(count));
  r.count_key = key;
  r.count = static_cast<long long>(count);
  return r;
}

// A null flag means the match cannot be stopped. Stopping is cooperative: it takes effect only at
// the points that call this, between the long steps and not inside them.
void check_stop(const std::atomic<bool>* stop) {
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw CropMatchStopped();
}

KeypointSet set_from_cache(KeypointCache cache) {
  KeypointSet set;
  set.keypoints = std::move(cache.keypoints);
  if (cache.descriptors) set.descriptors = descriptor_mat(*cache.descriptors);
  set.area = cache.area;
  set.area_from_cache = true;
  if (cache.img_size) {
    std::vector<long long> size;
    for (size_t i = 0; i < cache.img_size->size(); ++i) size.push_back(cache.img_size->integer(i));
    set.size = std::move(size);
    // The stored number type travels with the size, so the host can rebuild the tuple with the
    // same type.
    set.size_type = cache.img_size->type;
  }
  return set;
}

// SIFT first; any failure of it falls back to ORB, whose failure is not caught.
void detect_keypoints(const cv::Mat& gray, KeypointSet& set) {
  try {
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(kMaxKeypoints);
    sift->detectAndCompute(gray, cv::noArray(), set.keypoints, set.descriptors);
    return;
  } catch (...) {
    // SIFT may have filled part of the output before failing; ORB must not inherit it.
    set.keypoints.clear();
    set.descriptors.release();
  }
  cv::Ptr<cv::ORB> orb = cv::ORB::create(kMaxKeypoints);
  orb->detectAndCompute(gray, cv::noArray(), set.keypoints, set.descriptors);
}

// (h, w) of a size that must hold exactly two values, as the host unpacks it.
std::pair<long long, long long> unpack_size(const std::vector<long long>& size) {
  if (size.size() > 2) throw std::invalid_argument("too many values to unpack (expected 2)");
  if (size.size() < 2) {
    throw std::invalid_argument("not enough values to unpack (expected 2, got " + std::to_string(size.size()) + ")");
  }
  return {size[0], size[1]};
}

const cv::KeyPoint& keypoint_at(const std::vector<cv::KeyPoint>& keypoints, int index) {
  if (index < 0 || static_cast<size_t>(index) >= keypoints.size()) {
    throw std::out_of_range("list index out of range");
  }
  return keypoints[static_cast<size_t>(index)];
}

// NumPy's float32 to int32 cast: truncation; what lies outside (or is not a
// number) becomes the most negative integer, as the processor gives it.
int to_int32(float v) {
  // The range test is negated so that a NaN, for which every comparison is false, is caught here
  // too. Casting such values directly would be undefined behaviour.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
  return static_cast<int>(v);
}

void read_keypoints(const std::string& path, const CropMatchOptions& options, ImageSource& source);

}  // namespace

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Never throws for a failed read: the exception is stored and settle_image raises it later.
// Messages are stored as well, since this step has no sink, so the output order depends on when
// each source is settled and not on when it was inspected.
ImageSource inspect_image(const std::string& path, const CropMatchOptions& options) {
  ImageSource source;
  try {
    read_keypoints(path, options, source);
  } catch (...) {
    source.error = std::current_exception();
  }
  return source;
}

namespace {

// Tries the cache first, even when fresh extraction is allowed, and stops there if the set is
// usable. Otherwise it decodes, shrinks and converts the image to grey, then detects keypoints.
// Results go into `source` step by step, so whatever was recorded before an exception survives it.
void read_keypoints(const std::string& path, const CropMatchOptions& options, ImageSource& source) {
  std::optional<KeypointCache> cache = load_keypoint_cache(path, source.load_lines);
  if (cache) {
    KeypointSet set = set_from_cache(std::move(*cache));
    if (set.usable()) {
      source.cached = std::move(set);
      return;
    }
  }
  // With use_cache set, a cache miss is final. The source stays without a set and settle_image
  // turns that into the failure result.
  if (options.use_cache) return;
  SharedImage img = read_image(path);
  if (!img) {
    source.unreadable = true;
    return;
  }
  cv::Mat work = resize_if_needed(*img, options.max_size).first;
  cv::Mat gray;
  cv::cvtColor(work, gray, cv::COLOR_BGR2GRAY);
  KeypointSet set;
  detect_keypoints(gray, set);
  // The cast comes before the product, so the multiplication is done in double and cannot overflow
  // an int.
  set.area = static_cast<double>(work.rows) * work.cols;
  set.size = std::vector<long long>{work.rows, work.cols};
  // Without keypoints the archive stays empty, and settle_image then writes no cache entry.
  if (!set.keypoints.empty()) {
    const int32_t size[2] = {work.rows, work.cols};
    source.archive = encode_keypoint_cache(keypoint_records(set.keypoints), descriptor_array(set.descriptors), set.area,
                                           npy_plain("<i4", {2}, std::string(reinterpret_cast<const char*>(size), 8)),
                                           kCacheMaxSize);
  }
  source.fresh = std::move(set);
}

}  // namespace

// Returns the keypoint set to match with, or null with `failed` filled in. The pointer leads into
// `source`, which must outlive its use. The order of the checks matters: messages come first so
// that they appear even if the stored exception is raised next, and a cached set is accepted
// before use_cache can refuse.
const KeypointSet* settle_image(const ImageSource& source, const std::string& path, int number,
                                const CropMatchOptions& options, LineSink& sink, CropMatchResult& failed,
                                bool* cache_written) {
  source.load_lines.replay(sink);
  // Decode messages appear once per source however often it is settled; the cache-loading messages
  // above are replayed on each call.
  if (!source.decode_lines_shown) {
    source.decode_lines.replay(sink);
    source.decode_lines_shown = true;
  }
  if (source.error) std::rethrow_exception(source.error);
  if (source.cached) return &*source.cached;
  if (options.use_cache) {
    failed = failure("缓存加载失败", sink, "缓存加载失败且不允许重新提取: " + path);
    return nullptr;
  }
  if (source.unreadable) {
    failed = failure("图像读取失败", sink, "无法读取图像" + std::to_string(number) + ": " + path);
    return nullptr;
  }
  if (!source.archive.empty()) {
    // A failed write is passed to the caller through `cache_written` but does not stop the match,
    // which uses the fresh set in memory.
    const bool written = save_keypoint_cache(path, source.archive, sink);
    if (cache_written != nullptr) *cache_written = written;
  }
  return &*source.fresh;
}

// The first image is settled completely before the second is read, so a failure of the first saves
// the work on the second and keeps the messages in order.
CropMatchResult crop_match(const std::string& path1, const std::string& path2, const CropMatchOptions& options,
                           LineSink& sink, const std::atomic<bool>* stop) {
  const double started = wall_clock();
  CropMatchResult failed;
  const ImageSource source1 = inspect_image(path1, options);
  const KeypointSet* first = settle_image(source1, path1, 1, options, sink, failed);
  if (first == nullptr) return failed;
  check_stop(stop);
  const ImageSource source2 = inspect_image(path2, options);
  const KeypointSet* second = settle_image(source2, path2, 2, options, sink, failed);
  if (second == nullptr) return failed;
  check_stop(stop);
  return match_keypoint_sets(*first, *second, started, sink, stop);
}

// `started` comes from the caller, so the reported processing time can include the reading of the
// keypoints. Both sets need descriptors and at least ten keypoints.
CropMatchResult match_keypoint_sets(const KeypointSet& first, const KeypointSet& second, double started,
                                    LineSink& sink, const std::atomic<bool>* stop) {
  if (first.descriptors.empty() || second.descriptors.empty() || first.keypoints.size() < kMinKeypoints ||
      second.keypoints.size() < kMinKeypoints) {
    return failure("特征点不足", sink, "特征提取失败或特征点不足");
  }
  // Equal areas make the first image the big one.
  const bool first_is_big = first.area >= second.area;
  const KeypointSet& big = first_is_big ? first : second;
  const KeypointSet& small = first_is_big ? second : first;
  // Float descriptors are searched with a KD-tree; the others are compared bit by bit with the
  // Hamming distance. The ratio limit below follows the same choice.
  const bool use_sift = small.descriptors.depth() == CV_32F;

  std::vector<std::vector<cv::DMatch>> knn;
  if (use_sift) {
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(5),
                                  cv::makePtr<cv::flann::SearchParams>(50));
    static_assert(kFlannKdTree == 1);
    matcher.knnMatch(small.descriptors, big.descriptors, knn, 2);
  } else {
    cv::BFMatcher matcher(cv::NORM_HAMMING, false);
    matcher.knnMatch(small.descriptors, big.descriptors, knn, 2);
  }
  check_stop(stop);

  const double ratio = use_sift ? 0.75 : 0.8;
  std::vector<cv::DMatch> good;
  for (const auto& pair : knn) {
    // The ratio test needs a second neighbour, so a query with fewer is dropped.
    if (pair.size() != 2) continue;
    // Keeps a match only if it is clearly better than the runner-up. With the limit 0.75,
    // distances 150 and 210 pass (150 < 157.5), while 150 and 200 do not (150 < 150 is false).
    if (static_cast<double>(pair[0].distance) < ratio * static_cast<double>(pair[1].distance)) good.push_back(pair[0]);
  }
  if (good.size() < kMinGoodMatches) {
    return counted_failure("匹配点不足", "match_count", good.size(), sink, "优质匹配点不足: ");
  }
  std::stable_sort(good.begin(), good.end(),
                   [](const cv::DMatch& a, const cv::DMatch& b) { return a.distance < b.distance; });

  auto points = [&](const std::vector<cv::DMatch>& matches, std::vector<cv::Point2f>& src,
                    std::vector<cv::Point2f>& dst) {
    for (const cv::DMatch& m : matches) {
      src.push_back(keypoint_at(small.keypoints, m.queryIdx).pt);
      dst.push_back(keypoint_at(big.keypoints, m.trainIdx).pt);
    }
  };
  std::vector<cv::Point2f> src, dst;
  points(good, src, dst);
  cv::Mat mask;
  // Source points are in the small image and target points in the big one, so M maps small to big,
  // and the 5 pixel tolerance is measured in the big image.
  cv::Mat M = cv::findHomography(src, dst, cv::RANSAC, 5.0, mask);
  if (M.empty() || mask.empty()) return failure("无法计算单应性矩阵", sink, "无法计算单应性矩阵");

  std::vector<cv::DMatch> inliers, outliers;
  // Entry i of the mask belongs to good[i], so `good` must not be reordered after the fit.
  for (size_t i = 0; i < good.size(); ++i) (mask.at<uchar>(static_cast<int>(i)) ? inliers : outliers).push_back(good[i]);
  if (inliers.size() < kMinHomographyInliers) {
    return counted_failure("内点不足", "inlier_count", inliers.size(), sink, "内点不足: ");
  }
  std::vector<cv::Point2f> src_in, dst_in;
  points(inliers, src_in, dst_in);
  // Refits on the inliers alone with a tighter tolerance of 3 pixels. If that finds nothing, the
  // first matrix stays. The inlier count used for the verdict still comes from the first fit.
  cv::Mat refined = cv::findHomography(src_in, dst_in, cv::RANSAC, 3.0);
  if (!refined.empty()) M = refined;
  check_stop(stop);

  // Sizes are stored as (height, width) while points are (x, y), hence the swap in the corners
  // below. Their order is the one judge_crop expects.
  const auto [h_s, w_s] = unpack_size(*small.size);
  const std::vector<cv::Point2f> corners_small = {
      {0.0f, 0.0f}, {0.0f, static_cast<float>(h_s)}, {static_cast<float>(w_s), static_cast<float>(h_s)},
      {static_cast<float>(w_s), 0.0f}};
  std::vector<cv::Point2f> corners_big;
  cv::perspectiveTransform(corners_small, corners_big, M);

  CropMatchResult r;
  for (int i = 0; i < 4; ++i) r.corners[i] = cv::Point(to_int32(corners_big[i].x), to_int32(corners_big[i].y));
  r.num_inliers = inliers.size();
  const auto [h_big, w_big] = unpack_size(*big.size);
  CropMatchDetails& d = r.details;
  d.geometry = judge_crop(r.corners, h_big, w_big, h_s, w_s, inliers.size(), good.size());
  d.big_size = *big.size;
  d.small_size = *small.size;
  d.big_size_type = big.size_type;
  d.small_size_type = small.size_type;
  d.num_features_big = big.keypoints.size();
  d.num_features_small = small.keypoints.size();
  d.total_matches = good.size();
  d.inlier_matches = inliers.size();
  d.outlier_matches = outliers.size();
  // Flattens the 3 x 3 matrix row by row: element 5 is row 1, column 2.
  for (int i = 0; i < 9; ++i) d.homography[i] = M.at<double>(i / 3, i % 3);
  d.processing_time = wall_clock() - started;
  return r;
}

}  // namespace vexto::image
