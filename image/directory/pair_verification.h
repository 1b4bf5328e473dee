// The verification of one ranked image pair: whether one image is a crop
// of the other, by the crop match.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <optional>
#include <string>

#include "image/crop/line_sink.h"

namespace vexto::image {

struct PairInput {
  std::string image1, image2;  // file names, for the lines
  std::string path1, path2;
  double quality_score = 0;
  long long match_count = 0;
  double avg_distance = 0;
};

struct PairVerdict {
  bool contained = false;
  double confidence = 0;
};

// The crop match of the pair, with the debug lines for pairs whose set-1
// name holds a test prefix (`marker` ends the first one). nullopt when the
// crop match throws: the failure line is written instead. Lines go to
// `sink`. CropMatchStopped passes through. Needs no GIL.
std::optional<PairVerdict> verify_pair(const PairInput& pair, const std::string& marker, bool debug, LineSink& sink,
                                       const std::atomic<bool>* stop = nullptr);

// Whether a file name holds one of the diagnostic test prefixes.
bool has_test_prefix(const std::string& name);

// The fields of a host PairCandidate; raises as reading them raises.
PairInput pair_input_from_host(const pybind11::handle& candidate);

// The VerifiedPairResult of a contained candidate.
pybind11::dict verified_pair_result(const pybind11::handle& candidate, double confidence);

// " ← 目标" when `target_image` (a host value) is given, not empty, and
// names either image; else empty. GIL held.
std::string pair_marker(const pybind11::handle& target_image, const std::string& image1, const std::string& image2);

// The failure line of a pair task.
std::string pair_failure_line(const std::string& image1, const std::string& image2, const std::string& error);

}  // namespace vexto::image
