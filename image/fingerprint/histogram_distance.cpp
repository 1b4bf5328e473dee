#include "image/fingerprint/histogram_distance.h"

#include <opencv2/imgproc.hpp>

#include "image/common/host_file_name.h"
#include "image/fingerprint/image_reader.h"

namespace vexto::image {

namespace {

cv::Mat grey_histogram(const std::string& path) {
  SharedImage image = read_image(path, cv::IMREAD_GRAYSCALE);
  if (!image) throw HostValueError("image could not be read: ", path);
  const int channels[] = {0};
  const int size[] = {256};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(image.get(), 1, channels, cv::Mat(), hist, 1, size, ranges);
  return hist;
}

}  // namespace

double histogram_distance(const std::string& image1_path, const std::string& image2_path) {
  cv::Mat first = grey_histogram(image1_path);
  cv::Mat second = grey_histogram(image2_path);
  return cv::compareHist(first, second, cv::HISTCMP_BHATTACHARYYA);
}

}  // namespace vexto::image
