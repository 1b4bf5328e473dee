// Host functions over match records: de-duplication, merging and the
// quality and table-of-contents tests. They work on the caller's lists and
// dictionaries as the host would.
#include <algorithm>
#include <numeric>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/host_records.h"
#include "similarity/match_quality.h"
#include "similarity/matches.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

// Reorders the caller's list in place (stable) by `key` of each record.
template <typename Key>
void sort_in_place(py::list matches, Key key) {
  // Holds its own reference to every record. Writing the new order back overwrites list slots, and
  // a record whose last reference was its slot would otherwise be destroyed before it reached its
  // new place.
  std::vector<py::object> records;
  for (py::handle r : matches) records.push_back(py::reinterpret_borrow<py::object>(r));
  std::vector<int64_t> keys;
  // All keys are read before anything moves, so a record without the key raises and leaves the
  // caller's list as it was.
  for (const auto& r : records) {
    if ((keys.size() & 0x3FF) == 0) poll_host_signals();
    keys.push_back(key(r));
  }
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices by the stored keys, so no host code runs during the sort; records with equal
  // keys keep their order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  for (size_t i = 0; i < order.size(); ++i) matches[i] = records[order[i]];
}

py::list deduplicate_matches(py::list matches) {
  // The negated length puts the longest first. The caller's own list is reordered, although the
  // result is a new list.
  sort_in_place(matches, [](const py::object& r) { return -int_item(r, "length"); });
  std::vector<RawMatch> raw;
  for (py::handle r : matches) {
    if ((raw.size() & 0x3FF) == 0) poll_host_signals();
    int64_t pos1 = int_item(r, "pos1"), pos2 = int_item(r, "pos2"), length = int_item(r, "length");
    py::dict record = py::reinterpret_borrow<py::dict>(r);
    // Records may leave out their ends; then pos + length stands in, so pos1 10 with length 20
    // gives end1 30. Given ends are used as they are, since a passage's two sides can differ in
    // width by whitespace.
    int64_t end1 = record.contains("end1") ? int_item(r, "end1") : pos1 + length;
    int64_t end2 = record.contains("end2") ? int_item(r, "end2") : pos2 + length;
    raw.push_back({pos1, end1, pos2, end2, length});
  }
  py::list kept;
  // The indices refer to `matches` in its sorted order, which is the order `raw` was filled in, so
  // the list must not change between the two loops.
  for (size_t i : deduplicate(raw)) kept.append(matches[i]);
  return kept;
}

int64_t bound(py::handle record, const char* range, const char* end) {
  return record[py::str(range)][py::str(end)].cast<int64_t>();
}

py::list global_deduplicate_records(py::list matches) {
  std::vector<PositionKey> keys;
  for (py::handle r : matches) {
    if ((keys.size() & 0x3FF) == 0) poll_host_signals();  // a comparison may give millions of matches
    // The key holds the four offsets and no page numbers, so records with equal offsets count as
    // the same position even if their pages differ.
    keys.push_back({bound(r, "position_file1", "start"), bound(r, "position_file1", "end"),
                    bound(r, "position_file2", "start"), bound(r, "position_file2", "end")});
  }
  py::list kept;
  for (size_t i : first_of_each_position(keys)) {
    if ((kept.size() & 0x3FF) == 0) poll_host_signals();
    kept.append(matches[i]);
  }
  return kept;
}

py::object merge_nearby_matches_with_validation(py::list matches, py::handle text1, py::handle text2,
                                                int64_t gap_threshold, double min_similarity) {
  // Hands back the caller's list itself, not a copy.
  if (matches.empty()) return matches;
  // Texts and bounds are all copied into native form here, so that the merge can run without the
  // GIL.
  std::u32string a = to_u32(text1), b = to_u32(text2);
  std::vector<MergeItem> items;
  for (py::handle r : matches)
    items.push_back({int_item(r, "page_file1"), int_item(r, "page_file2"), bound(r, "position_file1", "start"),
                     bound(r, "position_file1", "end"), bound(r, "position_file2", "start"),
                     bound(r, "position_file2", "end")});
  std::vector<MergedRun> runs;
  {
    vexto::HostGilRelease release;
    runs = merge_nearby(items, a, b, gap_threshold, min_similarity);
  }
  py::list out;
  for (const MergedRun& run : runs) {
    // A shallow copy still shares its nested dictionaries with the caller's record. The position
    // entries below are therefore replaced by new dictionaries, not edited in place.
    py::object record = matches[run.first].attr("copy")();
    // A run that took in nothing keeps its record's fields as they were; an absorbed run keeps
    // just the fields not rewritten here, such as the pages, from its first record.
    if (run.absorbed) {
      std::u32string_view merged = slice(a, run.start1, run.end1);
      record["position_file1"] = host_range(run.start1, run.end1);
      record["position_file2"] = host_range(run.start2, run.end2);
      record["content"] = to_py(merged);
      record["content_preview"] = to_py(preview(merged));
      record["length"] = merged.size();
    }
    out.append(record);
  }
  return out;
}

