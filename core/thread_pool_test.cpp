/*
 * Tests the pool and parallel_for through their public calls: results by future, coverage of a
 * range, how stops and errors reach the caller, and use after fork. The three stop tests share one
 * arrangement: a StopFlagScope on the calling thread names a local flag, an item raises that flag,
 * and poll_host_signals then throws WorkStopped, which parallel_for hands to the caller. Items and
 * test bodies share state by reference, which works because parallel_for returns after its items
 * have ended.
 */
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "core/host_signals.h"

TEST(ThreadPool, RunsEveryTaskAndReturnsResults) {
  vexto::ThreadPool pool(4);
  std::vector<std::future<int>> results;
  // Futures are kept in order of submission, so results[i] belongs to task i whichever worker
  // finishes first.
  for (int i = 0; i < 100; ++i) results.push_back(pool.submit([i] { return i * i; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(ThreadPool, ParallelForCoversRangeAndRethrows) {
  // One counter per index: a skipped index would leave 0 and a repeated one 2, so both fail the
  // check.
  std::vector<std::atomic<int>> hits(1000);
  vexto::parallel_for(hits.size(), [&](size_t i) { hits[i]++; }, 8);
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  EXPECT_THROW(vexto::parallel_for(10, [](size_t i) { if (i == 3) throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(ThreadPool, ParallelForStopsEveryItemWhenTheCallerIsStopped) {
  // Every item polls until it is stopped by `outer`, the stop of an
  // enclosing batch the caller works for.
  std::atomic<bool> outer{false};
  std::atomic<int> started{0};
  vexto::StopFlagScope scope(&outer);
  EXPECT_THROW(vexto::parallel_for(
                   1000,
                   [&](size_t) {
                     // The increment is atomic, so exactly one item sees 4 and raises the flag, at
                     // a moment when four items are holding their threads.
                     if (++started == 4) outer = true;
                     for (;;) vexto::poll_host_signals();
                   },
                   4),
               vexto::WorkStopped);
  // A fifth item started after the stop would raise the count above 4.
  EXPECT_EQ(started.load(), 4);
}

TEST(ThreadPool, ParallelForWorkersAnswerToTheCallersStopThemselves) {
  // The caller's own item never polls: once the three workers hold the
  // other items, it stops the enclosing batch and waits for the workers to
  // have seen that without it.
  std::atomic<bool> outer{false};
  std::atomic<int> entered{0}, stopped{0};
  bool seen = false;
  const std::thread::id caller = std::this_thread::get_id();
  auto wait_for = [](const std::atomic<int>& count) {
    // The time limit turns a stop that does not arrive into a failed check.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count == 3;
  };
  vexto::StopFlagScope scope(&outer);
  EXPECT_THROW(vexto::parallel_for(
                   4,
                   [&](size_t) {
                     if (std::this_thread::get_id() == caller) {
                       // ASSERT_TRUE returns from this lambda alone, not from the test, and needs
                       // it to return void.
                       ASSERT_TRUE(wait_for(entered));
                       outer = true;
                       // `seen` can be a plain bool: the calling thread writes it here and reads
                       // it after parallel_for has ended.
                       seen = wait_for(stopped);
                       return;
                     }
                     ++entered;
                     try {
                       for (;;) vexto::poll_host_signals();
                     } catch (const vexto::WorkStopped&) {
                       ++stopped;
                       throw;
                     }
                   },
                   4),
               vexto::WorkStopped);
  EXPECT_TRUE(seen);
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
                     // Reaching this line takes an item after item 0, so the earlier failure must
                     // not have kept the next item from starting.
                     outer = true;
                     vexto::poll_host_signals();
                   },
                   1),
               vexto::WorkStopped);
}

TEST(ThreadPool, AForkedChildRunsTasksOnNewWorkers) {
  vexto::ThreadPool pool(2);
  std::atomic<bool> inside{false}, release{false};
  // Keeps one worker in the middle of a task during the fork, so the child inherits a pool whose
  // threads were in use.
  auto busy = pool.submit([&] {
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!inside.load()) std::this_thread::yield();
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // a hang ends the child
    std::vector<std::future<int>> results;
    for (int i = 0; i < 8; ++i) results.push_back(pool.submit([i] { return i + 1; }));
    int sum = 0;
    for (auto& r : results) sum += r.get();
    vexto::parallel_for(16, [](size_t) {}, 4);
    // 1 + 2 + ... + 8 = 36. _exit skips destructors and exit handlers, so the child neither joins
    // the parent's workers nor runs the rest of the test program.
    _exit(sum == 36 && pool.size() == 2 ? 0 : 3);
  }
  // Set after the fork, so the child's copy of `release` stays false: its tasks must finish
  // without the busy one.
  release = true;
  busy.get();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
