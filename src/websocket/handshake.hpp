#pragma once
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <string>

namespace websocket {

// The server's answer to a WebSocket upgrade request, serialized: 101 with the accept key, or
// the refusal (400, or 426 for an unsupported version) with its reason as the body.
struct HandshakeAnswer {
  bool accepted = false;
  std::string reason;  // why it was refused
  std::string bytes;
};

HandshakeAnswer AnswerHandshake(
    const boost::beast::http::request<boost::beast::http::empty_body>& req);

}  // namespace websocket
