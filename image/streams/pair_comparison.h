// Scoring two stored images by structural similarity, and boxing the
// regions in which two nearly identical images differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace vexto::image {

// Where to write the two marked pictures when the score of compare_pair is
// strictly between 0.8 and 1.0; none by default.
struct DifferencePictures {
  bool enabled = false;
  std::string first, second;
};

// Reads both images (colour) through the cached reader, brings the taller
// one (the second on equal heights) to the other's size and returns their
// mean SSIM. Prints the trace line first; a failure is printed as an error
// report and gives nullopt. Callable without the GIL.
std::optional<double> compare_pair(const std::string& image1_path, const std::string& image2_path,
                                   const DifferencePictures& pictures = {});

// ORB keypoints and descriptors of `image`, detected with OpenCV's default
// settings and no mask.
struct OrbFeatures {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};
OrbFeatures orb_features(const cv::Mat& image);

// `im1` warped into the frame of `im2` by a RANSAC homography of their
// cross-checked ORB matches. Fails in the warp, as the host does, when no homography is found.
cv::Mat align_images(const cv::Mat& im1, const cv::Mat& im2);

// Aligns BGR `image1` onto `image2` (resized to image1's size first when the
// shapes differ), boxes in red the differing regions that are neither tiny
// nor large, and writes both marked pictures to local paths.
void mark_differences(const cv::Mat& image1, const cv::Mat& image2, const std::string& loc1,
                      const std::string& loc2);

}  // namespace vexto::image
