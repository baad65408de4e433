/*
 * Classifies the text of incoming frames and encodes outgoing text into shared frames. Decoding
 * runs in a fixed order: line ends and outer whitespace first, then decryption if asked for, then
 * the tests for keep-alive, JSON and route. The first step that settles the matter returns early,
 * and a result whose kind was never set counts as a fault.
 */
#include "websocket/frame.hpp"

#include <boost/json.hpp>

#include "conf/settings.hpp"
#include "util/aes.hpp"

namespace websocket {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// CR LF pairs become spaces, then the ends are trimmed.
std::string NormalizeFrame(std::string_view frame) {
  if (frame.find("\r\n") == std::string_view::npos) return std::string(Trim(frame));
  std::string out;
  out.reserve(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // A CR in last place has no partner, so it is copied and left to the final trim; "a\r\nb"
    // gives "a b".
    if (frame[i] == '\r' && i + 1 < frame.size() && frame[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += frame[i];
    }
  }
  return std::string(Trim(out));
}

}  // namespace

DecodedFrame DecodeFrame(std::string_view frame, bool encrypted) {
  DecodedFrame out;
  std::string text = NormalizeFrame(frame);
  if (encrypted) {
    std::string plain;
    if (auto err = util::AesDecrypt(text, {}, plain)) {
      out.fault = err.Text();
      return out;
    }
    text = std::move(plain);
  }
  // Tested before the JSON parse, which would turn a bare word into kReject.
  if (text == "ping" || text == "PING") {
    out.kind = DecodedFrame::Kind::kKeepAlive;
    return out;
  }
  auto request = util::JsonObjectText::Parse(std::move(text));
  if (!request) {
    out.kind = DecodedFrame::Kind::kReject;
    return out;
  }
  // Each lookup yields null once an earlier one failed, so the single check below covers them all.
  const boost::json::value* route = request->Find("route");
  const boost::json::object* r = route ? route->if_object() : nullptr;
  const boost::json::value* cls = r ? r->if_contains("class") : nullptr;
  const boost::json::value* type = r ? r->if_contains("type") : nullptr;
  if (!cls || !type || !cls->is_string() || !type->is_string()) {
    out.fault = "route is not an object with string class and type";
    return out;
  }
  out.kind = DecodedFrame::Kind::kRequest;
  out.cls = std::string(cls->get_string());
  out.type = std::string(type->get_string());
  out.request = std::move(request);
  return out;
}

Frame EncodeFrame(std::string_view plain) {
  if (!conf::FramesEncrypted()) return std::make_shared<const std::string>(plain);
  return std::make_shared<const std::string>(util::EncryptToText(plain));
}

}  // namespace websocket
