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

#include "core/fork_safe.h"
#include "core/host_gil.h"
#include "core/host_signals.h"

namespace vexto {

// In a forked child the workers of the parent are gone: the pool starts new
// ones at its first task there, and the parent's queued tasks stay the
// parent's.
class ThreadPool : private ForkRegistered {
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

  unsigned size() const { return threads_; }

 private:
  struct Queue {
    Mutex mu;
    ConditionVariable ready;
    std::queue<std::function<void()>> jobs;
    bool stopping = false;
  };
  void enqueue(std::function<void()> job);
  void start_workers();  // with start_lock_ held
  static void work(const std::shared_ptr<Queue>& queue);
  static void after_fork(ForkRegistered* self) noexcept;

  unsigned threads_;
  Mutex start_lock_;
  // Both replaced, unreleased, in a forked child (the parent's threads and
  // the queue they may have held cannot be released there).
  std::shared_ptr<Queue>* queue_ = new std::shared_ptr<Queue>(std::make_shared<Queue>());
  std::vector<std::thread>* workers_ = new std::vector<std::thread>;
  bool forked_ = false;  // the workers belong to the parent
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
