// Verification of ranked image pairs on a fixed number of detached worker
// threads, taken in completion order, with a time limit per pair.
//
// The workers never touch the host: each pair's lines are kept and handed
// over with its outcome. A pair that runs past the limit is handed over as
// overrun at once and asked to stop at its crop match's next stage; nobody
// waits for it, so the workers (and the shared state they hold) outlive
// the pool object until their current pair stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/fork_safe.h"
#include "image/directory/pair_verification.h"

namespace vexto::image {

class VerificationPool {
 public:
  struct Outcome {
    size_t pair;                        // position in the submitted list
    bool overrun = false;               // ran past the limit; nothing else is set
    std::optional<PairVerdict> verdict;  // nullopt: the task failed (its line is in `lines`)
    LineSink lines{LineSink::Mode::kKeep};
  };

  // Starts `threads` workers on `pairs`, in list order. `limit_seconds` <= 0
  // or infinite: no limit.
  VerificationPool(std::vector<PairInput> pairs, std::vector<std::string> markers, bool debug, unsigned threads,
                   double limit_seconds);
  ~VerificationPool();  // stops and abandons what still runs
  VerificationPool(const VerificationPool&) = delete;
  VerificationPool& operator=(const VerificationPool&) = delete;

  // The next finished or overrun pair; nullopt once every pair is handed
  // over. Blocks, polling the host's signals (HostInterrupt): call without
  // the GIL.
  std::optional<Outcome> next();

  // Waits until every pair has finished or overrun, dropping the outcomes;
  // hears no signal (it runs as the stream closes).
  void drain();

 private:
  struct Task {
    PairInput pair;
    std::string marker;
    std::atomic<bool> stop{false};
    std::optional<std::chrono::steady_clock::time_point> started;
    bool finished = false, handed = false;
    std::chrono::steady_clock::time_point finished_at;
    Outcome outcome;
  };
  struct Shared {
    vexto::Mutex mu;
    vexto::ConditionVariable changed;
    std::deque<size_t> queue;
    std::deque<size_t> finished;
    std::vector<std::unique_ptr<Task>> tasks;
    bool debug = false;
    bool closing = false;
  };

  static void work(std::shared_ptr<Shared> shared);
  std::optional<Outcome> take(bool interruptible);

  std::shared_ptr<Shared> shared_;
  std::optional<std::chrono::steady_clock::duration> limit_;
  size_t handed_ = 0;
};

}  // namespace vexto::image
