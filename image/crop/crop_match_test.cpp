// The crop match's C++ interface as other comparisons call it: lines kept
// for the caller, the stop flag, and a plan that replays calls in order.
#include "image/crop/crop_match.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

#include "image/crop/crop_match_plan.h"

namespace fs = std::filesystem;
namespace py = pybind11;

namespace vexto::image {
namespace {

// One interpreter and one pair of images serve the whole suite, so a cache written beside an image
// by one test is still there for the next.
class CropMatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interpreter_ = new py::scoped_interpreter();
    // Gives up the GIL that the new interpreter holds, since the crop match runs without it and
    // takes it where needed.
    release_ = new py::gil_scoped_release();
    dir_ = fs::temp_directory_path() / ("crop_match_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::Mat big;
    // Smoothing turns per-pixel noise into blobs that survive rescaling; the normalisation after
    // it restores the full 0 to 255 contrast.
    cv::GaussianBlur(noise, big, cv::Size(0, 0), 2.5);
    cv::normalize(big, big, 0, 255, cv::NORM_MINMAX);
    cv::Mat small;
    // The crop spans x 100 to 500 and y 80 to 380 of the big image, shrunk to 0.75 of its size
    // (400 to 300, 300 to 225).
    cv::resize(big(cv::Rect(100, 80, 400, 300)), small, cv::Size(300, 225), 0, 0, cv::INTER_AREA);
    cv::imwrite((dir_ / "big.png").string(), big);
    cv::imwrite((dir_ / "small.png").string(), small);
  }
  static void TearDownTestSuite() {
    fs::remove_all(dir_);
    // Deleting the release takes the GIL back, which shutting down the interpreter requires, so it
    // has to go first.
    delete release_;
    delete interpreter_;
  }
  static std::string path(const char* name) { return (dir_ / name).string(); }

  static py::scoped_interpreter* interpreter_;
  static py::gil_scoped_release* release_;
  static fs::path dir_;
};
py::scoped_interpreter* CropMatch::interpreter_ = nullptr;
py::gil_scoped_release* CropMatch::release_ = nullptr;
fs::path CropMatch::dir_;

TEST_F(CropMatch, StopFlagEndsTheMatchBetweenStages) {
  // Set before the call, so the first check, after the first image, already ends the match.
  std::atomic<bool> stop{true};
  LineSink sink(LineSink::Mode::kKeep);
  EXPECT_THROW(crop_match(path("big.png"), path("small.png"), {}, sink, &stop), CropMatchStopped);
  // The first image was prepared before the flag was seen: its cache stays.
  EXPECT_TRUE(fs::exists(path("big.png") + ".npz"));
  EXPECT_FALSE(fs::exists(path("small.png") + ".npz"));
}

TEST_F(CropMatch, FindsTheCropAndKeepsItsLines) {
  std::atomic<bool> stop{false};
  LineSink sink(LineSink::Mode::kKeep);
  // The small image comes first here, showing that the roles follow from size and not from
  // argument order.
  CropMatchResult r = crop_match(path("small.png"), path("big.png"), {}, sink, &stop);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.is_contained());
  EXPECT_NEAR(r.corners[0].x, 100, 3);
  // Corner 2 is the bottom right, expected at y = 80 + 300 = 380, give or take 3 pixels.
  EXPECT_NEAR(r.corners[2].y, 380, 3);
  EXPECT_EQ(r.details.big_size, (std::vector<long long>{480, 640}));
  EXPECT_FALSE(sink.empty());  // "CACHE SAVE" of the small image
}

TEST_F(CropMatch, PlanReplaysWhatItComputedAhead) {
  CropMatchPlan plan;
  const CropMatchPlan::Call call{path("big.png"), path("small.png")};
  const CropMatchPlan::Call unreadable{path("big.png"), path("missing.png")};
  plan.compute({call, unreadable}, 2);
  ASSERT_NE(plan.peek(call), nullptr);
  EXPECT_EQ(plan.peek(unreadable), nullptr);
  LineSink sink(LineSink::Mode::kKeep);
  EXPECT_TRUE(plan.replay(call, sink).is_contained());
  // An unreadable image is a foreseen failure, so replay returns its reason instead of throwing.
  EXPECT_EQ(plan.replay(unreadable, sink).error, "图像读取失败");
}

}  // namespace
}  // namespace vexto::image
