// The two one-to-one comparisons of two image sets by bucketed region
// matches: by match count, and by the quality score of the matches.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/module_bindings.h"
#include "image/buckets/bucket_match.h"
#include "image/buckets/host_buckets.h"
#include "image/buckets/host_records.h"
#include "image/buckets/region_extraction.h"
#include "image/common/host_numbers.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// What both comparisons share up to the grouped matches.
struct GroupedMatches {
  // Mappings from image name to a record with at least num_regions and path; both are handed back
  // to the host with the result.
  py::object stats1, stats2;
  // The four vectors below are parallel: one index is one image pair in all of them, so they must
  // grow together.
  std::vector<py::tuple> keys;               // (image1, image2), first occurrence order
  std::vector<py::list> details;             // RegionMatchDetail lists, by key
  // Pairing compares these texts, not the Python objects, so two names with equal text count as
  // one image.
  std::vector<std::string> names1, names2;   // text of the keys' names
};

// Steps shared by both: extraction of both sets, the indexes, the matches
// and their grouping per image pair. False when a set gave no region (the
// error line is printed).
bool extract_and_group(py::object dir1, py::object dir2, py::object bits, py::object max_distance,
                       py::object max_workers, bool print_indexes, GroupedMatches& g) {
  // Both sets are extracted before either is checked, so the stats are filled in even when the
  // result is false. The Chinese lines are part of the visible output, and their order follows the
  // steps.
  print_line("\n步骤1: 提取图像区域...");
  py::tuple first = extract_regions_to_end(dir1, py::int_(20), max_workers);
  py::tuple second = extract_regions_to_end(dir2, py::int_(20), max_workers);
  py::object regions1 = first[0], regions2 = second[0];
  g.stats1 = first[1];
  g.stats2 = second[1];
  if (py::len(regions1) == 0 || py::len(regions2) == 0) {
    print_line("错误: 未能提取到有效区域");
    return false;
  }
  // The flag picks the wording of this line and also whether both indexes are printed in full,
  // which only the comparison by count asks for.
  print_line(print_indexes ? "\n步骤2: 创建分索引..." : "\n步骤2: 创建分桶索引...");
  py::object buckets1 = create_buckets(regions1, bits, py::none());
  if (print_indexes) print_line(py::str(buckets1).cast<std::string>());
  py::object buckets2 = create_buckets(regions2, bits, py::none());
  if (print_indexes) print_line(py::str(buckets2).cast<std::string>());
  print_line("\n步骤3: 查找匹配区域...");
  py::list matches = find_bucket_matches(buckets1, buckets2, max_distance, py::int_(50), false);
  print_line("    找到 " + std::to_string(py::len(matches)) + " 对区域匹配");
  // A Python dict, so pairs are grouped by the host's own equality and hash of the names. It
  // stores indexes rather than lists, which keeps the vectors in order of first occurrence.
  py::dict position;  // pair key -> index into keys
  for (py::handle m : matches) {
    py::tuple match = py::reinterpret_borrow<py::tuple>(m);
    // Items 0 and 2 of a match are the image names of set 1 and set 2.
    py::tuple key = py::make_tuple(match[0], match[2]);
    size_t at;
    if (position.contains(key)) {
      at = position[key].cast<size_t>();
    } else {
      // Taken before the pushes below, so it is the index the new pair is about to get. If the
      // matches name (a, x), (b, x), (a, x), the indexes are 0, 1 and 0 again.
      at = g.keys.size();
      position[key] = at;
      g.keys.push_back(key);
      g.details.emplace_back();
      g.names1.push_back(py::str(match[0]).cast<std::string>());
      g.names2.push_back(py::str(match[2]).cast<std::string>());
    }
    // The match must unpack into seven values. Each group therefore holds at least one detail, and
    // its length is the match count of the pair.
    g.details[at].append(region_match_detail(unpack_values(match, 7)));
  }
  return true;
}

// Has the same three-part shape as a full result, so the host can unpack it either way. New
// objects are made on each call, so changing one result does not affect another.
py::tuple empty_result() { return py::make_tuple(py::list(), py::dict(), py::dict()); }

