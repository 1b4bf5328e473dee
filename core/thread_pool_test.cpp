#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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
