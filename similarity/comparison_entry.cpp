// find_similar_sentences3: the host's entry into the text comparison, from
// the document locations to the printed result, the match-list file and the
// returned (similarity, number of matches).
#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/console.h"
#include "core/digest.h"
#include "core/host_gil.h"
#include "core/host_number.h"
#include "core/host_signals.h"
#include "core/json_writer.h"
#include "core/long_line.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "similarity/comparisons.h"
#include "similarity/document_input.h"
#include "similarity/host_records.h"
#include "similarity/match_quality.h"
#include "similarity/text_bindings.h"
#include "similarity/text_cleaning.h"
#include "similarity/timing_summary.h"
#include "similarity/whitelist.h"
#include "storage/storage.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

// Uses localtime_r, which fills the caller's own struct, so threads do not share a buffer. The
// format yields 19 characters for a four-digit year, well inside the 32.
std::string local_time_text(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Turns a share into a percentage of two decimals: 0.5 becomes "50.00%".
std::string percent(double share) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%%", share * 100);
  return text;
}

// None and the empty string count as no text; any other object counts as text, even one that is
// not a string.
bool has_text(py::handle value) { return !value.is_none() && !(py::isinstance<py::str>(value) && py::len(value) == 0); }

// Goes through Python's str(), so None becomes "None" and numbers are spelled as Python spells
// them.
std::string host_text(py::handle value) { return py::str(value).cast<std::string>(); }

std::u32string lined(std::u32string text) {
  text.insert(text.begin(), U'\n');
  return text;
}

// (seed count, length, SHA-256 of the UTF-8 text): the canonical order.
struct OrderKey {
  int64_t seeds;
  int64_t length;
  std::string digest;
  // Compares member by member in the order declared: the seed count decides first, the length only
  // on equal counts, the digest only when both are equal.
  auto operator<=>(const OrderKey&) const = default;
};

// The length and the digest are taken from the text without its leading line feed.
OrderKey order_key(const TextPair& pair, int k) {
  std::u32string_view text = pair.text(k);
  return {pair.seeds().count(k), static_cast<int64_t>(text.size()), sha256_hex(u32_to_utf8(text))};
}

// Drops the matches for which `keep` is false, leaves the others in their order and returns how
// many were dropped.
template <typename Keep>
size_t keep_if(std::vector<Match>& matches, Keep keep) {
  size_t before = matches.size();
  std::erase_if(matches, [&](const Match& m) { return !keep(m); });
  return before - matches.size();
}

// The file-2 range of the piece [from, to) of a match's file-1 passage: the
// piece's non-whitespace characters counted from the match's start in file
// 1 and found at the same count in file 2, where the passage agrees.
std::pair<int64_t, int64_t> file2_range(const TextPair& pair, const Match& m, int64_t from, int64_t to) {
  const std::vector<int32_t>& map2 = pair.compact_offsets(1);
  // Both bases are positions in the whitespace-free texts, the only scale on which the two
  // passages line up, since their spacing may differ.
  const int64_t base1 = pair.compact_index_at(0, static_cast<int32_t>(m.start1));
  const int64_t base2 = pair.compact_index_at(1, static_cast<int32_t>(m.start2));
  auto count1 = [&](int64_t offset) { return pair.compact_index_at(0, static_cast<int32_t>(m.start1 + offset)) - base1; };
  // The upper bound is raised to at least start2 because std::clamp requires that its bounds are
  // not reversed.
  auto clamp = [&](int64_t offset) { return std::clamp(offset, m.start2, std::max(m.start2, m.end2)); };
  // A piece that begins or ends with the match keeps the match's own bound on that side; only an
  // inner cut has to be mapped.
  int64_t start = m.start2, end = m.end2;
  if (from > 0) {
    int64_t at = base2 + count1(from);
    // Example: with base2 at 200 and 30 non-whitespace characters before the piece in file 1, the
    // piece starts at map2[230]. An index past the end of the map falls back to the match's end.
    start = clamp(at < static_cast<int64_t>(map2.size()) ? map2[at] : m.end2);
  }
  if (to < m.length) {
    // count1(to) counts the non-whitespace characters before `to`, so one less is the index of the
    // piece's last character. Adding 1 to that character's offset gives the exclusive end, which
    // leaves out any whitespace after it.
    int64_t last = base2 + count1(to) - 1;
    end = clamp(last >= 0 && last < static_cast<int64_t>(map2.size()) ? map2[last] + 1 : m.end2);
  }
  // Both bounds are worked out separately, so the end is raised to the start if it would fall
  // before it.
  return {start, std::max(start, end)};
}