// The fallback covers an image absent from the stats, not a record lacking the field; that lookup
// still raises.
py::object stats_value(const py::object& stats, py::handle name, const char* field, py::object fallback) {
  if (!stats.contains(name)) return fallback;
  return py::object(stats[name])[field];
}

// The entries of the set-1 images without partner, in stats1 key order;
// `scored` adds the quality fields of the scored comparison.
void append_unpaired(py::list& result, const py::object& stats1, const std::vector<std::string>& used, bool scored) {
  // Walks set 1 only, so images of set 2 without a partner get no entry. Names are compared as
  // text, just as in the pairing that filled the used list. That list is searched linearly, so the
  // cost grows with images times accepted pairs.
  for (py::handle name : stats1) {
    const std::string text = py::str(name).cast<std::string>();
    if (std::find(used.begin(), used.end(), text) != used.end()) continue;
    py::object entry1 = stats1[name];
    py::dict e;
    e["image1"] = name;
    e["image2"] = py::none();
    e["match_count"] = 0;
    e["matches"] = py::list();
    // A distance of 0 would mean a perfect match, so an entry with no matches carries 999 instead.
    if (scored) {
      e["quality_score"] = 0;
      e["avg_distance"] = 999;
    }
    e["regions1"] = entry1["num_regions"];
    e["regions2"] = 0;
    e["path1"] = entry1["path"];
    e["path2"] = py::none();
    result.append(e);
  }
}

