#include "page/locators/chunk_pool.h"

#include <pybind11/pybind11.h>

#include <algorithm>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "llm/chat_calls.h"

namespace py = pybind11;

namespace vexto::page {

namespace {

// Whether this thread is a worker of a chunk pool. The host's garbage
// collector may run in one, while it is inside a question with locks of the
// client held, and tear down a sequence whose pool is its own or another's:
// joining there would wait for itself or for a thread that waits for it.
thread_local bool t_chunk_worker = false;

}  // namespace

ChunkPool::ChunkPool(std::vector<std::string> prompts, std::string task_id, unsigned threads)
    : shared_(std::make_shared<Shared>(std::move(prompts), std::move(task_id))) {
  size_t n = std::min<size_t>(threads, shared_->prompts.size());
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([shared = shared_] { work(*shared); });
}

ChunkPool::~ChunkPool() {
  if (host_ending()) {
    abandon();
  } else {
    withdraw();
  }
  // A worker left running keeps the state it shares (its own reference)
  // and ends after its question in flight.
  const bool wait = !host_ending() && !t_chunk_worker;
  for (std::thread& t : workers_) wait ? t.join() : t.detach();
}

void ChunkPool::work(Shared& s) {
  // Busy with library state until it returns: the process's exit must not
  // destroy that under a worker left running at the host's end.
  NativeWorkScope busy;
  StopFlagScope scope(&s.stopped);
  t_chunk_worker = true;
  while (!s.withdrawn) {
    size_t index = s.next_index++;
    if (index >= s.prompts.size()) return;
    Done done{index, std::nullopt, {}};
    try {
      done.answer = llm::gpt_api2(s.prompts[index], s.task_id);
    } catch (py::error_already_set& e) {
      vexto::HostGilAcquire gil;
      if (s.stopped) return;  // the stop, as the host's KeyboardInterrupt
      done.error = py::str(e.value());
    } catch (const std::exception& e) {
      done.error = e.what();
    } catch (const WorkStopped&) {
      return;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    s.done.push_back(std::move(done));
    s.ready.notify_one();
  }
}

ChunkPool::Done ChunkPool::next() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  wait_checking_host_signals(s.ready, lock, [&s] { return !s.done.empty(); });
  Done done = std::move(s.done.front());
  s.done.pop_front();
  return done;
}

}  // namespace vexto::page