// The pieces of every match that the whitelist leaves, as matches of their
// own in the order of the matches (matches are cut in parallel).
std::vector<Match> cut_whitelisted(const TextPair& pair, const std::vector<Match>& matches,
                                   const WhitelistIndex& whitelist, int64_t lcs_length) {
  // Each task writes only to the slot of its own match, so no lock is needed, and joining the
  // slots by index afterwards gives the same order whichever task finishes first.
  std::vector<std::vector<Match>> pieces(matches.size());
  parallel_for(matches.size(), [&](size_t i) {
    const Match& m = matches[i];
    std::u32string_view content = pair.text(0).substr(m.start1, m.length);
    for (const Segment& s : whitelist_segments(content, &whitelist, whitelist.seed_length())) {
      // What is left between two whitelisted passages can be very short; a piece below the seed
      // length is no match of its own.
      if (s.end - s.start < lcs_length) continue;
      auto [start2, end2] = file2_range(pair, m, s.start, s.end);
      // Segment bounds count from the start of the match's content, so start1 is added to get text
      // offsets. Pages and type are inherited from the whole match.
      pieces[i].push_back({m.page1, m.page2, m.start1 + s.start, m.start1 + s.end, start2, end2, s.end - s.start, m.type});
    }
  });
  std::vector<Match> out;
  for (auto& list : pieces) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// A result of many matches takes seconds to write: the host's signals are
// checked between its elements.
std::string dumps_checking_signals(const Json& value, int indent) {
  return json_dumps(value, {.ensure_ascii = false, .indent = indent, .each_element = &poll_host_signals});
}

// The JSON text of an array of `count` elements at nesting `depth`, laid out
// as the writer lays out arrays (`indent` < 0: one line), each element made
// by `element(i)` only when it is written: a result of millions of matches
// never holds their records at once, only the text they become.
template <typename Element>
void append_array(std::string& out, size_t count, int indent, int depth, Element element) {
  if (count == 0) {
    out += "[]";
    return;
  }
  // The line break and indentation in front of every element: with indent 2 and depth 1 it is a
  // line feed and four spaces.
  const std::string pad = indent < 0 ? std::string() : "\n" + std::string(static_cast<size_t>(indent) * (depth + 1), ' ');
  out += '[';
  for (size_t i = 0; i < count; ++i) {
    poll_host_signals();
    // When indented, the comma carries no space because a line break follows it at once.
    if (i > 0) out += indent < 0 ? ", " : ",";
    out += pad;
    // The element's own line breaks take the array's indentation (a string
    // holds none: control characters are escaped).
    const std::string text = json_dumps(element(i), {.ensure_ascii = false, .indent = indent});
    if (indent < 0) {
      out += text;
      continue;
    }
    size_t from = 0;
    // Copies the element line by line and puts `pad` in place of each line feed. At indent 2 and
    // depth 1, a member the element indents by two spaces ends up at six.
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
      out.append(text, from, at - from);
      out += pad;
    }
    out.append(text, from, std::string::npos);
  }
  // The closing bracket stands one level further out than the elements: two spaces at indent 2 and
  // depth 1, none at depth 0.
  if (indent >= 0) out += "\n" + std::string(static_cast<size_t>(indent) * depth, ' ');
  out += ']';
}

Json range_json(int64_t start, int64_t end) { return Json{{"start", start}, {"end", end}}; }