py::tuple compare_directories_with_bucketing(py::object dir1_images, py::object dir2_images, py::object bits,
                                             py::object max_hamming_distance, py::object max_workers,
                                             py::object /*save_results*/) {
  GroupedMatches g;
  if (!extract_and_group(dir1_images, dir2_images, bits, max_hamming_distance, max_workers, true, g)) {
    return empty_result();
  }
  std::vector<size_t> order(g.keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Most matches first, and the stable sort leaves equal counts in order of first occurrence:
  // counts 3, 7, 7 give the order 1, 2, 0. The greedy pairing depends on this, since an earlier
  // candidate takes its names away from later ones.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return py::len(g.details[a]) > py::len(g.details[b]); });
  // Filled by the pairing and read by append_unpaired, which must therefore run after the loop.
  std::vector<std::string> used1;
  py::list result;
  for (size_t c : pair_one_to_one(order, g.names1, g.names2, used1)) {
    py::object image1 = g.keys[c][0], image2 = g.keys[c][1];
    // An image missing from the first stats raises here, whereas one missing from the second falls
    // back to 0 regions and no path below.
    py::object entry1 = g.stats1[image1];
    py::dict e;
    e["image1"] = image1;
    e["image2"] = image2;
    e["match_count"] = py::len(g.details[c]);
    // The entry shares the grouped list itself; nothing is copied.
    e["matches"] = g.details[c];
    e["regions1"] = entry1["num_regions"];
    e["regions2"] = stats_value(g.stats2, image2, "num_regions", py::int_(0));
    e["path1"] = entry1["path"];
    e["path2"] = stats_value(g.stats2, image2, "path", py::none());
    result.append(e);
  }
  append_unpaired(result, g.stats1, used1, false);
  return py::make_tuple(result, g.stats1, g.stats2);
}

py::tuple compare_directories_with_bucketing_improved(py::object dir1_images, py::object dir2_images, py::object bits,
                                                      py::object max_hamming_distance, py::object min_matches,
                                                      py::object min_quality, py::object max_workers,
                                                      py::object /*save_results*/) {
  GroupedMatches g;
  if (!extract_and_group(dir1_images, dir2_images, bits, max_hamming_distance, max_workers, false, g)) {
    return empty_result();
  }
  // These five vectors are parallel as well, but they hold only the pairs that pass both
  // thresholds. Their indexes no longer match those of the grouped data once a pair is dropped.
  std::vector<py::dict> scored;
  std::vector<std::string> names1, names2;
  std::vector<double> scores;
  std::vector<size_t> counts;
  for (size_t i = 0; i < g.keys.size(); ++i) {
    // Both thresholds are inclusive: with min_matches = 3, a pair with 3 matches stays. Filtering
    // comes before pairing, so a rejected pair cannot use up an image that a better pair needs.
    if (host::test(py::int_(py::len(g.details[i])), min_matches, Py_LT)) continue;
    py::object image1 = g.keys[i][0], image2 = g.keys[i][1];
    // The tuple holds the score, the match count and the average distance, in that order.
    py::tuple q = calculate_match_quality(g.details[i], g.stats1, g.stats2, image1, image2);
    if (host::test(q[0], min_quality, Py_LT)) continue;
    py::dict e;
    e["image1"] = image1;
    e["image2"] = image2;
    e["match_count"] = q[1];
    e["matches"] = g.details[i];
    e["quality_score"] = q[0];
    e["avg_distance"] = q[2];
    // Unlike the comparison by count, this one has no fallback for set 2: an image without stats
    // raises.
    e["regions1"] = py::object(g.stats1[image1])["num_regions"];
    e["regions2"] = py::object(g.stats2[image2])["num_regions"];
    e["path1"] = py::object(g.stats1[image1])["path"];
    e["path2"] = py::object(g.stats2[image2])["path"];
    scored.push_back(e);
    names1.push_back(g.names1[i]);
    names2.push_back(g.names2[i]);
    // Ranking works on native numbers, while the entry keeps the host objects as they were
    // returned.
    scores.push_back(q[0].cast<double>());
    counts.push_back(q[1].cast<size_t>());
  }
  std::vector<std::string> used1;
  py::list result;
  for (size_t c : pair_one_to_one(rank_by_quality(scores, counts), names1, names2, used1)) result.append(scored[c]);
  // This also picks up images whose every pair fell below a threshold or lost its partner to a
  // higher-ranked pair.
  append_unpaired(result, g.stats1, used1, true);
  size_t matched = 0;
  for (py::handle entry : result) {
    // The appended entries carry a count of 0, which is how they are told apart here.
    if (host::test(entry["match_count"], py::int_(0), Py_GT)) {
      ++matched;
    } else {
      print_line("\n✗ " + py::str(entry["image1"]).cast<std::string>() + " (" +
                 py::str(entry["regions1"]).cast<std::string>() + "区域) → 无匹配");
    }
  }
  // Counts the images of set 1 only. The division below is in floating point, so 1 of 3 prints as
  // 33.3%.
  const size_t total = py::len(g.stats1);
  char percent[64];
  std::snprintf(percent, sizeof percent, "%.1f", static_cast<double>(matched) / static_cast<double>(total) * 100);
  print_line("\n统计: " + std::to_string(matched) + "/" + std::to_string(total) + " 图像找到匹配 (" + percent + "%)");
  return py::make_tuple(result, g.stats1, g.stats2);
}

void bind_directory_bucketing(py::module_& m) {
  using py::arg;
  // Keeps generated signatures out of the docstrings, for as long as this object lives.
  py::options options;
  options.disable_function_signatures();
  // Argument names and defaults are the keyword interface of the host; they bind by position, so
  // their order must follow the C++ parameters.
  m.def("compare_directories_with_bucketing", &compare_directories_with_bucketing,
        py::doc("使用分桶策略对比两个目录（双向匹配）"), arg("dir1_images"), arg("dir2_images"), arg("bits") = 8,
        arg("max_hamming_distance") = 10, arg("max_workers") = 4, arg("save_results") = true);
  m.def("compare_directories_with_bucketing_improved", &compare_directories_with_bucketing_improved,
        py::doc("改进版：使用质量分数进行双向匹配"), arg("dir1_images"), arg("dir2_images"), arg("bits") = 8,
        arg("max_hamming_distance") = 8, arg("min_matches") = 3, arg("min_quality") = 0.3, arg("max_workers") = 4,
        arg("save_results") = true);
}

// Runs ahead of the registrar at 1000000, which then wraps both functions so that conversion
// failures are reported in the host's words.
const BindingRegistrar kDirectoryBucketing("vexto_image", 132, bind_directory_bucketing);

}  // namespace
}  // namespace vexto::image
