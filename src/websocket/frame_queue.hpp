#pragma once
#include <cstddef>
#include <vector>

#include "websocket/frame.hpp"

namespace websocket {

// A connection's unsent frames, oldest first. Unlike std::deque it allocates nothing until the
// first frame and gives its memory back once drained, so an idle connection holds no buffer.
class FrameQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  const Frame& operator[](std::size_t i) const { return items_[head_ + i]; }
  void push_back(const Frame& frame) { items_.push_back(frame); }

  // Removes the n oldest frames.
  void pop_front(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) items_[head_ + i].reset();
    head_ += n;
    if (empty()) {
      Clear();
    } else if (head_ >= 1024 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  // Keeps the n oldest frames and drops the rest.
  void truncate(std::size_t n) {
    items_.resize(head_ + n);
    if (empty()) Clear();
  }

 private:
  void Clear() {
    std::vector<Frame>().swap(items_);
    head_ = 0;
  }
  std::vector<Frame> items_;
  std::size_t head_ = 0;
};

}  // namespace websocket
