#pragma once
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conf/limits.hpp"
#include "websocket/send.hpp"
#include "websocket/wire.hpp"

namespace testing_support {

// A Send whose socket is a string: what it writes is read back frame by frame. `accept`
// bounds what one write takes (the socket's free space), so partial writes can be staged.
class StringSend : public websocket::Send::Link {
 public:
  explicit StringSend(boost::asio::io_context* loop = nullptr,
                      const conf::WebSocketLimits& limits = conf::kWebSocket)
      : send(std::make_shared<websocket::Send>(loop, limits, *this)) {
    send->Open();
  }
  ~StringSend() override { send->Stop(); }

  // The payloads of the whole frames written so far, and their opcodes.
  std::vector<std::string> Frames() const { return Parse().first; }
  std::vector<std::uint8_t> Opcodes() const { return Parse().second; }
  std::string Written() const {
    std::lock_guard lock(mutex_);
    return wire_;
  }
  // Lets the socket take up to n more bytes and wakes a waiting Send.
  void Drain(std::size_t n) {
    accept += n;
    if (auto then = std::move(waiting_)) {
      waiting_ = nullptr;
      then({});
    }
  }

  std::size_t WriteSome(const std::vector<boost::asio::const_buffer>& buffers,
                        boost::system::error_code& ec) override {
    std::lock_guard lock(mutex_);
    ++writes;
    std::size_t n = 0;
    for (const auto& b : buffers) {
      std::size_t take = std::min(b.size(), accept - n);
      wire_.append(static_cast<const char*>(b.data()), take);
      n += take;
      if (n == accept) break;
    }
    accept -= n;
    if (n == 0) ec = boost::asio::error::would_block;
    return n;
  }
  void AwaitWritable(std::function<void(boost::system::error_code)> then) override {
    waiting_ = std::move(then);
  }
  void WriteFailed() override { ++failures; }
  void Overflowed() override { ++overflows; }
  void CloseSent() override { ++closes_sent; }

  std::shared_ptr<websocket::Send> send;
  std::size_t accept = static_cast<std::size_t>(-1);
  int writes = 0, failures = 0, overflows = 0, closes_sent = 0;

 private:
  std::pair<std::vector<std::string>, std::vector<std::uint8_t>> Parse() const {
    std::lock_guard lock(mutex_);
    std::pair<std::vector<std::string>, std::vector<std::uint8_t>> out;
    std::string_view rest = wire_;
    websocket::wire::Header h;
    while (websocket::wire::ParseHeader(rest, h) && rest.size() - h.size >= h.length) {
      out.first.emplace_back(rest.substr(h.size, h.length));
      out.second.push_back(h.opcode);
      rest.remove_prefix(h.size + h.length);
    }
    return out;
  }
  mutable std::mutex mutex_;
  std::string wire_;
  std::function<void(boost::system::error_code)> waiting_;
};

}  // namespace testing_support
