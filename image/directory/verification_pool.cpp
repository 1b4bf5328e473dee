/*
 * Runs pair checks on detached threads and gives their outcomes to a consumer that never joins
 * them. The constructor fills a task list and a queue of indices in shared state; workers take
 * indices from the queue, verify without the lock and put them on a finished list. The consumer
 * empties that list, then looks for running tasks past their limit. Each task is handed over once,
 * guarded by its `handed` flag, and the flags and both lists are touched only under the mutex once
 * the workers run.
 */
#include "image/directory/verification_pool.h"

#include <cmath>
#include <thread>

#include "core/console.h"
#include "core/host_signals.h"
#include "image/crop/crop_match.h"

namespace vexto::image {

// `markers` needs an entry for each pair, as both are read with the same index. At least one
// thread is needed for a non-empty list to make progress.
VerificationPool::VerificationPool(std::vector<PairInput> pairs, std::vector<std::string> markers, bool debug,
                                   unsigned threads, double limit_seconds)
    : shared_(std::make_shared<Shared>()) {
  // Zero, negative, NaN and infinite limits all leave `limit_` empty, which switches off every
  // deadline test.
  if (limit_seconds > 0 && std::isfinite(limit_seconds)) {
    limit_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(limit_seconds));
  }
  shared_->debug = debug;
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto task = std::make_unique<Task>();
    task->pair = std::move(pairs[i]);
    task->marker = std::move(markers[i]);
    task->outcome.pair = i;
    shared_->tasks.push_back(std::move(task));
    shared_->queue.push_back(i);
  }
  // Workers start after the lists are filled, so the filling needs no lock. Each thread gets its
  // own shared_ptr, which keeps the state alive after the pool is gone.
  for (unsigned t = 0; t < threads; ++t) std::thread(work, shared_).detach();
}

VerificationPool::~VerificationPool() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->closing = true;
  shared_->queue.clear();
  for (auto& task : shared_->tasks) task->stop = true;
  shared_->changed.notify_all();
}

void VerificationPool::work(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
    // The wait ends on a non-empty queue or on closing, so an empty queue here means closing.
    if (shared->queue.empty()) return;
    const size_t i = shared->queue.front();
    shared->queue.pop_front();
    Task& task = *shared->tasks[i];
    task.started = std::chrono::steady_clock::now();
    const bool debug = shared->debug;
    shared->changed.notify_all();  // the consumer's next deadline
    lock.unlock();
    std::optional<PairVerdict> verdict;
    bool stopped = false;
    // What the image reader prints while the pair is verified is kept too,
    // ahead of the crop match's own lines, so that no worker reaches the host.
    LineCapture capture;
    try {
      // Runs without the lock, although it writes the outcome's lines: the consumer leaves them
      // alone until `finished` is set, and builds a fresh Outcome for an overrun.
      verdict = verify_pair(task.pair, task.marker, debug, task.outcome.lines, &task.stop);
    } catch (const CropMatchStopped&) {
      stopped = true;
    } catch (...) {
      task.outcome.lines.print(pair_failure_line(task.pair.image1, task.pair.image2, "unknown error"));
    }
    LineSink lines(LineSink::Mode::kKeep);
    for (LineCapture::Line& line : capture.take()) lines.print(line.text, line.flush);
    task.outcome.lines.replay(lines);
    task.outcome.lines = std::move(lines);
    lock.lock();
    task.finished = true;
    task.finished_at = std::chrono::steady_clock::now();
    // A stop is requested only after the task was handed over as overrun or while the pool is
    // being destroyed, so a stopped task's outcome reaches nobody.
    if (!stopped) task.outcome.verdict = verdict;
    shared->finished.push_back(i);
    shared->changed.notify_all();
  }
}

std::optional<VerificationPool::Outcome> VerificationPool::next() { return take(true); }

std::optional<VerificationPool::Outcome> VerificationPool::take(bool interruptible) {
  std::unique_lock<std::mutex> lock(shared_->mu);
  for (;;) {
    if (handed_ == shared_->tasks.size()) return std::nullopt;
    // A finished task is handed over first, as overrun when it took longer
    // than the limit.
    while (!shared_->finished.empty()) {
      Task& task = *shared_->tasks[shared_->finished.front()];
      shared_->finished.pop_front();
      // The task was already reported as overrun and its worker has only now ended; counting it
      // again would end the stream early.
      if (task.handed) continue;
      task.handed = true;
      ++handed_;
      // Catches a pair that ended late while the consumer was away: with a limit of 2 s, one that
      // took 2.5 s is an overrun and its lines are dropped.
      if (limit_ && task.finished_at - *task.started > *limit_) {
        Outcome overrun;
        overrun.pair = task.outcome.pair;
        overrun.overrun = true;
        return overrun;
      }
      return std::move(task.outcome);
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit_) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& t : shared_->tasks) {
        Task& task = *t;
        // Time spent in the queue does not count, since the limit runs from `started`.
        if (task.handed || task.finished || !task.started) continue;
        const auto due = *task.started + *limit_;
        if (due <= now) {
          task.handed = true;
          task.stop = true;
          ++handed_;
          Outcome overrun;
          overrun.pair = task.outcome.pair;
          overrun.overrun = true;
          return overrun;
        }
        if (!deadline || due < *deadline) deadline = due;
      }
    }
    if (interruptible) {
      // A pair can take many seconds: the host's signals are polled every
      // time slice meanwhile, with the lock released (the check may wait
      // for the GIL).
      lock.unlock();
      poll_host_signals();
      lock.lock();
      const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      // A notification sent while the lock was released is missed, but the wait lasts 50 ms at
      // most, or less when a deadline is nearer, and the loop then checks everything again.
      shared_->changed.wait_until(lock, deadline && *deadline < slice ? *deadline : slice);
    } else if (deadline) {
      shared_->changed.wait_until(lock, *deadline);
    } else {
      // No running task has a deadline here. A worker notifies when it starts a task as well as
      // when it ends one, so a new deadline is still noticed.
      shared_->changed.wait(lock);
    }
  }
}

void VerificationPool::drain() {
  while (take(false)) {
  }
}

}  // namespace vexto::image
