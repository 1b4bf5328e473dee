// One object of type T per thread, destroyed when the thread ends.
#pragma once

namespace vexto::segment {

// The calling thread's T. A thread-local object with a destructor costs
// several look-ups an access in a shared library (its guard, the object);
// the plain pointer kept beside it costs one.
template <typename T>
T& per_thread() {
  thread_local T* cached = nullptr;
  if (cached != nullptr) return *cached;
  thread_local T owned;
  cached = &owned;
  return owned;
}

}  // namespace vexto::segment