double host_compact_similarity(py::handle left, py::handle right) {
  std::u32string a = to_u32(left), b = to_u32(right);
  vexto::HostGilRelease release;
  return compact_similarity(a, b);
}

py::object merge_adjacent_matches(py::list matches, py::handle text1, int64_t gap_threshold) {
  if (matches.empty()) return matches;
  // Sorted by pos1 so that each record need be compared only with the run just before it; this
  // reorders the caller's list.
  sort_in_place(matches, [](const py::object& r) { return int_item(r, "pos1"); });
  std::u32string text = to_u32(text1);
  py::list merged;
  const size_t count = matches.size();
  // Each turn handles one run, the records from i up to but not including j.
  for (size_t i = 0; i < count;) {
    poll_host_signals();
    py::object current = matches[i];
    const int64_t start = int_item(current, "pos1");
    int64_t end1 = start + int_item(current, "length");
    int64_t end2 = int_item(current, "pos2") + int_item(current, "length");
    size_t j = i + 1;
    for (; j < count; ++j) {
      py::object next = matches[j];
      int64_t next_pos1 = int_item(next, "pos1"), next_pos2 = int_item(next, "pos2");
      int64_t next_length = int_item(next, "length");
      int64_t gap1 = next_pos1 - end1, gap2 = next_pos2 - end2;
      // Gaps are measured from the last absorbed record, and both must lie between 0 and the
      // threshold. The first record that overlaps or lies too far off ends the run, even if a
      // later one would fit.
      if (gap1 < 0 || gap1 > gap_threshold || gap2 < 0 || gap2 > gap_threshold) break;
      end1 = next_pos1 + next_length;
      // Written into the run's first record itself, so the caller's dictionary changes too. With
      // threshold 10, a record at 0 of length 20 followed by one at 25 of length 10 has gap 5, and
      // becomes length 35 with the text of [0, 35), gap included.
      current["text"] = to_py(slice(text, start, end1));
      current["length"] = end1 - start;
      end2 = next_pos2 + next_length;
    }
    merged.append(current);
    // j is at least i + 1, so the loop moves on even when nothing was absorbed.
    i = j;
  }
  return merged;
}

bool host_is_quality_match(py::handle content, int64_t min_real_length) {
  std::u32string text = to_u32(content);
  vexto::HostGilRelease release;
  return is_quality_match(text, min_real_length);
}

bool host_is_likely_table_of_contents(py::handle text, int64_t min_dots) {
  // The temporary string lives until the call returns, which keeps the view passed to it valid.
  return is_likely_table_of_contents(to_u32(text), min_dots);
}

void bind_matches(py::module_& m) {
  py::options options;
  // Holds while `options` is in scope, so the definitions below show their own text without
  // generated signatures.
  options.disable_function_signatures();
  m.def("deduplicate_matches", &deduplicate_matches, "matches"_a,
         "去重：按长度降序，移除同一对位置范围重叠的匹配。");
  m.def("global_deduplicate", &global_deduplicate_records, "matches"_a, "全局去重：移除位置完全相同的匹配");
  m.def("merge_nearby_matches_with_validation", &merge_nearby_matches_with_validation, "matches"_a, "text1"_a,
         "text2"_a, "gap_threshold"_a = 30, "min_similarity"_a = 0.9,
         "合并同页、同序、间隔较小且合并后相似度足够的匹配。");
  m.def("compact_similarity", &host_compact_similarity, "left"_a, "right"_a,
         "计算去空白后的序列相似度，用于合并候选校验。");
  m.def("merge_adjacent_matches", &merge_adjacent_matches, "matches"_a, "text1"_a, "gap_threshold"_a = 10,
         "合并相邻或近似相邻的匹配（间隙≤gap_threshold字符）");
  // The defaults 5 and 4 repeat those declared in match_quality.h; change them together, or host
  // and native callers will get different answers.
  m.def("is_quality_match", &host_is_quality_match, "content"_a, "min_real_length"_a = 5);
  m.def("is_likely_table_of_contents", &host_is_likely_table_of_contents, "text"_a, "min_dots"_a = 4);
}

const BindingRegistrar kMatches("vexto_similarity", 20, bind_matches);

}  // namespace
}  // namespace vexto::similarity
