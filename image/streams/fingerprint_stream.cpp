// The host's `process_image(ff0, tf0, phash_dict, singlecolor_dict,
// md5_dict)`: fingerprints every page image of a document's folder in
// parallel, streams progress lines, then fills the three dictionaries.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/json_writer.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/host_errors.h"
#include "image/fingerprint/image_hash_object.h"
#include "image/fingerprint/phash_side_file.h"
#include "image/fingerprint/single_colour.h"
#include "image/streams/child_tasks.h"
#include "image/streams/staged_stream.h"
#include "image/streams/stream_lines.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

constexpr size_t kCapacity = 128;
constexpr int kProgressPeriod = 15;

struct Fingerprint {
  std::string path;
  std::optional<PerceptualHash> hash;
  bool single_colour;
  py::object md5;
};

std::string task_label(int number, const std::string& path) {
  return "图片任务psm " + std::to_string(number) + " " + path;
}

// The line a task prints once its fingerprint has been handed over.
void print_task_done(int number, const std::string& path) { print_context_line(task_label(number, path) + " 完成"); }

// One image's task: the hash and the flag from their side files (computed
// and stored when missing) and the host's md5 of the file.
std::optional<Fingerprint> fingerprint_image(int number, const std::string& path) {
  print_context_line(task_label(number, path) + " 开始");
  long line = __LINE__ + 2;
  try {
    std::optional<SideFileHash> hash = phash_with_side_file(path);
    line = __LINE__ + 1;
    bool single = single_colour_with_side_file(path).single;
    std::optional<Fingerprint> result;
    {
      vexto::HostGilAcquire gil;
      try {
        line = __LINE__ + 1;
        py::object md5 = host_global("getfilemd5")(host_path_text(path));
        result = Fingerprint{path, hash ? std::optional(hash->hash) : std::nullopt, single, std::move(md5)};
      } catch (py::error_already_set& e) {
        report_error(line, to_utf8(py::str(e.value())));
        return std::nullopt;
      }
    }
    return result;
  } catch (const std::exception& e) {
    report_error(line, e.what());
    return std::nullopt;
  }
}

class FingerprintStream : public StagedStream {
 public:
  FingerprintStream(py::object ff0, py::object tf0, py::object phash_dict, py::object singlecolor_dict,
                    py::object md5_dict)
      : ff0_(to_utf8(py::str(ff0))),
        ff0_object_(std::move(ff0)),
        tf0_(std::move(tf0)),
        phash_dict_(std::move(phash_dict)),
        singlecolor_dict_(std::move(singlecolor_dict)),
        md5_dict_(std::move(md5_dict)) {}

 private:
  enum class Stage { kStart, kWalk, kFinalJoins, kWrite, kDone };

  void progress(size_t shown) {
    std::string content = "图片:" + std::to_string(shown) + "/" + std::to_string(images_.size());
    emit(py::str(styled_line("process", content)));
  }

  void diagnostic(const std::string& text) { print_context_line(text); }

  void take_results() {
    for (Fingerprint& f : tasks_->drain()) results_.push_back(std::move(f));
  }

  bool advance() override {
    switch (stage_) {
      case Stage::kStart: {
        line_ = __LINE__ + 1;
        folder_ = walked_folder(
            text_argument(tf0_, "process_image", {ff0_object_, tf0_, phash_dict_, singlecolor_dict_, md5_dict_}));
        images_ = page_images(folder_);
        tasks_ = std::make_unique<ChildTasks<Fingerprint>>();
        stage_ = Stage::kWalk;
        return true;
      }
      case Stage::kWalk:
        if (started_ == images_.size()) {
          diagnostic("图片任务5 " + std::to_string(num1_) + " " + std::to_string(active_.size()));
          stage_ = Stage::kFinalJoins;
          return true;
        }
        start_next();
        return true;
      case Stage::kFinalJoins:
        if (final_index_ == active_.size()) {
          take_results();
          stage_ = Stage::kWrite;
          return true;
        }
        diagnostic("图片任务6 " + std::to_string(num1_) + " " + std::to_string(active_.size()));
        tasks_->join(active_[final_index_++]);
        progress(++num1_);
        return true;
      case Stage::kWrite:
        write_dictionaries();
        stage_ = Stage::kDone;
        return false;
      case Stage::kDone:
        return false;
    }
    return false;
  }

