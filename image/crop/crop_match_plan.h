// Crop matches of a known sequence of calls, computed ahead on threads and
// handed out in sequence: each call's lines are printed, and keypoint caches
// written, when the call is replayed, exactly as a one-by-one run of the
// same calls prints and writes them (a cache written by an earlier call
// makes later calls of that image silent; an image without a cache is
// prepared, and its loader's lines reported, again at every call, while the
// reader's lines of a failed read come at its first call only).
#pragma once

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image/crop/crop_match.h"

namespace vexto::image {

class CropMatchPlan {
 public:
  using Call = std::pair<std::string, std::string>;  // (path1, path2)

  explicit CropMatchPlan(CropMatchOptions options = {}) : options_(options) {}

  // Reads the images of `calls` not read before and computes the matches
  // not computed before, on up to `threads` threads (0: one per processor).
  // Prints and writes nothing. Call without the GIL.
  void compute(const std::vector<Call>& calls, unsigned threads = 0);

  // The computed result of a call, before it is replayed; nullptr when the
  // call fails before matching or throws. Does not print.
  const CropMatchResult* peek(const Call& call) const;

  // The crop match of `call` as the one-by-one run gives it at this point
  // of the sequence: prints its lines to `sink`, writes due caches, returns
  // its result or throws its error. A call not computed ahead runs now.
  CropMatchResult replay(const Call& call, LineSink& sink);

 private:
  struct Image {
    ImageSource source;
    bool cache_written = false;
    double seconds = 0;  // time spent reading and detecting
  };
  struct Match {
    LineSink lines{LineSink::Mode::kKeep};
    CropMatchResult result;
    std::exception_ptr error;
  };

  // The image's keypoints when it prepares without failing or throwing.
  const KeypointSet* ready(const Image& image) const;

  CropMatchOptions options_;
  std::map<std::string, Image> images_;
  std::map<Call, Match> matches_;
};

}  // namespace vexto::image
