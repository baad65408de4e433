#pragma once

#include <utility>

namespace util {

// A per-thread object for a `thread_local` declaration:
//   thread_local util::PerThread<std::string> scratch;  std::string& buf = *scratch;
// MinGW-w64 frees a thread's thread_local storage before it runs their destructors, so on
// Windows a thread_local with a destructor corrupts the heap when its thread ends (the pools at
// the ordered stop). There the object is never destroyed: one per thread, for the process's life.
template <class T>
class PerThread {
 public:
  template <class... Args>
      explicit PerThread(Args&&... args)
#if defined(__MINGW32__)
      : object_(*new T(std::forward<Args>(args)...)){}
#else
      : object_(std::forward<Args>(args)...) {
  }
#endif

        T
        &
        operator*() {
    return object_;
  }
  T* operator->() {
    return &object_;
  }

 private:
#if defined(__MINGW32__)
  T& object_;  // a reference: the wrapper itself has nothing to destroy
#else
  T object_;
#endif
};

}  // namespace util
