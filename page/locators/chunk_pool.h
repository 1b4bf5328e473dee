// The chunk questions of one chunked page question, asked on up to 32
// threads at once and handed out in the order they finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  ~ChunkPool();  // withdraws what has not started, waits for the rest

  size_t size() const { return prompts_.size(); }
  // The next finished question; blocks. Call without the GIL, at most
  // size() times. An interrupt of the waiting thread (HostInterrupt, or
  // WorkStopped in a stopped worker) leaves the wait.
  Done next();
  // Questions not yet started are never asked.
  void withdraw() { withdrawn_ = true; }
  // Withdraws, and the questions in flight give up their requests.
  void abandon() {
    withdrawn_ = true;
    stopped_ = true;
  }

 private:
  void work();

  const std::vector<std::string> prompts_;
  const std::string task_id_;
  std::atomic<size_t> next_index_{0};
  std::atomic<bool> withdrawn_{false};
  std::atomic<bool> stopped_{false};  // the workers' stop flag
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Done> done_;
  std::vector<std::thread> workers_;
};

}  // namespace vexto::page
