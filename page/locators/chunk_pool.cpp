#include "page/locators/chunk_pool.h"

#include <pybind11/pybind11.h>

#include <algorithm>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "llm/chat_calls.h"

namespace py = pybind11;

namespace vexto::page {

ChunkPool::ChunkPool(std::vector<std::string> prompts, std::string task_id, unsigned threads)
    : prompts_(std::move(prompts)), task_id_(std::move(task_id)) {
  size_t n = std::min<size_t>(threads, prompts_.size());
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

ChunkPool::~ChunkPool() {
  withdraw();
  for (std::thread& t : workers_) t.join();
}

void ChunkPool::work() {
  StopFlagScope scope(&stopped_);
  while (!withdrawn_) {
    size_t index = next_index_++;
    if (index >= prompts_.size()) return;
    Done done{index, std::nullopt, {}};
    try {
      done.answer = llm::gpt_api2(prompts_[index], task_id_);
    } catch (py::error_already_set& e) {
      vexto::HostGilAcquire gil;
      if (stopped_) return;  // the stop, as the host's KeyboardInterrupt
      done.error = py::str(e.value());
    } catch (const std::exception& e) {
      done.error = e.what();
    } catch (const WorkStopped&) {
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(std::move(done));
    ready_.notify_one();
  }
}

ChunkPool::Done ChunkPool::next() {
  std::unique_lock<std::mutex> lock(mu_);
  wait_checking_host_signals(ready_, lock, [this] { return !done_.empty(); });
  Done done = std::move(done_.front());
  done_.pop_front();
  return done;
}

}  // namespace vexto::page
