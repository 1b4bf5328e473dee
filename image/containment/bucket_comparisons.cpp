// Containment checks between images that share a bucket: across the
// indexes of two image sets, and within one index. Each unordered pair of
// paths is decided once, by the crop match, when the two areas lie within a
// factor of three.
#include <pybind11/pybind11.h>

#include <set>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/host_path.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/common/host_file_name.h"
#include "image/containment/containment_host.h"
#include "image/crop/crop_match_plan.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

using PairKey = std::pair<std::string, std::string>;

// Puts the smaller path first, so that (a, b) and (b, a) give the same key.
PairKey pair_key(const std::string& a, const std::string& b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }

// max / (min + 1e-06), with the host's arithmetic on the two areas.
double area_ratio(py::handle area1, py::handle area2) {
  py::module_ builtins = py::module_::import("builtins");
  // The small addend keeps a zero area from dividing by zero. Areas 400 and 100 give just under 4
  // in either order, since the larger one is on top.
  py::object ratio = builtins.attr("max")(area1, area2) / (builtins.attr("min")(area1, area2) + py::float_(1e-06));
  return ratio.cast<double>();
}

// A ContainmentResult: the first 13 keys, and `containment_type` when given.
py::dict containment_record(const std::string& image1, const std::string& image2, const CropMatchResult& r,
                            int direction, const char* containment_type) {
  const CropGeometry& g = r.details.geometry;
  py::dict d;
  d["image1"] = host_path_text(image1);
  d["image2"] = host_path_text(image2);
  d["image1_name"] = host_file_name(image1);
  d["image2_name"] = host_file_name(image2);
  d["is_contained"] = r.is_contained();
  d["confidence"] = r.confidence();
  // 1 when the pair was matched in walk order, 2 when it was turned round. In both cases image1 is
  // the path passed first to the crop match, as the big image.
  d["direction"] = direction;
  d["inliers"] = r.num_inliers;
  d["total_matches"] = r.details.total_matches;
  d["inlier_ratio"] = g.inlier_ratio;
  d["aspect_ratio"] = g.aspect_ratio;
  d["is_convex"] = g.is_convex;
  d["is_fully_inside"] = g.is_fully_inside;
  // A null type leaves the key out of the record altogether, rather than setting it to None.
  if (containment_type != nullptr) d["containment_type"] = containment_type;
  return d;
}

// The two tests are separate: a match can be confident and still not contained, which is the case
// where compare_cross_buckets tries the other direction.
bool accepted(const CropMatchResult& r, double min_confidence) {
  return r.is_contained() && r.confidence() >= min_confidence;
}


// Reports the error of one pair's guarded steps; anything but an ordinary
// host exception passes through.
void report_pair_error(int line) {
  try {
    // Needs an exception in flight, so call this from a catch block alone. Rethrowing it lets the
    // handlers below sort it by type; what they throw on ends the caller's loop as well.
    throw;
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    report_error(line, to_utf8(py::str(e.value())), false);
  } catch (...) {
    report_error(line, current_error_text(), false);
  }
}

// The crop matches of `calls`, computed ahead on threads.
void compute_ahead(CropMatchPlan& plan, const std::vector<CropMatchPlan::Call>& calls) {
  // The calls hold plain strings and no Python objects, so the work can run without the GIL and
  // other host threads can proceed.
  vexto::HostGilRelease release;
  plan.compute(calls);
}

// One call's result, its lines printed and its caches written in sequence.
CropMatchResult replay(CropMatchPlan& plan, const CropMatchPlan::Call& call) {
  vexto::HostGilRelease release;
  // Declared after the release, so it is destroyed before the GIL is retaken and must not rely on
  // holding it.
  LineSink sink;
  return plan.replay(call, sink);
}

}  // namespace

