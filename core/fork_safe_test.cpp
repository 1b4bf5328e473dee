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
        c.mutex()->lock();  // twice
        ready = true;
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c.mutex()->unlock();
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
        while (!done.load()) cv.wait_for(lock, std::chrono::milliseconds(1));
      },
      [] {
        // A notify with phantom waiters of the parent can wait for them.
        for (int i = 0; i < 100; ++i) cv.notify_one();
        cv.notify_all();
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(1));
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
