// The chunk questions of one chunked page question, asked on up to 32
// threads at once and handed out in the order they finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fork_safe.h"

namespace vexto::page {

class ChunkPool {
 public:
  struct Done {
    size_t index;
    std::optional<std::string> answer;  // absent when the question raised
    std::string error;
  };

  // Starts asking at once, in chunk order. Call without the GIL.
  ChunkPool(std::vector<std::string> prompts, std::string task_id, unsigned threads = 32);
  // Withdraws what has not started and waits for the rest. While the host
  // ends, its workers park where they take the GIL back: they are abandoned
  // and left to end with the process instead, keeping the state they share.
  // Torn down in a worker of a chunk pool (the host's garbage collector runs
  // there too), it leaves its workers to end on their own.
  ~ChunkPool();

  size_t size() const { return shared_->prompts.size(); }
  // The next finished question; blocks. Call without the GIL, at most
  // size() times. An interrupt of the waiting thread (HostInterrupt, or
  // WorkStopped in a stopped worker) leaves the wait.
  Done next();
  // Questions not yet started are never asked.
  void withdraw() { shared_->withdrawn = true; }
  // Withdraws, and the questions in flight give up their requests.
  void abandon() {
    shared_->withdrawn = true;
    shared_->stopped = true;
  }

 private:
  // What the workers use, owned by them and the pool together.
  struct Shared {
    Shared(std::vector<std::string> p, std::string t) : prompts(std::move(p)), task_id(std::move(t)) {}
    const std::vector<std::string> prompts;
    const std::string task_id;
    std::atomic<size_t> next_index{0};
    std::atomic<bool> withdrawn{false};
    std::atomic<bool> stopped{false};  // the workers' stop flag
    vexto::Mutex mu;
    vexto::ConditionVariable ready;
    std::deque<Done> done;
  };

  static void work(Shared& s);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
};

}  // namespace vexto::page