// The pairs are walked first (the walk itself touches only the indexes),
// their crop matches computed ahead, then replayed in the walk's order so
// that records, counts and every printed line come out as one by one.
py::list compare_cross_buckets(py::object buckets1, py::object buckets2, py::object min_confidence_arg,
                               py::object /*output_dir*/) {
  // Cast first, so that an argument that is not a number raises before anything is printed.
  const double min_confidence = min_confidence_arg.cast<double>();
  print_line("进行跨目录桶比较...");
  // A pair that passed the area test, copied out of the index as plain values for the later
  // passes.
  struct Step {
    CropMatchPlan::Call forward;
    double ratio;
    long checks;  // detailed checks counted up to this pair
  };
  std::vector<Step> steps;
  std::exception_ptr walk_error;  // a malformed index ends the call after the pairs before it
  std::set<PairKey> compared_pairs;
  long detailed_checks = 0;
  try {
    py::module_ builtins = py::module_::import("builtins");
    // Sorting the shared ids fixes the walk order, and with it the order of the records and
    // printed lines.
    py::object common = builtins.attr("sorted")(builtins.attr("set")(buckets1.attr("keys")()) &
                                                builtins.attr("set")(buckets2.attr("keys")()));
    print_line("共同桶数量: " + std::to_string(py::len(common)));
    for (py::handle id : common) {
      py::object list1 = buckets1[id], list2 = buckets2[id];
      if (!py::bool_(list1) || !py::bool_(list2)) continue;
      for (py::handle entry1 : list1) {
        for (py::handle entry2 : list2) {
          poll_host_signals();
          std::string path1 = platform_path(entry1["path"]);
          std::string path2 = platform_path(entry2["path"]);
          // The pair is marked as seen before its areas are tested, so one dropped for its areas
          // is not tried again in another shared bucket.
          if (!compared_pairs.insert(pair_key(path1, path2)).second) continue;
          // Counted ahead of the area test, so the printed figure includes pairs that test drops;
          // compare_in_multi_buckets counts after it.
          ++detailed_checks;
          const double ratio = area_ratio(entry1["area"], entry2["area"]);
          // With the larger area on top, the upper bound does the real work; the lower one catches
          // pairs whose areas are both close to zero, such as 0 and 0, which give 0.
          if (ratio < 0.3 || ratio > 3) continue;
          steps.push_back({{std::move(path1), std::move(path2)}, ratio, detailed_checks});
        }
      }
    }
  } catch (py::error_already_set&) {
    // Python errors are held back and the steps gathered so far still run. Other C++ exceptions
    // leave the function at once.
    walk_error = std::current_exception();
  }

  CropMatchPlan plan;
  std::vector<CropMatchPlan::Call> calls;
  for (const Step& s : steps) calls.push_back(s.forward);
  compute_ahead(plan, calls);
  calls.clear();
  // A second round computes the reverse direction for the pairs the replay will turn round. Its
  // condition must match the replay's: with a minimum of 0.6, a forward match of confidence 0.7
  // that is not contained is reversed at ratio 1.5 but not at 2.5. A null peek plans no reverse.
  for (const Step& s : steps) {
    const CropMatchResult* r = plan.peek(s.forward);
    if (r && r->ok() && !accepted(*r, min_confidence) && r->confidence() >= min_confidence && s.ratio <= 2) {
      calls.emplace_back(s.forward.second, s.forward.first);
    }
  }
  // Uses the same plan as the first round, because the replay asks that one object for both
  // directions.
  compute_ahead(plan, calls);

  py::list all_results;
  for (const Step& s : steps) {
    const auto& [path1, path2] = s.forward;
    poll_host_signals();
    // Names the first statement inside the try, two lines down, as the line for error reports.
    // Lines added or removed between the two change what is reported.
    const int guarded_line = __LINE__ + 2;
    try {
      CropMatchResult forward = replay(plan, s.forward);
      // A failed match ends this pair without a record and without a try in the other direction.
      if (!forward.ok()) continue;
      if (accepted(forward, min_confidence)) {
        all_results.append(containment_record(path1, path2, forward, 1, "dir1_contains_dir2"));
        // Progress is printed just when an accepted pair falls on a multiple of ten: one accepted
        // as check 20 prints a line, one accepted as check 23 does not.
        if (s.checks % 10 == 0) {
          print_line("  已进行 " + std::to_string(s.checks) + " 次检查，发现 " + std::to_string(py::len(all_results)) +
                     " 个包含关系");
        }
      } else if (forward.confidence() >= min_confidence && s.ratio <= 2) {
        // Reached when the match was confident but not contained, so the roles may be the other
        // way round. The areas must be within a factor of two for this second try.
        CropMatchResult reverse = replay(plan, {path2, path1});
        if (accepted(reverse, min_confidence)) {
          all_results.append(containment_record(path2, path1, reverse, 2, "dir2_contains_dir1"));
        }
      }
    } catch (...) {
      report_pair_error(guarded_line);
    }
  }
  // Raised after the earlier pairs have printed their lines; the statistics and the result list
  // are then not delivered.
  if (walk_error) std::rethrow_exception(walk_error);
  print_line("比较统计:");
  print_line("  进行详细验证: " + std::to_string(detailed_checks));
  print_line("  发现包含关系: " + std::to_string(py::len(all_results)));
  return all_results;
}

