// The pair verification task and its host function.
#include "image/directory/pair_verification.h"

#include <pybind11/pybind11.h>

#include <cstdio>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/json_writer.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/crop/crop_match.h"
#include "image/typecheck/host_calls.h"
#include "image/common/host_own_failures.h"

namespace py = pybind11;

namespace vexto::image {

// Searches the whole name, not just its start: "scan_img_32_1.png" counts, while "img_132_1.png"
// does not.
bool has_test_prefix(const std::string& name) {
  for (const char* prefix : {"img_32_", "img_36_", "img_141_", "img_151_"}) {
    if (name.find(prefix) != std::string::npos) return true;
  }
  return false;
}

std::string pair_failure_line(const std::string& image1, const std::string& image2, const std::string& error) {
  return "处理失败 " + image1 + " ↔ " + image2 + ": " + error;
}

// The stop flag is passed on to the crop match and not looked at here. The quality score, match
// count and average distance serve the debug line alone and have no influence on the verdict.
std::optional<PairVerdict> verify_pair(const PairInput& pair, const std::string& marker, bool debug, LineSink& sink,
                                       const std::atomic<bool>* stop) {
  const double started = wall_clock();
  try {
    // The clock is read directly around this call, so the printed seconds leave out the formatting
    // and printing below.
    CropMatchResult r = crop_match(pair.path1, pair.path2, CropMatchOptions{1024, false}, sink, stop);
    const double elapsed = wall_clock() - started;
    PairVerdict v{r.is_contained(), r.confidence()};
    if (debug && has_test_prefix(pair.image1)) {
      char numbers[160];
      // snprintf cuts off what does not fit instead of writing past the buffer. The closing
      // bracket in this format ends the one opened before "confidence=" in the line below.
      std::snprintf(numbers, sizeof numbers, " 质量=%.3f, 匹配数=%lld, 平均距离=%.1f)", pair.quality_score,
                    pair.match_count, pair.avg_distance);
      sink.print("    " + pair.image1 + " ↔ " + pair.image2 + " (confidence=" + float_repr(v.confidence) + numbers +
                 marker);
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
      sink.print(std::string("    验证包含关系结论：") + (v.contained ? "True" : "False") + " 时间:" + seconds + " 秒");
    }
    return v;
  } catch (const CropMatchStopped&) {
    throw;
  } catch (const std::exception& e) {
    sink.print(pair_failure_line(pair.image1, pair.image2, e.what()));
    return std::nullopt;
  }
}

// Every field is required, even the three numbers that only the debug line uses, so one missing
// key fails the whole pair. The result holds plain C++ values and can be used once the GIL is
// released.
PairInput pair_input_from_host(const py::handle& candidate) {
  PairInput p;
  p.image1 = to_utf8(py::str(candidate["image1"]));
  p.image2 = to_utf8(py::str(candidate["image2"]));
  p.path1 = platform_path(candidate["path1"]);
  p.path2 = platform_path(candidate["path2"]);
  p.quality_score = py::object(candidate["quality_score"]).cast<double>();
  p.match_count = py::object(candidate["match_count"]).cast<long long>();
  p.avg_distance = py::object(candidate["avg_distance"]).cast<double>();
  return p;
}

// The keys change meaning on the way: the candidate's "image1" becomes "image1_name", and "image1"
// now holds its "path1"; the second image goes the same way. Everything but the confidence is the
// candidate's own object, passed on without a conversion.
py::dict verified_pair_result(const py::handle& candidate, double confidence) {
  py::dict out;
  out["image1_name"] = candidate["image1"];
  out["image2_name"] = candidate["image2"];
  out["image1"] = candidate["path1"];
  out["image2"] = candidate["path2"];
  out["confidence"] = confidence;
  out["quality_score"] = candidate["quality_score"];
  out["match_count"] = candidate["match_count"];
  out["avg_distance"] = candidate["avg_distance"];
  return out;
}

std::string pair_marker(const py::handle& target_image, const std::string& image1, const std::string& image2) {
  // None, an empty string and other values that are false to the host mean that no target was
  // chosen.
  if (target_image.is_none() || !PyObject_IsTrue(target_image.ptr())) return "";
  const std::string target = to_utf8(py::str(target_image));
  return target == image1 || target == image2 ? " ← 目标" : "";
}

namespace {

// Used while a failure is being reported, where the candidate itself may be what is broken, so an
// unreadable field becomes "unknown" instead of raising again.
std::string field_text(const py::handle& result, const char* key) {
  try {
    return to_utf8(py::str(result[key]));
  } catch (...) {
    return "unknown";
  }
}

// Host objects are read before the GIL is released and the result is built after it is back. None
// stands both for a pair that is not contained and for one that failed; only the printed line
// tells them apart.
py::object process_single_pair(py::object result, py::object target_image, bool debug) {
  try {
    PairInput pair = pair_input_from_host(result);
    const std::string marker = pair_marker(target_image, pair.image1, pair.image2);
    std::optional<PairVerdict> v;
    {
      // Lives in its own block so that the GIL is held again before `v` is turned into host
      // objects, and also before the handler below runs when something throws.
      vexto::HostGilRelease release;
      LineSink sink;
      v = verify_pair(pair, marker, debug, sink);
    }
    if (!v || !v->contained) return py::none();
    return verified_pair_result(result, v->confidence);
  } catch (...) {
    rethrow_if_host_own();
    // The error text is taken first, because reading the fields for the line can raise errors of
    // its own.
    const std::string error = current_error_text();
    print_line(pair_failure_line(field_text(result, "image1"), field_text(result, "image2"), error));
    return py::none();
  }
}

void bind_pair_verification(py::module_& m) {
  m.def("process_single_pair", &process_single_pair, py::arg("result"), py::arg("target_image") = py::none(),
        py::arg("debug") = false);
}

const BindingRegistrar kPairVerification("vexto_image", 141, bind_pair_verification);

}  // namespace
}  // namespace vexto::image
