/*
 * Turns raw bytes into frame fields and back, keeping no state between calls. ParseHeader only
 * fills in the fields, so CheckHeader has to judge them before the payload is accepted and passed
 * through Unmask. On the way out, EncodeHeader must return the same length as HeaderSize, because
 * Send::Advance relies on the latter to count which frames of a batch are fully written.
 */
#include "websocket/wire.hpp"

#include <openssl/sha.h>

#include <cstring>

#include "util/aes.hpp"

namespace websocket::wire {

bool ParseHeader(std::string_view data, Header& out) {
  if (data.size() < 2) return false;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  out.fin = (byte(0) & 0x80) != 0;
  out.rsv = static_cast<std::uint8_t>((byte(0) >> 4) & 0x07);
  out.opcode = byte(0) & 0x0F;
  out.masked = (byte(1) & 0x80) != 0;
  std::uint64_t length = byte(1) & 0x7F;
  std::size_t pos = 2;
  std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  // Some fields are already set when this returns false, so out is usable only after true. A
  // masked frame with length mark 126 needs 2 + 2 + 4 = 8 bytes.
  if (data.size() < pos + extra + (out.masked ? 4 : 0)) return false;
  if (extra) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(pos + i);
    pos += extra;
  }
  out.length = length;
  if (out.masked) {
    for (std::size_t i = 0; i < 4; ++i) out.mask[i] = byte(pos + i);
    pos += 4;
  }
  out.size = pos;
  return true;
}

std::uint16_t CheckHeader(const Header& h, bool in_message, std::uint64_t room) {
  if (h.rsv != 0 || !h.masked) return kProtocolError;
  switch (h.opcode) {
    case kClose:
    case kPing:
    case kPong:
      return h.fin && h.length <= 125 ? 0 : kProtocolError;
    case kContinuation:
      if (!in_message) return kProtocolError;
      break;
    case kText:
    case kBinary:
      if (in_message) return kProtocolError;
      break;
    default:
      return kProtocolError;
  }
  // Control frames have returned above, so room limits data frames only; a length equal to room
  // still passes.
  return h.length > room ? kTooBig : 0;
}

void Unmask(char* data, std::size_t size, const std::array<std::uint8_t, 4>& mask) {
  std::uint64_t word;
  std::uint8_t key[8];
  // The mask twice over lets eight bytes be XORed at once; copying with memcpy keeps this
  // independent of byte order and alignment.
  for (int i = 0; i < 8; ++i) key[i] = mask[i % 4];
  std::memcpy(&word, key, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= word;
    std::memcpy(data + i, &chunk, 8);
  }
  // i is a multiple of 8 here, so i % 4 stays in step with the mask: of 13 bytes, 8 to 12 remain,
  // starting at mask[0].
  for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ mask[i % 4]);
}

std::size_t EncodeHeader(std::uint8_t opcode, std::size_t size, std::array<std::uint8_t, 10>& out) {
  out[0] = static_cast<std::uint8_t>(0x80 | opcode);
  if (size < 126) {
    out[1] = static_cast<std::uint8_t>(size);
    return 2;
  }
  if (size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(size);
    return 4;
  }
  out[1] = 127;
  // Most significant byte first: size 65536 puts 1 in out[7] and 0 in the other seven.
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(size >> (8 * (7 - i)));
  return 10;
}

std::string CloseFrame(std::uint16_t code) {
  std::string frame{static_cast<char>(0x80 | kClose), 0};
  if (code == 0) return frame;
  // Code 1000 is 0x03E8, so the two payload bytes are 03 E8.
  frame[1] = 2;
  frame += static_cast<char>(code >> 8);
  frame += static_cast<char>(code & 0xFF);
  return frame;
}

bool IsUtf8(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Frames are mostly ASCII (base64 or JSON): skip it eight bytes at a time.
    std::uint64_t word;
    if (i + 8 <= n &&
        (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    std::uint8_t c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off at the end is refused, so text must not stop inside a character.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by len: C0 80 decodes to 0, below 0x80, and is refused although its bit
    // patterns fit.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string AcceptKey(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return util::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace websocket::wire
