// Frame decoding: any bytes, encrypted or plain.
#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "util/aes.hpp"
#include "websocket/frame.hpp"

// Decodes each input as plain text, as ciphertext and after encrypting it, the last so that
// arbitrary text also gets past decryption. Members of a plain request are read as text too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the key is set once, before the first decryption.
  static bool keyed = (util::SetAesKey("0123456789abcdef"), true);
  (void)keyed;
  std::string frame(reinterpret_cast<const char*>(data), size);
  auto plain = websocket::DecodeFrame(frame, false);
  if (plain.request) {
    for (const auto& [k, v] : plain.request->Object()) (void)plain.request->Text(k);
  }
  (void)websocket::DecodeFrame(frame, true);
  (void)websocket::DecodeFrame(util::EncryptToText(frame), true);
  return 0;
}
