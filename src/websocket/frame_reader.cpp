/*
 * Cuts the incoming byte stream into WebSocket frames, joins fragments into messages and hands
 * both control frames and messages to a Handler. Feed puts new bytes behind the kept remainder,
 * and Consume works through whole frames until one is incomplete or the handler asks for a pause.
 * Resume continues with that remainder without new input. After Clear all input is ignored, while
 * DropMessages still lets control frames through.
 */
#include "websocket/frame_reader.hpp"

#include <algorithm>

namespace websocket {

bool FrameReader::Feed(char* data, std::size_t size, Handler& handler) {
  if (discarding_) return true;
  if (partial_.empty()) return Consume(data, size, handler);
  // Moved to a local because Keep and Clear rewrite partial_ while Consume is still reading these
  // bytes.
  std::string pending = std::move(partial_);
  partial_.clear();
  pending.append(data, size);
  return Consume(pending.data(), pending.size(), handler);
}

bool FrameReader::Resume(Handler& handler) {
  if (partial_.empty() || discarding_) return true;
  std::string pending = std::move(partial_);
  partial_.clear();
  return Consume(pending.data(), pending.size(), handler);
}

void FrameReader::DropMessages() {
  dropping_ = true;
  in_message_ = false;
  std::string().swap(message_);
}

void FrameReader::Clear() {
  discarding_ = true;
  std::string().swap(partial_);
  std::string().swap(message_);
}

bool FrameReader::Consume(char* data, std::size_t size, Handler& handler) {
  std::size_t pos = 0;
  while (pos < size) {
    wire::Header h;
    if (!wire::ParseHeader({data + pos, size - pos}, h)) break;
    // The min stops the unsigned subtraction from wrapping: with a limit of 100, 70 bytes
    // collected leave 30, and 100 or more leave 0.
    std::uint64_t room = max_message_ - std::min(message_.size(), max_message_);
    if (auto fault = wire::CheckHeader(h, in_message_, room)) {
      Clear();
      handler.OnFault(static_cast<wire::CloseCode>(fault));
      return true;
    }
    // An incomplete frame is kept still masked, header included, so the next pass can parse it
    // afresh.
    if (size - pos - h.size < h.length) break;
    char* payload = data + pos + h.size;
    auto length = static_cast<std::size_t>(h.length);
    wire::Unmask(payload, length, h.mask);
    pos += h.size + length;
    if (!OnFrame(h, {payload, length}, handler)) {
      Keep(data + pos, size - pos);
      return false;
    }
    if (discarding_) return true;
  }
  Keep(data + pos, size - pos);
  return true;
}

// False when reading must pause.
bool FrameReader::OnFrame(const wire::Header& h, std::string_view payload, Handler& handler) {
  switch (h.opcode) {
    case wire::kPing:
      handler.OnPing(payload);
      return true;
    case wire::kPong:
      return true;
    case wire::kClose:
      handler.OnClose(payload);
      return false;
    default:
      break;
  }
  if (dropping_) return true;
  // Continuations keep the type set by the message's first frame.
  if (h.opcode != wire::kContinuation) text_ = h.opcode == wire::kText;
  if (!h.fin) {
    in_message_ = true;
    message_.append(payload);
    return true;
  }
  bool assembled = in_message_;
  if (assembled) {
    in_message_ = false;
    message_.append(payload);
    payload = message_;
  }
  if (text_ && !wire::IsUtf8(payload)) {
    Clear();
    handler.OnFault(wire::kBadPayload);
    return true;
  }
  bool go_on = handler.OnMessage(payload);
  // Released only after OnMessage, since payload points into message_.
  if (assembled) std::string().swap(message_);
  return go_on;
}

void FrameReader::Keep(const char* data, std::size_t size) {
  if (discarding_ || size == 0) return std::string().swap(partial_);
  partial_.assign(data, size);
}

}  // namespace websocket
