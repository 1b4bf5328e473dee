#include "core/thread_pool.h"

#include <atomic>
#include <exception>

#include <sched.h>

#include "core/host_gil.h"
#include "core/host_signals.h"

namespace vexto {

ThreadPool::ThreadPool(unsigned threads) : ForkRegistered(&after_fork), threads_(threads == 0 ? available_processors() : threads) {
  std::lock_guard<std::mutex> lock(start_lock_);
  start_workers();
}

void ThreadPool::start_workers() {
  forked_ = false;
  workers_->reserve(threads_);
  for (unsigned i = 0; i < threads_; ++i) workers_->emplace_back([queue = *queue_] { work(queue); });
}

void ThreadPool::after_fork(ForkRegistered* self) noexcept {
  auto* pool = static_cast<ThreadPool*>(self);
  pool->queue_ = new std::shared_ptr<Queue>(std::make_shared<Queue>());
  pool->workers_ = new std::vector<std::thread>;
  pool->forked_ = true;
}

ThreadPool::~ThreadPool() {
  Queue& queue = **queue_;
  {
    std::lock_guard<std::mutex> lock(queue.mu);
    queue.stopping = true;
  }
  queue.ready.notify_all();
  const bool ending = host_ending();
  for (auto& t : *workers_) {
    // A pool freed by a task of its own cannot wait for that task.
    if (ending || t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  delete workers_;
  delete queue_;
}

void ThreadPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(start_lock_);
    if (forked_) start_workers();
  }
  Queue& queue = **queue_;
  {
    std::lock_guard<std::mutex> lock(queue.mu);
    queue.jobs.push(std::move(job));
  }
  queue.ready.notify_one();
}

void ThreadPool::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(queue->mu);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop();
    }
    NativeWorkScope busy;
    job();
  }
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return std::max(1, CPU_COUNT(&set));
}

void parallel_for(size_t n, const std::function<void(size_t)>& fn, unsigned threads) {
  if (n == 0) return;
  if (threads == 0) threads = available_processors();
  threads = static_cast<unsigned>(std::min<size_t>(threads, n));
  std::atomic<size_t> next{0};
  // Set by an interrupt of the calling thread (polled between items and
  // while it waits): no item starts after it and the workers' polls end the
  // running ones.
  std::atomic<bool> stop{false};
  std::exception_ptr first_error;
  vexto::Mutex mu;
  vexto::ConditionVariable ended;
  // The host's main thread only waits, hearing the host's signals all the
  // while: an item of its own could hold an interrupt back for as long as
  // the item runs. Any other caller takes items too.
  const bool waits_only = on_host_main_thread();
  const unsigned workers = waits_only ? threads : threads - 1;
  unsigned running = workers;
  // An interrupt outranks an ordinary error: the host's signal handler has
  // already run, so its exception is the one the caller must see.
  auto record_locked = [&](bool interrupt) {
    if (!first_error || (interrupt && !stop)) first_error = std::current_exception();
    if (interrupt) stop = true;
  };
  auto record = [&](bool interrupt) {
    std::lock_guard<std::mutex> lock(mu);
    record_locked(interrupt);
  };
  auto run = [&] {
    for (size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
      try {
        poll_host_signals();
        fn(i);
      } catch (const HostInterrupt&) {
        record(true);
      } catch (const WorkStopped&) {
        record(true);
      } catch (...) {
        record(false);
      }
    }
  };
  // The workers answer to the caller's stops too: a long item of the
  // caller's own would otherwise hold the news back from them.
  const StopFlags* caller_stops = current_stop_flags();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < workers; ++t) {
    pool.emplace_back([&] {
      {
        NativeWorkScope busy;
        StopFlagScope scope(&stop, caller_stops);
        run();
      }
      std::lock_guard<std::mutex> lock(mu);
      if (--running == 0) ended.notify_all();
    });
  }
  if (!waits_only) run();
  // The workers' last items, with the host's signals checked meanwhile.
  {
    std::unique_lock<std::mutex> lock(mu);
    auto ended_all = [&] { return running == 0; };
    try {
      wait_checking_host_signals(ended, lock, ended_all);
    } catch (const HostInterrupt&) {
      record_locked(true);
      ended.wait(lock, ended_all);
    } catch (const WorkStopped&) {
      record_locked(true);
      ended.wait(lock, ended_all);
    }
  }
  for (auto& t : pool) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace vexto
