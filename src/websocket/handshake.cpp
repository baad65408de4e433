/*
 * Decides whether an HTTP request may become a WebSocket connection and serializes the reply
 * either way. AnswerHandshake runs its checks in order and goes through Refuse at the first
 * failure, so a request with several faults reports one reason. Nothing is sent here: the caller
 * gets the bytes and a flag for the outcome.
 */
#include "websocket/handshake.hpp"

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "websocket/wire.hpp"

namespace websocket {

namespace http = boost::beast::http;

namespace {

template <class Body>
std::string Serialize(const http::response<Body>& res) {
  std::ostringstream out;
  out << res;
  return std::move(out).str();
}

HandshakeAnswer Refuse(const http::request<http::empty_body>& req, http::status status,
                       std::string reason) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::server, "contract");
  // A 426 names the version the server speaks, so the client can retry with it.
  if (status == http::status::upgrade_required) res.set(http::field::sec_websocket_version, "13");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = reason;
  // Derives Content-Length from the body, so it must follow the body's assignment.
  res.prepare_payload();
  return {false, std::move(reason), Serialize(res)};
}

}  // namespace

HandshakeAnswer AnswerHandshake(const http::request<http::empty_body>& req) {
  // Beast encodes the version as major times ten plus minor: HTTP/1.0 gives 10 and is refused,
  // HTTP/1.1 gives 11.
  if (req.version() < 11) return Refuse(req, http::status::bad_request, "HTTP/1.1 required");
  if (req.method() != http::verb::get)
    return Refuse(req, http::status::bad_request, "Wrong method");
  auto key = req[http::field::sec_websocket_key];
  if (key.empty()) return Refuse(req, http::status::bad_request, "Missing Sec-WebSocket-Key");
  // A key is 16 random bytes in base64: 24 characters.
  if (key.size() != 24) return Refuse(req, http::status::bad_request, "Invalid Sec-WebSocket-Key");
  auto version = req[http::field::sec_websocket_version];
  if (version.empty())
    return Refuse(req, http::status::bad_request, "Missing Sec-WebSocket-Version");
  if (version != "13")
    return Refuse(req, http::status::upgrade_required, "Unsupported Sec-WebSocket-Version");
  http::response<http::empty_body> res{http::status::switching_protocols, req.version()};
  res.set(http::field::upgrade, "websocket");
  res.set(http::field::connection, "upgrade");
  res.set(http::field::sec_websocket_accept, wire::AcceptKey(key));
  res.set(http::field::server, "contract");
  return {true, {}, Serialize(res)};
}

}  // namespace websocket
