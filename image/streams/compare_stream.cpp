// The host's `process_compare(...)`: scores the image pairs of two
// documents whose perceptual hashes are close, in parallel, and reports the
// identical and similar ones as stream lines and chat-history records.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/host_path.h"
#include "core/json_writer.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/host_errors.h"
#include "image/fingerprint/image_hash_object.h"
#include "image/streams/array_mat.h"
#include "image/streams/child_tasks.h"
#include "image/streams/match_line.h"
#include "image/streams/pair_comparison.h"
#include "image/streams/staged_stream.h"
#include "image/streams/stream_lines.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

constexpr size_t kCapacity = 32;
constexpr int kProgressPeriod = 15;

struct Arguments {
  py::object tf0, tf, ff0, ff, num, count, num1, count1;
  py::object singlecolor_dict, md5_dict, phash_dict, mddict;
  py::object domain, ntimes, user_id, chat_id, file_path;
};

// One scored pair: what the host's queue tuple would carry.
struct PairTask {
  std::string path1, path2, name1, name2;
  py::object md5_1, md5_2;
};

struct Score {
  size_t task;
  double similarity;
};

std::string text(const py::handle& value) { return to_utf8(py::str(value)); }

py::object plus(const py::object& a, const py::object& b) {
  PyObject* sum = PyNumber_Add(a.ptr(), b.ptr());
  if (sum == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(sum);
}

// The number of bits in which two fingerprint hashes differ.
long hash_difference(const py::object& a, const py::object& b) {
  std::optional<PerceptualHash> x = image_hash_value(a), y = image_hash_value(b);
  if (x && y) return hash_distance(*x, *y);
  PyObject* diff = PyNumber_Subtract(a.ptr(), b.ptr());
  if (diff == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(diff).cast<long>();
}

// A document's name from the last component of its folder argument: the
// first two "."-separated pieces.
py::object document_name(const py::object& folder_argument) {
  py::list pieces = py::str(folder_argument).attr("split")("/")[py::int_(-1)].attr("split")(".");
  return plus(plus(pieces[py::int_(0)], py::str(".")), pieces[py::int_(1)]);
}

// Ids that name the history file must be plain names: they are joined into
// a path.
void check_plain_name(const py::object& id, const char* what) {
  if (!py::isinstance<py::str>(id)) throw py::type_error(std::string(what) + " must be text");
  const std::string s = to_utf8(id);
  if (s.find('/') != std::string::npos || s.find("..") != std::string::npos || s.find('\0') != std::string::npos) {
    throw py::value_error(std::string(what) + " is not a plain name: " + py::repr(id).cast<std::string>());
  }
}

class CompareStream : public StagedStream {
 public:
  explicit CompareStream(Arguments args) : a_(std::move(args)) {}

 private:
  enum class Stage { kStart, kPairs, kCollect, kReport, kDone };

  void emit_text(const std::string& line) { emit(utf8_to_py(line)); }
  std::vector<py::handle> arguments() const {
    return {a_.tf0, a_.tf, a_.ff0, a_.ff, a_.num, a_.count, a_.num1, a_.count1, a_.singlecolor_dict, a_.md5_dict,
            a_.phash_dict, a_.mddict, a_.domain, a_.ntimes, a_.user_id, a_.chat_id, a_.file_path};
  }
  void emit_bytes(const std::string& line) { emit(py::bytes(line)); }
  std::string of_count(size_t n) const { return std::to_string(n) + "/" + std::to_string(count1_); }
  void comparison_progress() { emit_text(styled_line("process", "比较" + of_count(results_.size()))); }

  void take_results() {
    for (Score& s : tasks_->drain()) results_.push_back(s);
  }

  bool advance() override {
    switch (stage_) {
      case Stage::kStart:
        line_ = __LINE__ + 1;
        folder1_ = walked_folder(text_argument(a_.tf0, "process_compare", arguments()));
        folder2_ = walked_folder(text_argument(a_.tf, "process_compare", arguments()));
        images1_ = page_images(folder1_);
        count1_ = images1_.size();
        tasks_ = std::make_unique<ChildTasks<Score>>();
        stage_ = Stage::kPairs;
        return true;
      case Stage::kPairs:
        if (next_image_ == images1_.size()) {
          print_context_line("比较任务5 " + std::to_string(num1_) + " " + std::to_string(active_.size()));
          stage_ = Stage::kCollect;
          return true;
        }
        pair_image(images1_[next_image_++]);
        return true;
      case Stage::kCollect:
        if (collected_ == active_.size()) {
          take_results();
          stage_ = Stage::kReport;
          return true;
        }
        print_context_line("比较任务6 " + std::to_string(num1_) + " " + std::to_string(active_.size()));
        tasks_->join(active_[collected_++]);
        ++num1_;
        emit_text(styled_line("process", "比较:" + of_count(num1_)));
        return true;
      case Stage::kReport:
        if (history_pending_) {
          history_pending_ = false;
          save_history(reported_line_);
          print_result(results_[reported_ - 1]);
        }
        if (reported_ == results_.size()) {
          stage_ = Stage::kDone;
          return false;
        }
        report(results_[reported_++]);
        return true;
      case Stage::kDone:
        return false;
    }
    return false;
  }

  // Whether an image of a document can be paired: fingerprinted (in all
  // three dictionaries, with a hash) and not of a single colour.
  bool usable(const std::string& key, py::object& md5, py::object& hash) {
    py::str k = host_path_text(key);
    if (!a_.singlecolor_dict.contains(k) || !a_.md5_dict.contains(k) || !a_.phash_dict.contains(k)) return false;
    if (py::bool_(a_.singlecolor_dict[k])) return false;
    md5 = a_.md5_dict[k];
    hash = a_.phash_dict[k];
    // An image whose hash failed is passed over like one not fingerprinted.
    return !hash.is_none();
  }

  void pair_image(const PageImage& first) {
    line_ = __LINE__ + 1;
    ++num1_;
    emit_bytes(styled_line("process", text(a_.ff0) + " " + text(a_.ff) + ":" + text(a_.num) + "/" +
                                          text(a_.count) + ",图片:" + of_count(num1_)));
    after_items([this, first] {
      first_ = first;
      seconds_.clear();
      next_second_ = 0;
      line_ = __LINE__ + 1;
      if (usable(first_.key(), md5_a_, hash_a_)) seconds_ = page_images(folder2_, &last_folder2_);
      pair_with_seconds();
    });
  }

  // Pairs the current first image with the second document's images not
  // looked at yet, until a pair's start waits for the host to take an item.
  void pair_with_seconds() {
    while (next_second_ < seconds_.size()) {
      const PageImage& second = seconds_[next_second_++];
      py::object md5_b, hash_b;
      line_ = __LINE__ + 1;
      if (!usable(second.key(), md5_b, hash_b)) continue;
      if (a_.mddict.contains(plus(md5_a_, md5_b))) continue;
      if (md5_a_.equal(md5_b)) continue;
      if (std::labs(hash_difference(hash_a_, hash_b)) >= 5) continue;
      if (score(PairTask{first_.key(), second.key(), first_.name, second.name, md5_a_, md5_b})) return;
    }
  }

  // Starts the pair's task after the capacity wait; true when the start
  // follows a progress item and so waits until the host takes it.
  bool score(PairTask pair) {
    print_context_line("比较任务0 " + pair.name1);
    wait_for_capacity(
        *tasks_, active_, kCapacity,
        [&] {
          print_context_line("比较任务1 " + text(a_.ff0) + " " + std::to_string(num1_++) + " " + std::to_string(count1_));
          take_results();
          comparison_progress();
        },
        [&] {
          ++num3_;
          take_results();
          if (num3_ % kProgressPeriod == 0) comparison_progress();
          print_context_line("比较任务3 " + text(a_.ff0) + " " + std::to_string(num1_) + " " + std::to_string(count1_) +
                             " " + std::to_string(active_.size()));
        });
    const size_t index = pairs_.size();
    pairs_.push_back(std::move(pair));
    auto start = [this, index] {
      const std::string path1 = pairs_[index].path1, path2 = pairs_[index].path2;
      active_.push_back(tasks_->start([index, path1, path2]() -> std::optional<Score> {
        std::optional<double> similarity = compare_pair(path1, path2);
        if (!similarity) return std::nullopt;
        return Score{index, *similarity};
      }));
      print_context_line("比较任务4 " + std::to_string(active_.size()));
    };
    if (num3_ % kProgressPeriod != 0) {
      start();
      return false;
    }
    comparison_progress();
    after_items([this, start] {
      start();
      pair_with_seconds();
    });
    return true;
  }

  void report(const Score& score) {
    const PairTask& pair = pairs_[score.task];
    line_ = __LINE__ + 1;
    py::object similarity = host_float64(score.similarity);
    a_.mddict[plus(pair.md5_1, pair.md5_2)] = similarity;
    a_.mddict[plus(pair.md5_2, pair.md5_1)] = similarity;
    std::string verdict;
    if (score.similarity == 1) {
      verdict = kIdenticalVerdict;
    } else if (score.similarity >= 0.9) {
      verdict = similar_verdict(py::float_(score.similarity));
    } else {
      print_result(score);
      return;
    }
    reported_line_ = image_match_line({.name1 = text(a_.ff0),
                                       .domain = text(a_.domain),
                                       .path1 = link_path(store_relative(a_.file_path)) + ".ex/" + pair.name1,
                                       .name2 = text(a_.ff),
                                       .path2 = link_path(store_relative(host_path_text(last_folder2_))) + "/" +
                                                pair.name2},
                                      verdict);
    emit_bytes(styled_line("process", ""));
    emit_bytes(styled_line("fileimage", reported_line_));
    emit_text(std::string(kSeparatorLine));
    history_pending_ = true;
  }

  // Hands the pair's record to the host's history store and waits for it.
  void save_history(const std::string& match_line) {
    line_ = __LINE__ + 1;
    py::dict record;
    record["role"] = "fileimage";
    record["content"] = utf8_to_py(match_line);
    record["timestamp"] = py::module_::import("time").attr("time")();
    record["times"] = a_.ntimes;
    record["file"] = document_name(a_.tf0);
    record["file2"] = document_name(a_.tf);
    check_plain_name(a_.user_id, "user_id");
    check_plain_name(a_.chat_id, "chat_id");
    py::object path = py::str("./history/") + a_.user_id + py::str("/") + a_.chat_id + py::str(".pkl");
    py::list records;
    records.append(record);
    py::object pending = host_global("save_history")(path, records);
    if (py::module_::import("inspect").attr("isawaitable")(pending).cast<bool>()) {
      py::module_::import("asyncio").attr("run")(pending);
    }
  }

  void print_result(const Score& score) {
    const PairTask& pair = pairs_[score.task];
    print_context_line("比较结果 " + pair.path1 + ", " + pair.path2 + ", " + pair.name1 + ", " + pair.name2 + ", " +
                       text(pair.md5_1) + ", " + text(pair.md5_2) + ", " + text(host_float64(score.similarity)));
  }

  Arguments a_;
  Stage stage_ = Stage::kStart;
  std::string folder1_, folder2_, last_folder2_;
  std::vector<PageImage> images1_;
  PageImage first_;  // the first document's image being paired
  py::object md5_a_, hash_a_;
  std::vector<PageImage> seconds_;
  size_t next_second_ = 0;
  size_t count1_ = 0, num1_ = 0, num3_ = 0, next_image_ = 0, collected_ = 0, reported_ = 0;
  std::unique_ptr<ChildTasks<Score>> tasks_;
  std::vector<PairTask> pairs_;
  std::vector<size_t> active_;
  std::vector<Score> results_;
  bool history_pending_ = false;
  std::string reported_line_;
};

void bind_compare_stream(py::module_& m) {
  m.def(
      "process_compare",
      [](py::object tf0, py::object tf, py::object ff0, py::object ff, py::object num, py::object count,
         py::object num1, py::object count1, py::object singlecolor_dict, py::object md5_dict,
         py::object phash_dict, py::object mddict, py::object domain, py::object ntimes, py::object user_id,
         py::object chat_id, py::object file_path) {
        Arguments args{tf0,      tf,         ff0,    ff,     num,    count,   num1,    count1,   singlecolor_dict,
                       md5_dict, phash_dict, mddict, domain, ntimes, user_id, chat_id, file_path};
        return make_lazy_sequence(std::make_unique<CompareStream>(std::move(args)));
      },
      py::arg("tf0"), py::arg("tf"), py::arg("ff0"), py::arg("ff"), py::arg("num"), py::arg("count"),
      py::arg("num1"), py::arg("count1"), py::arg("singlecolor_dict"), py::arg("md5_dict"), py::arg("phash_dict"),
      py::arg("mddict"), py::arg("domain"), py::arg("ntimes"), py::arg("user_id"), py::arg("chat_id"),
      py::arg("file_path"));
}

const BindingRegistrar kCompareStream("vexto_image", 2, bind_compare_stream);

}  // namespace

}  // namespace vexto::image