// A MatchRecord; `swapped` when file 1 of the comparison is the caller's
// second document: pages and positions go back to the caller's order, the
// content stays the compared file 1's.
Json match_json(const Match& m, std::u32string_view text1, bool swapped) {
  std::u32string_view content = text1.substr(m.start1, m.length);
  Json record;
  // Example: a match on page 3 of the compared file 1 and page 5 of file 2 is written, when
  // swapped, as page_file1 5 and page_file2 3.
  record["page_file1"] = swapped ? m.page2 : m.page1;
  record["page_file2"] = swapped ? m.page1 : m.page2;
  record["length"] = m.length;
  record["position_file1"] = swapped ? range_json(m.start2, m.end2) : range_json(m.start1, m.end1);
  record["position_file2"] = swapped ? range_json(m.start1, m.end1) : range_json(m.start2, m.end2);
  record["content_preview"] = u32_to_utf8(preview(content));
  record["content"] = u32_to_utf8(content);
  record["match_type"] = match_type_name(m.type);
  return record;
}

// Rebuilds a match record under the field names of the match-list file. Both content fields hold
// the passage of the compared file 1, so file 2's own spacing does not show in them, and the
// similarity is the constant 1.0. Positions and pages are already in the caller's order, because
// match_json has turned them.
Json match_file_entry(const Json& m) {
  return Json{{"similarity", 1.0},           {"curPage", m["page_file1"]},          {"file1Content", m["content"]},
              {"file1Page", m["page_file1"]}, {"file2Content", m["content"]},        {"file2Page", m["page_file2"]},
              {"file1Position", m["position_file1"]}, {"file2Position", m["position_file2"]},
              {"matchType", m["match_type"]}};
}

// The match-list file's text: one line, or indented by 2 for the local
// fall-back.
std::string match_file_text(const std::vector<Match>& matches, std::u32string_view text1, bool swapped, int indent) {
  std::string out;
  append_array(out, matches.size(), indent, 0,
               [&](size_t i) { return match_file_entry(match_json(matches[i], text1, swapped)); });
  return out;
}

// Tries the storage layer first and falls back to a plain local file if building or storing the
// text throws. Creating the folder comes before the try, so a failure there reaches the caller and
// does not lead to the fall-back.
void write_match_file(py::handle output_file, const std::vector<Match>& matches, std::u32string_view text1,
                      bool swapped) {
  py::module_ os = import_carried("myos");
  py::object folder = os.attr("path").attr("dirname")(output_file);
  // A bare file name has an empty folder part, for which the current directory stands in.
  os.attr("makedirs")(has_text(folder) ? folder : py::str("."), "exist_ok"_a = true);
  const std::string path = to_utf8(output_file);
  try {
    std::string text = match_file_text(matches, text1, swapped, -1);
    // Only the write runs without the GIL. The release ends when the try block is left, also by an
    // exception, so the handler holds the GIL again before it calls Python.
    vexto::HostGilRelease release;
    storage::write_file(path, text);
  } catch (const std::exception& e) {
    // The local copy below still serves the caller, but the failed store
    // must not go unnoticed.
    // In object-store mode the folder exists only in the store.
    print_line("警告: 通过存储写入匹配结果文件失败，改为写入本地文件 " + path + ": " + e.what());
    py::module_ local_os = py::module_::import("os");
    py::object local_folder = local_os.attr("path").attr("dirname")(output_file);
    // Python's makedirs raises an error on an empty path, so a bare file name skips this step.
    if (has_text(local_folder)) local_os.attr("makedirs")(local_folder, "exist_ok"_a = true);
    py::object file = py::module_::import("io").attr("open")(output_file, "w", "encoding"_a = "utf-8");
    try {
      file.attr("write")(utf8_to_py(match_file_text(matches, text1, swapped, 2)));
    } catch (...) {
      // The file is closed before the error travels on; otherwise it would stay open until Python
      // collects the object.
      file.attr("close")();
      throw;
    }
    file.attr("close")();
  }
  print_line("write to output file success!");
}

