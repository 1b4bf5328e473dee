#include "image/streams/pair_comparison.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/host_path.h"
#include "diagnostics/stack_context.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/host_errors.h"
#include "image/fingerprint/image_reader.h"
#include "image/streams/ssim.h"

namespace vexto::image {

namespace {

cv::Mat colour_image(const std::string& path) {
  SharedImage image = read_image(path);
  if (!image) throw std::invalid_argument("image could not be read: " + path);
  return *image;
}

}  // namespace

std::optional<double> compare_pair(const std::string& image1_path, const std::string& image2_path,
                                   const DifferencePictures& pictures) {
  print_context_line(image1_path + " " + image2_path);
  long line = __LINE__ + 2;
  try {
    cv::Mat a = colour_image(image1_path), b = colour_image(image2_path);
    // Only the heights decide which image is resized to the other's size.
    line = __LINE__ + 1;
    if (a.rows > b.rows) {
      a = resize_apart(a, b.size(), cv::INTER_AREA);
    } else {
      b = resize_apart(b, a.size(), cv::INTER_AREA);
    }
    // Channels are averaged in red, green, blue order, as the score is
    // defined on RGB arrays.
    cv::Mat rgb_a = cvt_color_apart(a, cv::COLOR_BGR2RGB), rgb_b = cvt_color_apart(b, cv::COLOR_BGR2RGB);
    line = __LINE__ + 1;
    double score = structural_similarity(rgb_a, rgb_b, 255);
    line = __LINE__ + 1;
    if (pictures.enabled && score > 0.8 && score < 1.0) {
      call_with_callers_rng([a, b, loc1 = pictures.first, loc2 = pictures.second] {
        mark_differences(a, b, loc1, loc2);
      });
    }
    return score;
  } catch (const std::exception& e) {
    report_error(line, e.what());
    return std::nullopt;
  }
}

OrbFeatures orb_features(const cv::Mat& image) {
  OrbFeatures f;
  cv::ORB::create()->detectAndCompute(image, cv::noArray(), f.keypoints, f.descriptors);
  return f;
}

cv::Mat align_images(const cv::Mat& im1, const cv::Mat& im2) {
  // A detector per image gives what the host's one detector gives for
  // both: it keeps nothing between detections.
  const OrbFeatures f1 = orb_features(im1), f2 = orb_features(im2);
  const std::vector<cv::KeyPoint>&kp1 = f1.keypoints, &kp2 = f2.keypoints;
  const cv::Mat &des1 = f1.descriptors, &des2 = f2.descriptors;
  std::vector<cv::DMatch> matches;
  cv::BFMatcher(cv::NORM_HAMMING, true).match(des1, des2, matches);
  std::stable_sort(matches.begin(), matches.end(),
                   [](const cv::DMatch& x, const cv::DMatch& y) { return x.distance < y.distance; });
  std::vector<cv::Point2f> src(matches.size() + 1), dst(matches.size() + 1);
  for (size_t i = 0; i < matches.size(); ++i) {
    src[i] = kp1[matches[i].queryIdx].pt;
    dst[i] = kp2[matches[i].trainIdx].pt;
  }
  // N x 1 two-channel point sets over their pixels, as the host's
  // reshape(-1, 1, 2) hands them over: without matches a set of no points,
  // which the estimation refuses for holding fewer than four (an empty
  // vector would be refused as no point set at all).
  const int n = static_cast<int>(matches.size());
  cv::Mat h = cv::findHomography(cv::Mat(n, 1, CV_32FC2, src.data()), cv::Mat(n, 1, CV_32FC2, dst.data()),
                                 cv::RANSAC, 5.0);
  // No matrix fails in the warp, with the library's own error, as the
  // host's warp fails on the None it is handed.
  cv::Mat aligned;
  cv::warpPerspective(im1, aligned, h, im2.size());
  return aligned;
}

void mark_differences(const cv::Mat& image1, const cv::Mat& image2_in, const std::string& loc1,
                      const std::string& loc2) {
  cv::Mat image2 = image2_in;
  if (image1.size() != image2.size()) cv::resize(image2_in, image2, image1.size());
  cv::Mat aligned = align_images(image1, image2);
  cv::Mat blur1, blur2, diff, grey, thresh;
  cv::GaussianBlur(aligned, blur1, cv::Size(5, 5), 0);
  cv::GaussianBlur(image2, blur2, cv::Size(5, 5), 0);
  cv::absdiff(blur1, blur2, diff);
  cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, thresh, 100, 255, cv::THRESH_BINARY);
  cv::Mat kernel = cv::Mat::ones(5, 5, CV_8U);
  cv::morphologyEx(thresh, thresh, cv::MORPH_CLOSE, kernel);
  cv::dilate(thresh, thresh, kernel, cv::Point(-1, -1), 1);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(thresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat marked1 = aligned.clone(), marked2 = image2.clone();
  for (const auto& contour : contours) {
    if (cv::contourArea(contour) < 100) continue;
    cv::Rect box = cv::boundingRect(contour);
    if (box.width > 300 || box.height > 200) continue;
    for (cv::Mat* m : {&marked1, &marked2}) {
      cv::rectangle(*m, box.tl(), cv::Point(box.x + box.width, box.y + box.height), cv::Scalar(0, 0, 255), 2);
    }
  }
  cv::imwrite(require_platform_path(loc1), marked1);
  cv::imwrite(require_platform_path(loc2), marked2);
}

}  // namespace vexto::image
