// The frame of the two image streams: a lazy sequence run stage by stage,
// and the capacity wait that bounds the tasks it has in flight.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/lazy_sequence.h"

namespace vexto::image {

// Items that advance() queues are handed out one per next(); advance() runs
// only when the host asks for an item and none is queued. Work that follows
// an item goes to after_items(), so it runs only if the host asks for more.
// Any error ends the sequence with an error report of the statement at
// `line_`.
class StagedStream : public LazySequence {
 public:
  std::optional<pybind11::object> next() final;
  void close() override { done_ = true; }

 protected:
  // One step of the run; false once the run is over.
  virtual bool advance() = 0;
  void emit(pybind11::object item) { items_.push_back(std::move(item)); }
  // Runs `step` once the queued items have been handed out and the host asks
  // for another, before any further advance().
  void after_items(std::function<void()> step) { resume_ = std::move(step); }

  long line_ = 0;

 private:
  bool done_ = false;
  std::deque<pybind11::object> items_;
  std::function<void()> resume_;
};

// While `active` holds `capacity` or more tasks, makes one pass: joins each
// task in start order and removes it, calling `on_removed` (before the
// removal), then calls `after_pass`. Every joined task has ended, so a pass
// removes them all and no result is lost to a time limit.
template <class Tasks>
void wait_for_capacity(Tasks& tasks, std::vector<size_t>& active, size_t capacity,
                       const std::function<void()>& on_removed, const std::function<void()>& after_pass) {
  while (active.size() >= capacity) {
    std::vector<size_t> passing = active;
    for (size_t id : passing) {
      tasks.join(id);
      on_removed();
      active.erase(std::find(active.begin(), active.end(), id));
    }
    after_pass();
  }
}

}  // namespace vexto::image
