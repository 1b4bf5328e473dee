// Multi-peak features of a whole image set: batches of 50 images, each on a
// pool of worker threads of its own (the host's process pool per batch, made
// native), results stored in the order they finish.
#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/fork_safe.h"
#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "diagnostics/stack_context.h"
#include "image/containment/containment_host.h"
#include "image/fingerprint/image_reader.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

constexpr size_t kBatchSize = 50;

// Finished tasks of one batch, in the order they finished. An interrupt of
// the host while the batch is waited for stops it: tasks not started yet
// are skipped, those under way end at their next poll.
class Completions {
 public:
  void push(size_t index, std::optional<MultiPeakFeatures> result) {
    std::lock_guard<std::mutex> lock(mu_);
    done_.emplace_back(index, std::move(result));
    ready_.notify_one();
  }
  // Call without the GIL.
  std::pair<size_t, std::optional<MultiPeakFeatures>> pop() {
    std::unique_lock<std::mutex> lock(mu_);
    try {
      wait_checking_host_signals(ready_, lock, [&] { return !done_.empty(); });
    } catch (...) {
      stopped_ = true;
      throw;
    }
    auto next = std::move(done_.front());
    done_.pop_front();
    return next;
  }
  bool stopped() const { return stopped_; }
  void stop() { stopped_ = true; }
  const std::atomic<bool>* stop_flag() const { return &stopped_; }

 private:
  std::atomic<bool> stopped_{false};
  vexto::Mutex mu_;
  vexto::ConditionVariable ready_;
  std::deque<std::pair<size_t, std::optional<MultiPeakFeatures>>> done_;
};

unsigned pool_size(py::object max_workers) {
  if (max_workers.is_none()) return std::max(1u, std::thread::hardware_concurrency());
  const long long workers = max_workers.cast<long long>();
  if (workers <= 0) throw py::value_error("max_workers must be greater than 0");
  return static_cast<unsigned>(std::min<long long>(workers, kBatchSize));
}

}  // namespace

py::dict extract_features_batch(py::object images, py::object max_workers, py::object max_size) {
  py::dict features;
  const size_t total = py::len(images);
  const double limit = max_size.cast<double>();
  const size_t batches = total == 0 ? 0 : (total - 1) / kBatchSize + 1;
  for (size_t start = 0; start < total; start += kBatchSize) {
    const size_t end = std::min(start + kBatchSize, total);
    print_line("处理批次 " + std::to_string(start / kBatchSize + 1) + "/" + std::to_string(batches));
    const unsigned workers = pool_size(max_workers);
    std::vector<py::object> paths;
    std::vector<std::string> texts;
    for (size_t i = start; i < end; ++i) {
      paths.push_back(images[py::int_(i)]);
      texts.push_back(platform_path(py::str(paths.back())));
    }
    Completions completions;
    {
      // Each task reads its image with a reader of its own, as a worker
      // process would: nothing of the batch stays in the process's cache.
      vexto::HostGilRelease release;
      ThreadPool pool(std::min<unsigned>(workers, static_cast<unsigned>(texts.size())));
      for (size_t i = 0; i < texts.size(); ++i) {
        pool.submit([&, i] {
          if (completions.stopped()) return;
          StopFlagScope scope(completions.stop_flag());
          std::optional<MultiPeakFeatures> result;
          {
            ReaderScope reader;
            result = features_or_report(texts[i], limit);
          }
          completions.push(i, std::move(result));
        });
      }
      for (size_t taken = 0; taken < texts.size(); ++taken) {
        auto [index, result] = completions.pop();
        vexto::HostGilAcquire gil;
        const int guarded_line = __LINE__ + 2;
        try {
          if (result) features[py::str(paths[index])] = host_features(*result);
        } catch (py::error_already_set& e) {
          // Only ordinary errors are reported; an interrupt or exit request
          // ends the batch, the tasks not started skipped.
          if (!is_ordinary_failure(e)) {
            completions.stop();
            throw;
          }
          report_error(guarded_line, current_error_text(), false);
        } catch (...) {
          report_error(guarded_line, current_error_text(), false);
        }
      }
    }
    print_line("已提取 " + std::to_string(py::len(features)) + "/" + std::to_string(total) + " 张图片的特征");
  }
  return features;
}

}  // namespace vexto::image