// The report's view of the native result.
class JsonNode {
 public:
  // Keeps a pointer and no copy, so the Json value must outlive the node and every node reached
  // from it through at().
  explicit JsonNode(const Json& value) : value_(&value) {}
  JsonNode at(const char* key) const { return JsonNode(value_->at(key)); }
  // A missing key reads as "0", the same answer HostNode gets from the dictionary's get(key, 0).
  std::string get_or_zero(const char* key) const { return value_->contains(key) ? at(key).text() : "0"; }
  double number() const { return value_->get<double>(); }
  // Spells values as Python's str() would, so that the report looks alike for a native result and
  // for a host dictionary: None, True and False are written out, and floats go through float_repr.
  std::string text() const {
    if (value_->is_string()) return value_->get<std::string>();
    if (value_->is_number_float()) return float_repr(value_->get<double>());
    if (value_->is_null()) return "None";
    if (value_->is_boolean()) return value_->get<bool>() ? "True" : "False";
    return value_->dump();
  }
  std::vector<std::pair<std::string, std::string>> stages() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, seconds] : value_->items()) out.emplace_back(name, JsonNode(seconds).text());
    return out;
  }

 private:
  const Json* value_;
};

// The report's view of a host dictionary.
class HostNode {
 public:
  // Offers the same members as JsonNode, so print_timing_summary can take either one. Unlike
  // JsonNode it holds a reference of its own to the value.
  explicit HostNode(py::object value) : value_(std::move(value)) {}
  HostNode at(const char* key) const { return HostNode(value_[py::str(key)]); }
  std::string get_or_zero(const char* key) const { return host_text(value_.attr("get")(key, 0)); }
  double number() const { return py::float_(value_).cast<double>(); }
  std::string text() const { return host_text(value_); }
  std::vector<std::pair<std::string, std::string>> stages() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (py::handle item : value_.attr("items")()) {
      // The mask is true at 0, 1024, 2048 and so on, which keeps the cost of polling small.
      if ((out.size() & 0x3FF) == 0) poll_host_signals();  // a dictionary of millions of stages
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      out.emplace_back(host_text(pair[0]), host_text(pair[1]));
    }
    return out;
  }

 private:
  py::object value_;
};

Json stages_json(const StageTimes& times) {
  Json stages = Json::object();
  for (const auto& stage : times.stages()) {
    // A stage that did not run keeps the integer 0, which sets it apart from one that ran and took
    // almost no time.
    if (stage.integer_zero)
      stages[stage.name] = 0;
    else
      stages[stage.name] = python_round(stage.seconds, 4);
  }
  return stages;
}

// Counts the matches that are left after all filters, one pass for each type; a type without
// matches is reported as 0.
Json statistics_json(const std::vector<Match>& matches, int64_t pages_processed) {
  Json statistics;
  statistics["pages_processed"] = pages_processed;
  // An empty list has no average; the integer 0 is reported and the division by zero avoided.
  if (matches.empty()) {
    statistics["average_match_length"] = 0;
  } else {
    int64_t total = 0;
    for (const Match& m : matches) total += m.length;
    // Example: lengths 11, 12 and 12 add up to 35 and give 11.67.
    statistics["average_match_length"] = python_round(static_cast<double>(total) / matches.size(), 2);
  }
  const char* const types[][2] = {{"full_page_matches", "full_page"},   {"partial_page_matches", "partial_page"},
                                  {"seed_based_matches", "seed_based"}, {"semantic_matches", "semantic"},
                                  {"table_semantic_matches", "table_semantic"},
                                  {"llm_semantic_matches", "llm_semantic"}};
  // Named pair members, not a structured binding: clang 14 cannot capture one.
  for (const auto& pair : types) {
    const std::string_view type = pair[1];
    statistics[pair[0]] = std::count_if(matches.begin(), matches.end(),
                                        [&](const Match& m) { return match_type_name(m.type) == type; });
  }
  return statistics;
}

