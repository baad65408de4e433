#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "websocket/wire.hpp"

namespace websocket {

// Turns the bytes a client sends into whole messages and control frames. It owns no socket:
// the connection feeds it what each read brought, and tests feed it byte strings.
class FrameReader {
 public:
  // What the frames meant; implemented by the connection.
  class Handler {
   public:
    virtual ~Handler() = default;
    // A whole data message, text already checked as UTF-8; false pauses reading.
    virtual bool OnMessage(std::string_view message) = 0;
    virtual void OnPing(std::string_view payload) = 0;
    // The peer's closing frame; reading pauses for good.
    virtual void OnClose(std::string_view payload) = 0;
    // A frame breaking the protocol or the size limit; everything after it is dropped.
    virtual void OnFault(wire::CloseCode code) = 0;
  };

  explicit FrameReader(std::size_t max_message) : max_message_(max_message) {}

  // Handles every whole frame of what was kept plus data (unmasked in place) and keeps the
  // rest; false once reading must pause.
  bool Feed(char* data, std::size_t size, Handler& handler);
  // Handles what was kept when reading paused; false when it paused again.
  bool Resume(Handler& handler);
  // Bytes that arrived with the upgrade request, handled by the first Resume.
  void Hold(std::string_view early) { partial_.assign(early); }
  // From now on data frames are read and dropped: our closing frame is on its way.
  void DropMessages();
  // Frees everything held; the connection ended.
  void Clear();

 private:
  bool Consume(char* data, std::size_t size, Handler& handler);
  bool OnFrame(const wire::Header& h, std::string_view payload, Handler& handler);
  void Keep(const char* data, std::size_t size);

  const std::size_t max_message_;
  std::string partial_;  // bytes of an incomplete frame, or read ahead of a pause
  std::string message_;  // the fragments of a message so far
  bool in_message_ = false;
  bool text_ = false;  // the message being read is text
  bool dropping_ = false;
  bool discarding_ = false;  // after a fault
};

}  // namespace websocket
