// The directory comparison stream: candidate images of two documents,
// their region index and ranked image pairs, and the verified pairs, as one
// lazy sequence of progress texts ending with the result list.
#include <pybind11/pybind11.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_number.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/json_writer.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/buckets/bucket_match.h"
#include "image/buckets/host_buckets.h"
#include "image/buckets/host_records.h"
#include "image/buckets/region_extraction.h"
#include "image/common/host_numbers.h"
#include "image/directory/pair_verification.h"
#include "image/directory/verification_pool.h"
#include "image/fingerprint/host_errors.h"
#include "image/typecheck/camera_check.h"
#include "image/typecheck/check_file.h"
#include "image/typecheck/host_calls.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

constexpr unsigned kVerificationThreads = 4;
// The check measures an image on several threads itself; a few images at
// a time keep the processors busy.
unsigned type_check_threads() { return std::min(8u, available_processors()); }

// The image-type check of one candidate, computed ahead of its turn; its
// side file is written, and its failure raised, at its turn.
struct TypeCheckAhead {
  std::optional<CameraCheck> check;
  std::exception_ptr error;
};

// A check whose comparison was stopped (an interrupt) is not run.
TypeCheckAhead run_type_check(const std::string& path, const std::atomic<bool>& stopped) {
  TypeCheckAhead out;
  if (stopped) return out;
  StopFlagScope stop_with_comparison(&stopped);  // a check under way ends at its next poll
  try {
    out.check = camera_check_v6(read_check_image(path, path));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// "(base + 0.05 × done / total) × 100", rounded as the host rounds to two
// decimals and written as its repr, then "%".
py::str percent_item(double base, size_t done, size_t total) {
  const double value = (base + 0.05 * static_cast<double>(done) / static_cast<double>(total)) * 100;
  return py::str(float_repr(python_round(value, 2)) + "%");
}

// The crop box of a page-crop file name found in `path`, as (width, height).
std::optional<std::pair<long long, long long>> crop_size(const std::string& path) {
  static const Regex kPageCrop(std::string_view(R"(img_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)\.(jpg|png)$)"));
  const std::u32string text = utf8_to_u32(path);
  std::optional<Regex::Match> m = kPageCrop.search(text);
  if (!m) return std::nullopt;
  long long v[6] = {};
  for (int g = 2; g <= 5; ++g) {
    for (char32_t c : m->group(text, g)) v[g] = std::min(v[g] * 10 + decimal_digit_value(c), 1LL << 60);
  }
  return std::make_pair(v[4] - v[2], v[5] - v[3]);
}

std::string replace_double_slashes(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
    out += path[i];
  }
  return out;
}

// (folder, [], file name) of a platform path, as the POSIX dirname and
// basename split it, in the host's text.
py::tuple candidate_item(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string head = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string tail = slash == std::string::npos ? path : path.substr(slash + 1);
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return py::make_tuple(host_path_text(head), py::list(), host_path_text(tail));
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// Whether an error of the image-type check means only that this image
// cannot be read.
bool is_unreadable_image(py::error_already_set& e) {
  if (e.matches(PyExc_OSError)) return true;
  if (!e.matches(PyExc_ValueError)) return false;
  return to_utf8(py::str(e.value())).rfind("无法读取: ", 0) == 0;
}

struct Arguments {
  py::object dir1, dir2, target_image, bits, max_hamming_distance, min_matches, max_regions, max_workers;
  bool debug = false;
};

class DirectoryComparison : public LazySequence {
 public:
  explicit DirectoryComparison(Arguments args) : args_(std::move(args)) {}
  ~DirectoryComparison() override { release(); }

  std::optional<py::object> next() override {
    try {
      return step();
    } catch (...) {
      stage_ = Stage::kDone;
      release(false);
      throw;
    }
  }

  void close() override {
    stage_ = Stage::kDone;
    release();
  }

 private:
  enum class Stage { kStart, kFilter, kExtract, kRank, kVerify, kDone };

  double now() { return clock_().cast<double>(); }

  // Whether more than `seconds` passed on the stream clock; a passed check
  // resets the clock.
  bool clock_passed(double seconds) {
    if (now() - start_time_ <= seconds) return false;
    start_time_ = now();
    return true;
  }

  std::optional<py::object> step() {
    switch (stage_) {
      case Stage::kStart:
        return start();
      case Stage::kFilter:
        return filter();
      case Stage::kExtract:
        return extract();
      case Stage::kRank:
        return rank();
      case Stage::kVerify:
        return verify();
      case Stage::kDone:
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<py::object> start() {
    py::module_ module = py::module_::import("vexto_image");
    clock_ = module.attr("_comparison_clock");
    limit_ = module.attr("_pair_time_limit");
    start_time_ = now();
    for (int set = 0; set < 2; ++set) collect(set == 0 ? args_.dir1 : args_.dir2, valid_[set]);
    stage_ = Stage::kFilter;
    return py::str("70%");
  }

  static void collect(const py::object& inventory, std::vector<std::string>& out) {
    for (py::handle item : inventory) {
      std::vector<py::object> v = unpack_values(item, 3);
      const py::object& name = v[2];
      if (!name.attr("startswith")("img_").cast<bool>()) continue;
      py::object full = v[0] + py::str("/") + name;
      // Names as the platform's bytes (core/host_path.h): any name os.listdir
      // gives, UTF-8 or not, comes back to the same file.
      const std::string text = platform_path(name);
      if (text.find(".png") == std::string::npos && text.find(".jpg") == std::string::npos) continue;
      const std::string last = text.size() >= 3 ? text.substr(text.size() - 3) : text;
      if (last != "png" && last != "jpg") continue;
      const std::string path = platform_path(full);
      if (occurrences(path, ".ex/") >= 2) continue;
      out.push_back(replace_double_slashes(path));
    }
  }

  // Submits the type check of every size-passing candidate, in order.
  void start_type_checks() {
    type_pool_ = std::make_unique<ThreadPool>(type_check_threads());
    for (int set = 0; set < 2; ++set) {
      for (const std::string& r : valid_[set]) {
        std::optional<std::pair<long long, long long>> size = crop_size(r);
        if (!size || size->first < 250 || size->second < 150) {
          ahead_[set].emplace_back();
          continue;
        }
        ahead_[set].push_back(type_pool_->submit([r, stopped = type_checks_stopped_] {
          return run_type_check(r, *stopped);
        }));
      }
    }
  }

  // The type key of the current candidate, writing its side file as the
  // check does; raises as the check raises.
  std::string type_check(size_t pos) {
    TypeCheckAhead ahead;
    {
      vexto::HostGilRelease release;
      wait_checking_host_signals(ahead_[set_][pos]);
      ahead = ahead_[set_][pos].get();
    }
    if (ahead.error) {
      try {
        std::rethrow_exception(ahead.error);
      } catch (const storage::StorageError& e) {
        raise_storage_error(e);
      }
    }
    if (ahead.check->from_chain) {
      vexto::HostGilRelease release;
      save_check_file(valid_[set_][pos] + ".check", ahead.check->verdict);
    }
    return ahead.check->verdict.result_type;
  }

  std::optional<py::object> filter() {
    if (!type_pool_) start_type_checks();
    for (; set_ < 2; ++set_, pos_ = 0) {
      const std::vector<std::string>& files = valid_[set_];
      for (; pos_ < files.size(); ++pos_) {
        const std::string& r = files[pos_];
        poll_host_signals();
        if (!resume_) {
          std::optional<std::pair<long long, long long>> size = crop_size(r);
          if (!size || size->first < 250 || size->second < 150) continue;
          if (clock_passed(1)) {
            resume_ = true;
            return percent_item(set_ == 0 ? 0.7 : 0.75, pos_, files.size());
          }
        }
        resume_ = false;
        std::string type;
        const int check_line = __LINE__ + 2;
        try {
          type = type_check(pos_);
        } catch (py::error_already_set& e) {
          if (!is_unreadable_image(e)) throw;
          // One unreadable candidate is dropped; the comparison goes on.
          report_error(check_line, to_utf8(py::str(e.value())));
          continue;
        } catch (py::value_error& e) {
          if (std::string(e.what()).rfind("无法读取: ", 0) != 0) throw;
          report_error(check_line, e.what());
          continue;
        }
        if (type == "electronic_doc") continue;
        if (set_ == 0 || args_.debug) print_line(std::to_string(pos_) + " + " + r);
        candidates_[set_].append(candidate_item(r));
      }
    }
    stop_type_checks();
    print_line("目录1: " + std::to_string(py::len(candidates_[0])) + " 张图片");
    print_line("目录2: " + std::to_string(py::len(candidates_[1])) + " 张图片");
    stage_ = Stage::kExtract;
    set_ = 0;
    return py::str("80%");
  }

  std::optional<py::object> extract() {
    if (!extraction_) {
      if (set_ == 0) print_line("\n步骤1: 提取图像区域...");
      extraction_ = std::make_unique<RegionExtraction>(candidates_[set_], RegionSelection::kLargest,
                                                       args_.max_regions, args_.max_workers);
      processed_ = 0;
    }
    for (;;) {
      std::optional<RegionExtraction::Image> image = extraction_->next_image();
      if (!image) break;
      regions_[set_].attr("extend")(image->records);
      stats_[set_].attr("update")(image->stats);
      ++processed_;
      if (clock_passed(3)) return percent_item(set_ == 0 ? 0.8 : 0.85, processed_, extraction_->total());
    }
    print_extraction_summary(regions_[set_], stats_[set_]);
    extraction_.reset();
    if (set_++ == 0) return py::str("85%");
    stage_ = Stage::kRank;
    return py::str("90%");
  }

  void print_bucket_diagnostic(const char* label, const py::object& buckets) {
    for (auto kv : py::reinterpret_borrow<py::dict>(buckets)) {
      for (py::handle record : kv.second) {
        const std::string name = to_utf8(py::str(record[py::int_(0)]));
        if (!has_test_prefix(name)) continue;
        print_line(std::string(label) + " " + to_utf8(py::str(kv.first)) + " " + name + " " +
                   to_utf8(py::str(record[py::int_(2)])));
      }
    }
  }

  std::optional<py::object> rank() {
    print_line("\n步骤2: 创建分桶索引...");
    py::int_ cap(100);
    py::object buckets1 = create_buckets(regions_[0], args_.bits, cap);
    if (args_.debug) {
      print_bucket_diagnostic("buckets1", buckets1);
      print_line("");
    }
    py::object buckets2 = create_buckets(regions_[1], args_.bits, cap);
    if (args_.debug) print_bucket_diagnostic("buckets2", buckets2);
    print_line("\n步骤3: 查找匹配区域...");
    py::list matches = find_bucket_matches(buckets1, buckets2, args_.max_hamming_distance, py::int_(10000), true);
    print_line("    找到 " + std::to_string(py::len(matches)) + " 对区域匹配");

    py::dict groups;  // (name1, name2) -> details, in first-match order
    for (py::handle m : matches) {
      std::vector<py::object> f = unpack_values(m, 10);
      if (args_.debug) {
        const std::string n1 = to_utf8(py::str(f[0])), n2 = to_utf8(py::str(f[2]));
        if (has_test_prefix(n1) || has_test_prefix(n2)) {
          print_line("可能找到 " + n1 + " " + n2 + " " + to_utf8(py::str(f[7])) + " " +
                     to_utf8(py::str(f[8])));
        }
      }
      py::tuple key = py::make_tuple(f[0], f[2]);
      if (!groups.contains(key)) groups[key] = py::list();
      py::list(groups[key]).append(region_match_detail(f));
    }

    std::vector<py::dict> scored;
    std::vector<double> scores;
    std::vector<size_t> counts;
    for (auto kv : groups) {
      if (host::test(py::int_(py::len(kv.second)), args_.min_matches, Py_LT)) continue;
      py::object name1 = kv.first[py::int_(0)], name2 = kv.first[py::int_(1)];
      py::tuple q = calculate_match_quality(kv.second, stats_[0], stats_[1], name1, name2);
      py::dict c;
      c["image1"] = name1;
      c["image2"] = name2;
      c["path1"] = py::object(stats_[0][name1])["path"];
      c["path2"] = py::object(stats_[1][name2])["path"];
      c["match_count"] = q[1];
      c["quality_score"] = q[0];
      c["avg_distance"] = q[2];
      scored.push_back(c);
      scores.push_back(q[0].cast<double>());
      counts.push_back(q[1].cast<size_t>());
    }
    for (size_t i : rank_by_quality(scores, counts)) ranked_.push_back(scored[i]);
    if (args_.debug) {
      print_line("");
      for (const py::dict& c : ranked_) {
        if (has_test_prefix(to_utf8(py::str(c["image1"]))) ||
            has_test_prefix(to_utf8(py::str(c["image2"])))) {
          print_line("可能配对 " + to_utf8(py::str(py::handle(c))));
        }
      }
    }
    stage_ = Stage::kVerify;
    return py::str("95%");
  }

  void start_verification() {
    print_line("\n步骤4: 并发验证 " + std::to_string(ranked_.size()) + " 对图像 (使用 " +
               std::to_string(kVerificationThreads) + " 个进程)...");
    std::vector<PairInput> pairs;
    std::vector<std::string> markers;
    for (const py::dict& c : ranked_) {
      PairInput p = pair_input_from_host(c);
      markers.push_back(pair_marker(args_.target_image, p.image1, p.image2));
      pairs.push_back(std::move(p));
    }
    pool_ = std::make_unique<VerificationPool>(std::move(pairs), std::move(markers), args_.debug,
                                               kVerificationThreads, limit_.cast<double>());
    processed_ = 0;
  }

  std::optional<py::object> verify() {
    if (!ranked_.empty()) {
      if (!pool_) start_verification();
      for (;;) {
        std::optional<VerificationPool::Outcome> outcome;
        {
          vexto::HostGilRelease release;
          outcome = pool_->next();
        }
        if (!outcome) break;
        const py::dict& c = ranked_[outcome->pair];
        if (outcome->overrun) {
          print_line("处理失败 " + to_utf8(py::str(c["image1"])) + ": 验证超时（超过 " +
                     to_utf8(py::str(limit_)) + " 秒）");
        } else {
          outcome->lines.replay();
          if (outcome->verdict && outcome->verdict->contained) {
            verified_.append(verified_pair_result(c, outcome->verdict->confidence));
          }
        }
        ++processed_;
        if (clock_passed(3)) return percent_item(0.95, processed_, ranked_.size());
      }
      pool_.reset();
    }
    if (args_.debug) print_line("END");
    stage_ = Stage::kDone;
    set_completion_value(verified_);
    return verified_;
  }

  // The checks run ahead take the GIL for a moment: wait for them without it.
  void stop_type_checks() {
    if (!type_pool_) return;
    vexto::HostGilRelease release;
    type_pool_.reset();
  }

  // `wait`: the verifications under way end first (the stream closes);
  // otherwise (an interrupt or a failure) they are stopped and left to end
  // apart.
  void release(bool wait = true) {
    // The checks still queued are not needed any more and those under way
    // end at their next poll. They own what they use, so the stream leaves
    // them to end apart: a step of a large picture's check can last
    // seconds.
    *type_checks_stopped_ = true;
    if (type_pool_) std::thread([pool = std::move(type_pool_)]() mutable { pool.reset(); }).detach();
    // Waits for the running extraction and verifications; pairs already past
    // their limit are left to stop by themselves.
    extraction_.reset();
    if (pool_ && wait) {
      if (vexto::holds_gil()) {
        vexto::HostGilRelease release;
        pool_->drain();
      } else {
        pool_->drain();
      }
    }
    pool_.reset();
  }

  Arguments args_;
  Stage stage_ = Stage::kStart;
  py::object clock_, limit_;
  double start_time_ = 0;
  std::vector<std::string> valid_[2];
  py::list candidates_[2];
  int set_ = 0;
  size_t pos_ = 0;
  bool resume_ = false;
  std::unique_ptr<ThreadPool> type_pool_;
  std::shared_ptr<std::atomic<bool>> type_checks_stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::future<TypeCheckAhead>> ahead_[2];
  std::unique_ptr<RegionExtraction> extraction_;
  size_t processed_ = 0;
  py::list regions_[2];
  py::dict stats_[2];
  std::vector<py::dict> ranked_;
  std::unique_ptr<VerificationPool> pool_;
  py::list verified_;
};

py::object compare_directories_with_debug(py::object dir1_images, py::object dir2_images, py::object target_image,
                                          py::object bits, py::object max_hamming_distance, py::object min_matches,
                                          py::object max_regions_per_image, py::object max_workers, bool debug) {
  Arguments a{dir1_images, dir2_images, target_image, bits, max_hamming_distance, min_matches,
              max_regions_per_image, max_workers, debug};
  return make_lazy_sequence(std::make_unique<DirectoryComparison>(std::move(a)));
}

void bind_directory_comparison(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  m.def("compare_directories_with_debug", &compare_directories_with_debug, py::doc("\n    带调试功能的目录对比\n    "),
        arg("dir1_images"), arg("dir2_images"), arg("target_image") = py::none(), arg("bits") = 10,
        arg("max_hamming_distance") = 8, arg("min_matches") = 2, arg("max_regions_per_image") = 20,
        arg("max_workers") = 4, arg("debug") = false);
  // Private seams: the stream clock (seconds) and the time limit of one
  // pair's verification (seconds), both read when a comparison starts.
  m.attr("_comparison_clock") = py::module_::import("time").attr("time");
  m.attr("_pair_time_limit") = 60;
}

const BindingRegistrar kDirectoryComparison("vexto_image", 140, bind_directory_comparison);

}  // namespace
}  // namespace vexto::image