// Reads and cleans both documents, puts them in a canonical order, compares them, filters the
// matches and writes them out in the caller's order. The GIL is released for the two long native
// blocks; Python objects such as paths and the whitelist text are handled between them. Inside,
// "file 1" means the first text of the canonical order, which may be the caller's second document;
// `swapped` remembers which.
py::tuple find_similar_sentences3(py::object file1_path, py::object file2_path, py::object whitelist_path,
                                  py::object output_file, py::object lcs_length_arg, py::object lcs2_length_arg) {
  print_line("file1_path=" + py::repr(file1_path).cast<std::string>() +
                 ": file2_path=" + py::repr(file2_path).cast<std::string>(),
             true);
  py::module_ os = import_carried("myos");
  os.attr("download")(file1_path);
  os.attr("download")(file2_path);
  if (has_text(whitelist_path)) os.attr("download")(whitelist_path);
  const int64_t lcs_length = host_normalize_lcs_length(lcs_length_arg, py::str("lcs_length"), true).cast<int64_t>();
  const int64_t lcs2_length = host_normalize_lcs_length(lcs2_length_arg, py::str("lcs2_length"), true).cast<int64_t>();
  print_line("lcs_length=" + std::to_string(lcs_length), true);

  const auto total_start = std::chrono::system_clock::now();
  const std::string start_text = local_time_text(total_start);
  StageTimes times;
  // A braced list is evaluated from left to right, so file 1 is read before file 2.
  std::u32string texts[2] = {to_u32(read_file_or_url(file1_path)), to_u32(read_file_or_url(file2_path))};
  times.record("file_reading");

  std::unique_ptr<TextPair> pair;
  bool swapped = false;
  {
    vexto::HostGilRelease release;
    times.restart();
    for (auto& text : texts) text = strip_image_and_table_markup(std::move(text));
    times.record("html_cleaning");
    texts[0] = clean_document(std::move(texts[0]), true, print_cleaning_seconds);
    times.record("text_cleaning1");
    texts[1] = clean_document(std::move(texts[1]), true, print_cleaning_seconds);
    times.record("text_cleaning2");

    // The texts are moved into the pair, which owns them from here on; `texts` must not be read
    // again.
    pair = std::make_unique<TextPair>(lined(std::move(texts[0])), lined(std::move(texts[1])), lcs_length);
    OrderKey keys[2] = {order_key(*pair, 0), order_key(*pair, 1)};
    // The smaller key goes first, so the same two documents are compared the same way round
    // whichever order the caller gave. With 1200 seeds in the first text and 900 in the second,
    // they are swapped; on equal keys they stay.
    swapped = keys[1] < keys[0];
    if (swapped) {
      pair->swap_texts();
      // The keys follow the texts so that the line printed below describes the new order.
      std::swap(keys[0], keys[1]);
    }
    print_line(std::string(swapped ? "已交换文件顺序以保证稳定性：" : "保持原始文件顺序：") +
               "file1种子数=" + std::to_string(keys[0].seeds) + ", file2种子数=" + std::to_string(keys[1].seeds) +
               ", file1哈希=" + keys[0].digest.substr(0, 8) + ", file2哈希=" + keys[1].digest.substr(0, 8));
    times.record("file_ordering");
  }
  // Keeps the paths in step with the swapped texts until they are turned back after the filters.
  if (swapped) std::swap(file1_path, file2_path);

  times.restart();
  // Loading returns a Python object, so it happens between the two blocks, while the GIL is held.
  // The index takes a native copy of the text.
  py::object whitelist_text = load_whitelist(whitelist_path);
  times.record("whitelist_loading");
  // Stays null when there is no whitelist text; the filter step below tests just this pointer.
  std::unique_ptr<WhitelistIndex> whitelist;
  if (has_text(whitelist_text)) {
    // The whitelist index works with its own seed length, lcs2_length, while the shortest piece
    // kept after a cut is still set by lcs_length.
    whitelist = std::make_unique<WhitelistIndex>(to_u32(whitelist_text), static_cast<int32_t>(lcs2_length));
    print_line("已加载白名单，主算法种子长度: " + std::to_string(lcs_length) +
               "，白名单过滤最小剔除长度: " + std::to_string(lcs2_length));
  }

  Comparison comparison;
  Assessment assessment;
  std::string algorithm;
  {
    vexto::HostGilRelease release;
    times.restart();
    assessment = assess_similarity(*pair);
    times.record("similarity_assessment");
    print_line("相似度: " + percent(assessment.similarity) + ", 行数: " + std::to_string(assessment.lines));
    // Both conditions must hold: a similarity of 0.62 with 1500 lines takes the page comparison,
    // but with exactly 1000 lines the seed comparison. The lines are those of the compared file 1,
    // after the ordering.
    if (assessment.similarity >= 0.5 && assessment.lines > 1000) {
      algorithm = "page_based_high_similarity";
      print_line("使用基于页面的高效算法（高相似度文档）");
      // Restarted so that the time spent printing does not count towards the comparison's first
      // stage.
      times.restart();
      comparison = compare_same_pages(*pair, times);
    } else {
      algorithm = "original_seed_based";
      print_line("使用原始种子算法（相似度" + percent(assessment.similarity) + " " +
                 (assessment.similarity < 0.5 ? "<" : ">=") + " 50%阈值）");
      times.restart();
      comparison = compare_seed_and_extend(*pair, times);
    }

    std::vector<Match>& matches = comparison.matches;
    // A view into the pair's text. It stays valid for the filters and the output because the texts
    // are not swapped again after this point.
    std::u32string_view text1 = pair->text(0);
    auto content = [&](const Match& m) { return text1.substr(m.start1, m.length); };
    if (whitelist) {
      times.restart();
      size_t before = matches.size();
      // The pieces replace the matches, so one match may become several or vanish altogether, and
      // the count printed below can be higher than before.
      matches = cut_whitelisted(*pair, matches, *whitelist, lcs_length);
      times.record("whitelist_filtering");
      print_line("白名单过滤完成：原始匹配 " + std::to_string(before) + " 项 → 过滤后 " +
                 std::to_string(matches.size()) + " 项");
    } else {
      // Recorded all the same, so that the stage appears in the timing of every result.
      times.record_not_run("whitelist_filtering");
    }
    times.record_not_run("semantic_matching");
    times.restart();
    // The filters read every match's whole text: a long result takes a while,
    // so Ctrl-C is looked for once a time slice between matches.
    size_t removed = keep_if(matches, [&](const Match& m) {
      poll_host_signals();
      return !is_likely_table_of_contents(content(m));
    });
    times.record("toc_filtering");
    if (removed > 0)
      print_line("目录项过滤完成：过滤掉 " + std::to_string(removed) + " 项可能的目录内容 → 剩余 " +
                 std::to_string(matches.size()) + " 项");
    times.restart();
    times.record("bbox_extraction");
    // The bound is inclusive: with a length of 11, a match of 11 characters stays and one of 10
    // goes. Whitespace inside the passage counts.
    removed = keep_if(matches, [&](const Match& m) { return m.length >= lcs_length; });
    if (removed > 0)
      print_line("最终长度过滤：剔除 " + std::to_string(removed) + " 个短于 " + std::to_string(lcs_length) +
                 " 字符的匹配");
    times.record("final_length_filtering");
    removed = keep_if(matches, [&](const Match& m) {
      poll_host_signals();
      return is_quality_match(content(m));
    });
    if (removed > 0)
      print_line("质量过滤：剔除 " + std::to_string(removed) + " 个低质量匹配（如NoneNone、markdown标记等）");
    times.record("quality_filtering");
    // Only the message is printed here. The matches stay in the compared order, and match_json
    // turns pages and positions round as each record is made.
    if (swapped) print_line("恢复原始文件顺序（交换匹配结果中的 file1/file2）");
  }
  // From here on the paths are the caller's again, and `swapped` still tells how the matches are
  // to be read.
  if (swapped) std::swap(file1_path, file2_path);

  // Result phase. The records are made as their text is written; the
  // result holds the native matches only.
  const std::vector<Match>& matches = comparison.matches;
  const std::u32string_view text1 = pair->text(0);
  const bool no_seeds = assessment.similarity_is_int;
  // Rounded once, so the JSON result and the returned tuple carry the same number.
  const double similarity = python_round(assessment.similarity, 4);
  Json timing;
  timing["total_start_time"] = start_text;
  timing["stages"] = stages_json(times);
  timing["algorithm_used"] = algorithm;
  Json result;
  result["file1"] = host_text(file1_path);
  result["file2"] = host_text(file2_path);
  result["total_matches"] = matches.size();
  result["similarity"] = no_seeds ? Json(0) : Json(similarity);
  result["line_count"] = assessment.lines;
  result["algorithm_used"] = algorithm;
  // Holds the key's place ahead of the matches; the real content follows once the end time is
  // known.
  result["timing"] = Json::object();
  // Left empty on purpose: the text of the matches is spliced in at this list when the result is
  // printed.
  result["matches"] = Json::array();
  // Comes before the end time is taken, so the total elapsed time includes writing the file but
  // not printing the result.
  if (has_text(output_file)) write_match_file(output_file, matches, text1, swapped);
  const auto end = std::chrono::system_clock::now();
  timing["total_elapsed_time"] = python_round(std::chrono::duration<double>(end - total_start).count(), 4);
  timing["total_end_time"] = local_time_text(end);
  result["timing"] = std::move(timing);
  result["statistics"] = statistics_json(matches, comparison.pages_processed);

  print_timing_summary(JsonNode(result));
  print_line("\n完整JSON结果（共" + std::to_string(matches.size()) + "个匹配）:");
  {
    // The matches go in place of the empty list: the last key, "statistics",
    // holds numbers only, so the last empty "matches" list is the result's.
    std::string head = dumps_checking_signals(result, 2);
    // A line feed inside a string is escaped in JSON, so this pattern with its real line break
    // cannot occur within a file name or other value.
    const std::string empty = "\n  \"matches\": []";
    // Points at the opening bracket of the empty list: the pattern has 16 characters, so `at` lies
    // 14 past its start.
    const size_t at = head.rfind(empty) + empty.size() - 2;
    std::string text = head.substr(0, at);
    // Depth 1, because the list is a member of the result object; its elements are thus indented
    // by four spaces and its closing bracket by two.
    append_array(text, matches.size(), 2, 1, [&](size_t i) { return match_json(matches[i], text1, swapped); });
    // Skips the two brackets of the empty list and appends the rest of the result.
    text.append(head, at + 2, std::string::npos);
    // Swapping with an empty string gives the memory back before the long print; clear() may keep
    // it allocated.
    std::string().swap(head);
    print_long_line(std::move(text), true);
  }
  // Same rule as in the JSON: the integer 0 when the share had no seeds under it, otherwise a
  // float.
  py::object summary_similarity = no_seeds ? py::object(py::int_(0)) : py::object(py::float_(similarity));
  return py::make_tuple(summary_similarity, matches.size());
}