  void start_next() {
    const PageImage& image = images_[started_++];
    diagnostic("图片任务0 " + image.folder + " " + image.name + " " + std::to_string(active_.size()));
    const int number = static_cast<int>(++num2_);
    wait_for_capacity(
        *tasks_, active_, kCapacity,
        [&] {
          diagnostic("图片任务1 " + ff0_ + " " + std::to_string(num1_++) + " " + std::to_string(images_.size()));
          take_results();
          progress(results_.size());
        },
        [&] {
          ++num3_;
          take_results();
          if (num3_ % kProgressPeriod == 0) progress(results_.size());
          diagnostic("图片任务3 " + ff0_ + " " + std::to_string(num1_) + " " + std::to_string(images_.size()) + " " +
                     std::to_string(active_.size()));
        });
    auto start = [this, number, key = image.key()] {
      active_.push_back(tasks_->start([number, key] {
        std::optional<Fingerprint> f = fingerprint_image(number, key);
        if (f) print_task_done(number, key);
        return f;
      }));
      diagnostic("图片任务4 process 数量 " + std::to_string(active_.size()));
    };
    if (num3_ % kProgressPeriod != 0) {
      start();
      return;
    }
    progress(results_.size());
    after_items(start);
  }

  void write_dictionaries() {
    for (Fingerprint& f : results_) {
      line_ = __LINE__ + 1;
      py::object hash = f.hash ? make_image_hash(*f.hash) : py::none();
      py::str key = host_path_text(f.path);
      phash_dict_[key] = hash;
      singlecolor_dict_[key] = py::bool_(f.single_colour);
      md5_dict_[key] = f.md5;
      diagnostic("任务 " + f.path + ": " + (f.hash ? hash_to_hex(*f.hash) : "None") + "," +
                 (f.single_colour ? "True" : "False") + "," + to_utf8(py::str(f.md5)));
    }
  }

  std::string ff0_;
  py::object ff0_object_, tf0_, phash_dict_, singlecolor_dict_, md5_dict_;
  Stage stage_ = Stage::kStart;
  std::string folder_;
  std::vector<PageImage> images_;
  std::unique_ptr<ChildTasks<Fingerprint>> tasks_;
  std::vector<size_t> active_;
  std::vector<Fingerprint> results_;
  size_t started_ = 0, final_index_ = 0, num1_ = 0, num2_ = 0, num3_ = 0;
};

// The task of one image for a host that runs it itself: the fingerprint
// tuple goes onto `result_queue`.
void worker_image(int num1, py::object result_queue, const HostPath& filepath) {
  std::optional<Fingerprint> f;
  {
    vexto::HostGilRelease nogil;
    ReaderScope own_reader;
    f = fingerprint_image(num1, filepath);
  }
  if (!f) return;
  try {
    result_queue.attr("put")(py::make_tuple(host_path_text(f->path), f->hash ? make_image_hash(*f->hash) : py::none(),
                                            f->single_colour, f->md5));
  } catch (py::error_already_set& e) {
    report_error(__LINE__ - 3, to_utf8(py::str(e.value())));
    return;
  }
  print_task_done(num1, filepath);
}

void bind_fingerprint_stream(py::module_& m) {
  m.def("worker_image", &worker_image, py::arg("num1"), py::arg("result_queue"), py::arg("filepath"));
  m.def(
      "process_image",
      [](py::object ff0, py::object tf0, py::object phash_dict, py::object singlecolor_dict,
         py::object md5_dict) {
        return make_lazy_sequence(
            std::make_unique<FingerprintStream>(ff0, tf0, phash_dict, singlecolor_dict, md5_dict));
      },
      py::arg("ff0"), py::arg("tf0"), py::arg("phash_dict"), py::arg("singlecolor_dict"), py::arg("md5_dict"));
}

const BindingRegistrar kFingerprintStream("vexto_image", 1, bind_fingerprint_stream);

}  // namespace

}  // namespace vexto::image
