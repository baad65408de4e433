#pragma once

#include <utility>

namespace platform {

// A per-thread object for a `thread_local` declaration:
//   thread_local platform::PerThread<std::string> scratch;  std::string& buf = *scratch;
// MinGW-w64 frees a thread's thread_local storage before it runs their destructors, so on
// Windows a thread_local with a destructor corrupts the heap when its thread ends (the pools at
// the ordered stop). There the object is never destroyed: one per thread, for the process's life.
template <class T>
class PerThread {
 public:
  template <class... Args>
  explicit PerThread(Args&&... args) : object_(Make(std::forward<Args>(args)...)) {}

  T& operator*() { return object_; }
  T* operator->() { return &object_; }

 private:
#if defined(__MINGW32__)
  using Storage = T&;  // a reference: the wrapper itself has nothing to destroy
  template <class... Args>
  static T& Make(Args&&... args) {
    return *new T(std::forward<Args>(args)...);
  }
#else
  using Storage = T;
  template <class... Args>
  static T Make(Args&&... args) {
    return T(std::forward<Args>(args)...);
  }
#endif

  Storage object_;
};

}  // namespace platform
