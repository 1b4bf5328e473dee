#include "core/fork_safe.h"

#include <atomic>

namespace vexto {

namespace {

constexpr int kMaxChildHooks = 64;

// All constant-initialised: usable by objects made during any library's
// load, before this file's own dynamic initialisation.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
ForkRegistered* g_head = nullptr;
void (*g_hooks[kMaxChildHooks])() = {};
int g_hook_count = 0;
bool g_installed = false;
std::atomic<unsigned> g_generation{0};

// Held across the fork so the child inherits the list whole; every holder
// only links or unlinks one object.
void before_fork() { pthread_mutex_lock(&g_lock); }
void after_fork_in_parent() { pthread_mutex_unlock(&g_lock); }

}  // namespace

struct ForkRegistry {
  static void install_locked() {
    if (g_installed) return;
    g_installed = true;
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
  }
  // The list is whole (the lock was held across the fork) and this is the
  // only thread: the lock is made free first, so a reset or hook may make
  // new registered objects (they join at the head, unvisited).
  static void after_fork_in_child() noexcept {
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    g_lock = fresh;
    g_generation.fetch_add(1, std::memory_order_relaxed);
    for (ForkRegistered* r = g_head; r != nullptr; r = r->next_) r->reset_(r);
    const int hooks = g_hook_count;
    for (int i = 0; i < hooks; ++i) g_hooks[i]();
  }
};

ForkRegistered::ForkRegistered(Reset reset) noexcept : reset_(reset) {
  pthread_mutex_lock(&g_lock);
  ForkRegistry::install_locked();
  next_ = g_head;
  if (g_head != nullptr) g_head->prev_ = this;
  g_head = this;
  pthread_mutex_unlock(&g_lock);
}

ForkRegistered::~ForkRegistered() {
  pthread_mutex_lock(&g_lock);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    g_head = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  pthread_mutex_unlock(&g_lock);
}

void at_fork_child(void (*fn)()) noexcept {
  pthread_mutex_lock(&g_lock);
  ForkRegistry::install_locked();
  if (g_hook_count < kMaxChildHooks) g_hooks[g_hook_count++] = fn;
  pthread_mutex_unlock(&g_lock);
}

unsigned fork_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

void run_fork_child_resets_for_test() noexcept {
  before_fork();
  ForkRegistry::after_fork_in_child();
}

}  // namespace vexto
