#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/host_signals.h"

TEST(ThreadPool, RunsEveryTaskAndReturnsResults) {
  vexto::ThreadPool pool(4);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 100; ++i) results.push_back(pool.submit([i] { return i * i; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(ThreadPool, ParallelForCoversRangeAndRethrows) {
  std::vector<std::atomic<int>> hits(1000);
  vexto::parallel_for(hits.size(), [&](size_t i) { hits[i]++; }, 8);
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  EXPECT_THROW(vexto::parallel_for(10, [](size_t i) { if (i == 3) throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(ThreadPool, ParallelForStopsEveryItemWhenTheCallerIsStopped) {
  // Every item polls until it is stopped; only the calling thread sees
  // `outer` (as a worker of an enclosing batch would), its workers only the
  // batch's own stop.
  std::atomic<bool> outer{false};
  std::atomic<int> started{0};
  vexto::StopFlagScope scope(&outer);
  EXPECT_THROW(vexto::parallel_for(
                   1000,
                   [&](size_t) {
                     if (++started == 4) outer = true;
                     for (;;) vexto::poll_host_signals();
                   },
                   4),
               vexto::WorkStopped);
  EXPECT_EQ(started.load(), 4);
}

TEST(ThreadPool, ParallelForReportsTheStopOverAnEarlierError) {
  // Item 0 fails; the caller is stopped in item 1. The stop is what the
  // caller sees: its signal was taken, the failure can wait.
  std::atomic<bool> outer{false};
  vexto::StopFlagScope scope(&outer);
  EXPECT_THROW(vexto::parallel_for(
                   10,
                   [&](size_t i) {
                     if (i == 0) throw std::runtime_error("item");
                     outer = true;
                     vexto::poll_host_signals();
                   },
                   1),
               vexto::WorkStopped);
}
