#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The WebSocket wire format (RFC 6455) as a server speaks it: client frames arrive masked,
// server frames leave unmasked and unfragmented, and no extension is negotiated.
namespace websocket::wire {

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Close codes this server sends or tells apart.
enum CloseCode : std::uint16_t {
  kNormal = 1000,
  kGoingAway = 1001,
  kProtocolError = 1002,
  kNoStatus = 1005,
  kAbnormal = 1006,
  kBadPayload = 1007,
  kPolicyError = 1008,
  kTooBig = 1009,
};

struct Header {
  bool fin = false;
  std::uint8_t rsv = 0;  // the three reserved bits
  std::uint8_t opcode = 0;
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  std::uint64_t length = 0;  // of the payload
  std::size_t size = 0;      // of the header itself
};

// Reads the frame header at the start of `data`; false while it is incomplete.
bool ParseHeader(std::string_view data, Header& out);

// What is wrong with a client frame's header, as the close code to answer with; 0 when it is
// sound. `in_message`: a fragmented message is being received; `room`: payload bytes the
// message may still grow by.
std::uint16_t CheckHeader(const Header& h, bool in_message, std::uint64_t room);

// Unmasks a client payload in place.
void Unmask(char* data, std::size_t size, const std::array<std::uint8_t, 4>& mask);

// Bytes of the header of a server frame with this payload size.
constexpr std::size_t HeaderSize(std::size_t size) {
  return size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
}

// Writes the header of an unmasked, final frame; returns its length.
std::size_t EncodeHeader(std::uint8_t opcode, std::size_t size, std::array<std::uint8_t, 10>& out);

// A whole close frame with the given code (none when 0).
std::string CloseFrame(std::uint16_t code);

bool IsUtf8(std::string_view text);

// The Sec-WebSocket-Accept answer to a Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

}  // namespace websocket::wire
