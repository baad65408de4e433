#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_text.hpp"

namespace websocket {

// What one incoming frame turned out to be.
struct DecodedFrame {
  enum class Kind { kKeepAlive, kReject, kRequest, kFault };
  Kind kind = Kind::kFault;
  std::string fault;  // reason, for kFault
  std::optional<util::JsonObjectText> request;
  std::string cls;
  std::string type;

  std::string RouteKey() const { return "/" + cls + "/" + type; }
};

// An outgoing frame's text: encrypted (or plain, under no_encrypt), shared by every receiver.
using Frame = std::shared_ptr<const std::string>;

// The frame text of a message: encrypted once, unless frames travel plain.
Frame EncodeFrame(std::string_view plain);

// CR LF -> space, trim, decrypt unless `encrypted` is false, then classify.
DecodedFrame DecodeFrame(std::string_view frame, bool encrypted);

}  // namespace websocket
