#include <gtest/gtest.h>

#include "image/crop/keypoint_cache.h"
#include "image/crop/npy_array.h"
#include "image/crop/zip_archive.h"

namespace vexto::image {
namespace {

TEST(NpyArray, HeaderAsNumPyWritesIt) {
  std::string file = write_npy(npy_plain("<f4", {2, 3}, std::string(24, '\0')));
  ASSERT_EQ((file.size() - 24) % 64, 0u);
  EXPECT_EQ(file.substr(10, 59), "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }");
  NpyArray back = read_npy(file);
  EXPECT_EQ(back.type, "<f4");
  EXPECT_EQ(back.shape, (std::vector<size_t>{2, 3}));
}

TEST(NpyArray, ObjectElementsAreRefused) {
  std::string header = "{'descr': '|O', 'fortran_order': False, 'shape': (1,), }";
  std::string file = std::string("\x93NUMPY\x01\x00", 8) + char(header.size() + 1) + '\0' + header + "\n";
  EXPECT_THROW(read_npy(file), NpyError);
}

TEST(NpyArray, FortranOrderComesBackInCOrder) {
  std::string header = "{'descr': '|u1', 'fortran_order': True, 'shape': (2, 3), }";
  std::string file = std::string("\x93NUMPY\x01\x00", 8) + char(header.size() + 1) + '\0' + header + "\n" +
                     std::string("\x01\x04\x02\x05\x03\x06", 6);
  EXPECT_EQ(read_npy(file).data, std::string("\x01\x02\x03\x04\x05\x06", 6));
}

TEST(KeypointCache, RoundTripKeepsEveryField) {
  std::vector<cv::KeyPoint> kp = {cv::KeyPoint(1.5f, 2.25f, 3.f, 45.f, 0.125f, -3, -1),
                                  cv::KeyPoint(7.f, 8.f, 9.f, -1.f, 1e-7f, 0x10203, 12)};
  std::string archive = encode_keypoint_cache(keypoint_records(kp), std::nullopt, 1234.0, std::nullopt, 1024);
  KeypointCache back = decode_keypoint_cache(archive);
  ASSERT_EQ(back.keypoints.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.keypoints[i].pt, kp[i].pt);
    EXPECT_EQ(back.keypoints[i].size, kp[i].size);
    EXPECT_EQ(back.keypoints[i].angle, kp[i].angle);
    EXPECT_EQ(back.keypoints[i].response, kp[i].response);
    EXPECT_EQ(back.keypoints[i].octave, kp[i].octave);
    EXPECT_EQ(back.keypoints[i].class_id, kp[i].class_id);
  }
  EXPECT_FALSE(back.descriptors.has_value());
  EXPECT_FALSE(back.img_size.has_value());
  EXPECT_EQ(back.area, 1234.0);
}

TEST(KeypointCache, DamagedArchivesThrow) {
  std::string archive = encode_keypoint_cache(keypoint_records({cv::KeyPoint(1, 2, 3)}), std::nullopt, 1, std::nullopt, 1);
  EXPECT_THROW(decode_keypoint_cache(""), ZipError);
  EXPECT_THROW(decode_keypoint_cache(archive.substr(0, archive.size() / 2)), ZipError);
  std::string flipped = archive;
  flipped[40] ^= 0x55;
  EXPECT_ANY_THROW(decode_keypoint_cache(flipped));
}

}  // namespace
}  // namespace vexto::image