void bind_entry(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "find_similar_sentences3",
      [](py::object file1_path, py::object file2_path, py::object whitelist_path, py::object output_file,
         py::object lcs_length, py::object lcs2_length, py::object, py::object, py::object, py::object, py::object,
         py::object, py::object, py::object, py::object, py::object, py::object, py::object, py::object, py::object,
         py::object, py::object, py::object, py::object) {
        // Only the first six arguments are passed on. The unnamed ones are accepted by position or
        // keyword and do not influence the result.
        return find_similar_sentences3(file1_path, file2_path, whitelist_path, output_file, lcs_length, lcs2_length);
      },
      "file1_path"_a, "file2_path"_a, "whitelist_path"_a = py::none(), "output_file"_a = py::none(),
      "lcs_length"_a = 11, "lcs2_length"_a = 50, "chat_id"_a = "", "enable_semantic"_a = false,
      "semantic_backend"_a = "local", "semantic_threshold"_a = 0.72, "semantic_min_length"_a = 40,
      "llm_api_url"_a = py::none(), "llm_api_key"_a = py::none(), "llm_model"_a = py::none(), "llm_timeout"_a = 60,
      "llm_max_tokens"_a = 512, "llm_temperature"_a = 0.7, "llm_top_p"_a = 0.8, "llm_page_threshold"_a = 0.35,
      "llm_top_k_per_page"_a = 3, "llm_min_score"_a = 0.75, "llm_min_text_length"_a = 20,
      "max_llm_page_pairs"_a = 20, "llm_client"_a = py::none());
  // Lets the host print the report of a result dictionary it holds, through the same function that
  // serves the native result.
  m.def(
      "print_timing_summary", [](py::object result_json) { print_timing_summary(HostNode(result_json)); },
      "result_json"_a);
}

const BindingRegistrar kEntry("vexto_similarity", 40, bind_entry);

}  // namespace
}  // namespace vexto::similarity
