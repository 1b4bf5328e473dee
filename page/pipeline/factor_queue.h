// One factor's item queue: its task puts, the scoring stream takes.
// Unbounded, first in first out. Both sides hold the GIL (the items are host
// objects); the lock is held only for the push or pop itself.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <mutex>

#include "core/fork_safe.h"

namespace vexto::page {

class FactorQueue {
 public:
  void put(pybind11::object item) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
  }

  bool empty() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.empty();
  }

  // The oldest item; the queue must not be empty.
  pybind11::object take() {
    std::lock_guard<std::mutex> lock(mu_);
    pybind11::object item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  vexto::Mutex mu_;
  std::deque<pybind11::object> items_;
};

}  // namespace vexto::page
