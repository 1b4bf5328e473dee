// The per-image and per-pair tasks of the streams, run on a pool of native
// threads in place of one child process each: a task reads through a reader
// scope of its own, as a child process would, and its result, once
// produced, is never lost to a time limit.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/fork_safe.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/fingerprint/image_reader.h"

namespace vexto::image {

template <class Result>
class ChildTasks {
 public:
  using Task = std::function<std::optional<Result>()>;

  ChildTasks() : pool_(std::make_unique<ThreadPool>(0)), shared_(std::make_shared<Shared>()) {}

  // Drops the tasks not started and stops the running ones at their next
  // poll (Ctrl-C, or a host that stops the stream, leaves no task to finish
  // its work), then waits for them with the GIL released.
  ~ChildTasks() {
    shared_->cancelled = true;
    vexto::HostGilRelease nogil;
    pool_.reset();
  }

  ChildTasks(const ChildTasks&) = delete;
  ChildTasks& operator=(const ChildTasks&) = delete;

  // Starts `task`; returns its id for join().
  size_t start(Task task) {
    std::shared_ptr<Shared> shared = shared_;
    finished_.push_back(pool_->submit([shared, task = std::move(task)] {
      if (shared->cancelled) return;
      StopFlagScope stop(&shared->cancelled);
      std::optional<Result> result;
      {
        ReaderScope own_reader;
        result = task();
      }
      if (result) {
        std::lock_guard lock(shared->mu);
        shared->done.push_back(std::move(*result));
      }
    }).share());
    return finished_.size() - 1;
  }

  // Waits until task `id` has ended; the GIL is released meanwhile. Ctrl-C
  // ends the wait (the destructor then drops the tasks not started).
  void join(size_t id) {
    vexto::HostGilRelease nogil;
    wait_checking_host_signals(finished_[id]);
  }

  // Results not taken yet, in the order their tasks produced them.
  std::vector<Result> drain() {
    std::lock_guard lock(shared_->mu);
    std::vector<Result> out(std::make_move_iterator(shared_->done.begin()),
                            std::make_move_iterator(shared_->done.end()));
    shared_->done.clear();
    return out;
  }

 private:
  struct Shared {
    std::atomic<bool> cancelled{false};
    vexto::Mutex mu;
    std::deque<Result> done;
  };
  std::unique_ptr<ThreadPool> pool_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_future<void>> finished_;
};

// The host callable `name` as a module global of vexto_image, else among the
// host's built-in names; NameError when neither has it. Needs the GIL.
pybind11::object host_global(const char* name);

}  // namespace vexto::image
