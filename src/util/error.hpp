#pragma once
#include <string>
#include <utility>

namespace util {

// Result of an operation that may fail: empty when it succeeded, else the reason text.
class Error {
 public:
  Error() = default;
  static Error Of(std::string text) { return Error(std::move(text)); }
  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }

 private:
  explicit Error(std::string text) : text_(std::move(text)), failed_(true) {}
  std::string text_;
  bool failed_ = false;
};

inline const char* kRecordNotFound = "record not found";

}  // namespace util
