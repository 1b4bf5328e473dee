#include "core/fork_safe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Forks while `busy` runs on another thread, once it has said it is ready;
// the child runs `check` under an alarm (a hang ends it by SIGALRM) and
// exits 0 when it finished.
template <class Busy, class Check>
void fork_beside(Busy busy, Check check) {
  std::atomic<bool> ready{false}, done{false};
  std::thread t([&] { busy(ready, done); });
  while (!ready.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    check();
    _exit(0);
  }
  done = true;
  t.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

vexto::Mutex g_mutex;
vexto::TimedMutex g_timed;
vexto::RecursiveMutex g_recursive;

}  // namespace

TEST(ForkSafe, LocksHeldByAnotherThreadStartFreeInTheChild) {
  fork_beside(
      [](std::atomic<bool>& ready, std::atomic<bool>& done) {
        std::lock_guard<std::mutex> a(g_mutex);
        std::lock_guard<std::timed_mutex> b(g_timed);
        std::lock_guard<std::recursive_mutex> c(g_recursive);
        std::lock_guard<std::recursive_mutex> twice(g_recursive);
        ready = true;
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      [] {
        if (!g_mutex.held_at_fork() || !g_timed.held_at_fork() || !g_recursive.held_at_fork()) _exit(3);
        std::lock_guard<std::mutex> a(g_mutex);
        std::lock_guard<std::timed_mutex> b(g_timed);
        std::lock_guard<std::recursive_mutex> c(g_recursive);
        std::lock_guard<std::recursive_mutex> d(g_recursive);
      });
}

TEST(ForkSafe, ConditionVariableWithAWaiterOfTheParentServesTheChild) {
  static vexto::Mutex mu;
  static vexto::ConditionVariable cv;
  fork_beside(
      [](std::atomic<bool>& ready, std::atomic<bool>& done) {
        std::unique_lock<std::mutex> lock(mu);
        ready = true;
        // Blocked in the wait at the fork (the parent notifies after it).
        while (!done.load()) cv.wait_for(lock, std::chrono::milliseconds(200));
      },
      [] {
        // The parent's waiter, gone, takes a signal and never leaves; the
        // next notify waits for it to, unless the variable is fresh.
        cv.notify_one();
        bool go = false;
        std::thread waiter([&] {
          std::unique_lock<std::mutex> lock(mu);
          while (!go) cv.wait(lock);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 20; ++i) {
          {
            std::lock_guard<std::mutex> lock(mu);
            go = i == 19;
          }
          cv.notify_one();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cv.notify_all();
        waiter.join();
      });
}

TEST(ForkSafe, ObjectsLeaveTheRegistryAndChildHooksRun) {
  static std::atomic<int> hook_runs{0};
  vexto::at_fork_child([] { hook_runs.fetch_add(1); });
  const unsigned generation = vexto::fork_generation();
  {
    vexto::Mutex gone;  // unlinks itself; the handler never touches it
  }
  vexto::Mutex held;
  held.lock();
  vexto::run_fork_child_resets_for_test();
  EXPECT_TRUE(held.held_at_fork());
  EXPECT_TRUE(held.try_lock());
  held.unlock();
  EXPECT_EQ(hook_runs.load(), 1);
  EXPECT_EQ(vexto::fork_generation(), generation + 1);
}