py::list compare_in_multi_buckets(py::object buckets, py::object min_confidence_arg, py::object /*output_dir*/) {
  const double min_confidence = min_confidence_arg.cast<double>();
  print_line("在多桶中进行比较（使用draw_crop_region_on_big_image_enhanced验证）...");
  // Like the step of the cross-index walk, but the areas have already settled which image is the
  // big one, so one direction is enough.
  struct Step {
    CropMatchPlan::Call call;  // (big, small)
    bool first_is_big;
    long checks;
    std::exception_ptr error;  // the area comparison failed: reported in the pair's turn
  };
  std::vector<Step> steps;
  std::exception_ptr walk_error;
  std::set<PairKey> compared_pairs;
  long total_comparisons = 0, skipped_comparisons = 0, detailed_checks = 0;
  try {
    // The walk follows the dict's own order here, not sorted ids.
    for (auto [id, items] : py::dict(buckets)) {
      const size_t n = py::len(items);
      if (n < 2) continue;
      for (size_t i = 0; i < n; ++i) {
        // Starting at i + 1 visits each pair of positions once and no item with itself: 4 members
        // give 6 pairs.
        for (size_t j = i + 1; j < n; ++j) {
          poll_host_signals();
          py::object item1 = items[py::int_(i)], item2 = items[py::int_(j)];
          std::string path1 = platform_path(item1["path"]);
          std::string path2 = platform_path(item2["path"]);
          // Two images that share three buckets are compared in the first and counted as skipped
          // in the other two.
          if (!compared_pairs.insert(pair_key(path1, path2)).second) {
            ++skipped_comparisons;
            continue;
          }
          ++total_comparisons;
          py::object area1 = item1["area"], area2 = item2["area"];
          const double ratio = area_ratio(area1, area2);
          if (ratio < 0.3 || ratio > 3) continue;
          ++detailed_checks;
          Step step{{}, true, detailed_checks, nullptr};
          try {
            // On equal areas the first item counts as the big one. If the comparison raises, the
            // flag keeps its initial true and the error is stored with the step.
            step.first_is_big = area1 >= area2;
          } catch (py::error_already_set&) {
            step.error = std::current_exception();
          }
          step.call = step.first_is_big ? CropMatchPlan::Call{path1, path2} : CropMatchPlan::Call{path2, path1};
          steps.push_back(std::move(step));
        }
      }
    }
  } catch (py::error_already_set&) {
    walk_error = std::current_exception();
  }

  CropMatchPlan plan;
  std::vector<CropMatchPlan::Call> calls;
  for (const Step& s : steps) {
    // A pair whose areas could not be compared has no known big image, so no match is computed for
    // it.
    if (!s.error) calls.push_back(s.call);
  }
  compute_ahead(plan, calls);

  py::list all_results;
  for (const Step& s : steps) {
    poll_host_signals();
    // The same two-line distance to the first guarded statement holds here as in the cross-index
    // replay.
    const int guarded_line = __LINE__ + 2;
    try {
      if (s.error) std::rethrow_exception(s.error);
      CropMatchResult r = replay(plan, s.call);
      // Refused pairs are dropped without a second try, unlike in compare_cross_buckets.
      if (!r.ok() || !accepted(r, min_confidence)) continue;
      all_results.append(containment_record(s.call.first, s.call.second, r, s.first_is_big ? 1 : 2, nullptr));
      if (s.checks % 10 == 0) {
        print_line("  已进行 " + std::to_string(s.checks) + " 次详细检查，发现 " + std::to_string(py::len(all_results)) +
                   " 个包含关系");
      }
    } catch (...) {
      report_pair_error(guarded_line);
    }
  }
  // As in the cross-index comparison, a walk error replaces the statistics and the return value.
  if (walk_error) std::rethrow_exception(walk_error);
  print_line("比较统计:");
  print_line("  总比较对数: " + std::to_string(total_comparisons));
  print_line("  跳过重复比较: " + std::to_string(skipped_comparisons));
  print_line("  进行详细验证: " + std::to_string(detailed_checks));
  print_line("  发现包含关系: " + std::to_string(py::len(all_results)));
  return all_results;
}

}  // namespace vexto::image
