// Locks, pools and process state that a forked child can use.
//
// A child of fork has only the thread that forked: a lock another thread
// held stays held there for ever, a condition variable keeps waiters that
// no longer exist, and a pool's workers are gone. Every such object of ours
// is enlisted in one registry at construction and set back to its fresh
// state by the registry's child handler, as the host re-creates its own
// locks in the child. Objects meant to live for the process are defined at
// namespace scope (made at load), never as function-local statics made on
// first use: a thread inside such an initialisation at the fork would leave
// its guard taken in the child.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace vexto {

// An object the registry resets in a forked child. `reset` runs there with
// only the forking thread alive, before any other code of the child; it may
// allocate and make new registered objects, but must take no lock that a
// thread of the parent could have held.
class ForkRegistered {
 public:
  using Reset = void (*)(ForkRegistered* self) noexcept;
  explicit ForkRegistered(Reset reset) noexcept;
  ~ForkRegistered();
  ForkRegistered(const ForkRegistered&) = delete;
  ForkRegistered& operator=(const ForkRegistered&) = delete;

 private:
  friend struct ForkRegistry;
  Reset reset_;
  ForkRegistered* prev_ = nullptr;
  ForkRegistered* next_ = nullptr;
};

// A standard lock or condition variable that starts free in a forked
// child. Usable wherever the standard type is (it is one).
template <class Base>
class ForkSafe : public Base, private ForkRegistered {
 public:
  ForkSafe() noexcept : Base(), ForkRegistered(&reset) {}

  // Whether the last fork found it held (by a thread the child lacks): data
  // it guards may be half changed there.
  bool held_at_fork() const noexcept { return held_at_fork_; }

 private:
  static void reset(ForkRegistered* self) noexcept;
  bool held_at_fork_ = false;
};

using Mutex = ForkSafe<std::mutex>;
using TimedMutex = ForkSafe<std::timed_mutex>;
using RecursiveMutex = ForkSafe<std::recursive_mutex>;

// Also waits with a std::unique_lock<Mutex> (as `std::unique_lock lock(mu)`
// deduces for a Mutex).
class ConditionVariable : public ForkSafe<std::condition_variable> {
 public:
  using std::condition_variable::wait;
  using std::condition_variable::wait_for;
  using std::condition_variable::wait_until;
  template <class... Args>
  void wait(std::unique_lock<Mutex>& lock, Args&&... args) {
    Adopted a(lock);
    std::condition_variable::wait(a.lock, std::forward<Args>(args)...);
  }
  template <class... Args>
  auto wait_for(std::unique_lock<Mutex>& lock, Args&&... args) {
    Adopted a(lock);
    return std::condition_variable::wait_for(a.lock, std::forward<Args>(args)...);
  }
  template <class... Args>
  auto wait_until(std::unique_lock<Mutex>& lock, Args&&... args) {
    Adopted a(lock);
    return std::condition_variable::wait_until(a.lock, std::forward<Args>(args)...);
  }

 private:
  // The same hold seen as the standard lock type, for the wait only.
  struct Adopted {
    explicit Adopted(std::unique_lock<Mutex>& held) : lock(*held.mutex(), std::adopt_lock) {}
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };
};

// Runs `fn()` in every forked child (same rules as Reset), in
// registration order, after the registered objects are reset (their
// held_at_fork known). For process state that is not a lock: connection
// generations, counters, a cache whose guard was held.
void at_fork_child(void (*fn)()) noexcept;

// How many forks this process is away from the first process that loaded
// us: 0 in it, 1 in its child, ...
unsigned fork_generation() noexcept;

// The registry's internal handler, for the registry's own tests.
void run_fork_child_resets_for_test() noexcept;

template <class Base>
void ForkSafe<Base>::reset(ForkRegistered* self) noexcept {
  auto* me = static_cast<ForkSafe*>(self);
  if constexpr (std::is_same_v<Base, std::condition_variable>) {
    pthread_cond_t fresh = PTHREAD_COND_INITIALIZER;
    *me->native_handle() = fresh;
  } else {
    // Held by a thread the child lacks (the forking thread holds none of
    // ours: no lock of ours is held while host code runs).
    me->held_at_fork_ = pthread_mutex_trylock(me->native_handle()) != 0;
    if constexpr (std::is_same_v<Base, std::recursive_mutex>) {
      pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
      *me->native_handle() = fresh;
    } else {
      pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
      *me->native_handle() = fresh;
    }
  }
}

}  // namespace vexto
