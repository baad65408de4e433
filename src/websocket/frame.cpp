#include "websocket/frame.hpp"

#include <boost/json.hpp>

#include "util/aes.hpp"

namespace websocket {

namespace {

std::string NormalizeFrame(std::string_view frame) {
  std::string out;
  out.reserve(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\r' && i + 1 < frame.size() && frame[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += frame[i];
    }
  }
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::size_t b = 0, e = out.size();
  while (b < e && space(out[b])) ++b;
  while (e > b && space(out[e - 1])) --e;
  return out.substr(b, e - b);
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
  if (text == "ping" || text == "PING") {
    out.kind = DecodedFrame::Kind::kKeepAlive;
    return out;
  }
  auto request = util::JsonObjectText::Parse(std::move(text));
  if (!request) {
    out.kind = DecodedFrame::Kind::kReject;
    return out;
  }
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

}  // namespace websocket
