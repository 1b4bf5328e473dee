// A fixed pool of worker threads.
//
// Tasks run without the GIL; a task that must call host code takes the GIL
// for that call only.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/host_gil.h"
#include "core/host_signals.h"

namespace vexto {

class ThreadPool {
 public:
  // `threads` == 0 means one per processor.
  explicit ThreadPool(unsigned threads = 0);
  // Finishes queued tasks, then joins. Once the host is ending, its workers
  // may be parked for good: they are left to end with the process instead,
  // and keep the queue they share alive until then.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    enqueue([task] { (*task)(); });
    return result;
  }

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable ready;
    std::queue<std::function<void()>> jobs;
    bool stopping = false;
  };
  void enqueue(std::function<void()> job);
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> workers_;
};

// Processors this process may run on (its affinity mask), at least 1.
unsigned available_processors();

// Runs fn(i) for i in [0, n) on up to `threads` threads (0: one per
// processor; the calling thread is one of them unless it is the host's main
// thread, which only waits) and waits; the first exception thrown is
// rethrown here. An interrupt of the calling thread (polled between its
// items, in their poll_host_signals and while it waits) starts no further item, stops the
// workers' items at their next poll_host_signals and is rethrown once they
// have ended. The workers answer to the stop flags of the caller too.
void parallel_for(size_t n, const std::function<void(size_t)>& fn, unsigned threads = 0);

// Starts `fn` on a thread of its own, for one long library call that cannot
// poll (a Hough transform, a feature detector on a large image): wait for
// its future with wait_checking_host_signals. On an interrupt, or a stopped
// batch, the waiter leaves at once while the call runs on to its end and
// its result is dropped (the future does not wait as it goes). So `fn` must
// own all it uses: capture by value (a cv::Mat that OpenCV allocated shares
// its pixels by reference count; one over memory of the host or of the
// caller's frame must be cloned).
template <class F>
auto start_apart(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = task->get_future();
  std::thread([task] {
    NativeWorkScope busy;
    (*task)();
  }).detach();
  return result;
}

// start_apart and the wait, polling the host's signals meanwhile.
template <class F>
auto call_interruptibly(F fn) -> std::invoke_result_t<F> {
  auto result = start_apart(std::move(fn));
  wait_checking_host_signals(result);
  return result.get();
}

}  // namespace vexto
