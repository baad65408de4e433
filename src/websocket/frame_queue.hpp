#pragma once
#include <cstddef>
#include <vector>

#include "websocket/frame.hpp"
#include "websocket/wire.hpp"

namespace websocket {

// A frame waiting to be written: shared text, or a control frame's payload.
struct OutFrame {
  Frame payload;
  std::uint8_t opcode = wire::kText;
};

// A connection's unsent frames, oldest first. Unlike std::deque it allocates nothing until the
// first frame and gives its memory back once drained, so an idle connection holds no buffer.
class FrameQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  const OutFrame& operator[](std::size_t i) const { return items_[head_ + i]; }
  void push_back(OutFrame frame) { items_.push_back(std::move(frame)); }

  // Removes the n oldest frames.
  void pop_front(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) items_[head_ + i].payload.reset();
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
    std::vector<OutFrame>().swap(items_);
    head_ = 0;
  }
  std::vector<OutFrame> items_;
  std::size_t head_ = 0;
};

}  // namespace websocket
