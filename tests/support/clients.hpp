#pragma once
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
  boost::json::value Json() const { return boost::json::parse(body); }
};

// One HTTP/1.1 request on a fresh connection.
HttpReply Http(unsigned short port, const std::string& method, const std::string& target,
               const std::string& body = "",
               const std::map<std::string, std::string>& headers = {});
// The same from another loopback address (a second machine on the event network).
HttpReply HttpFrom(const std::string& from, unsigned short port, const std::string& method,
                   const std::string& target, const std::string& body = "",
                   const std::map<std::string, std::string>& headers = {});
HttpReply HttpRaw(unsigned short port, const std::string& raw_request);
// A form body a=b&c=d from pairs.
std::string Form(const std::map<std::string, std::string>& fields);
// multipart/form-data body with one file part (and text fields); returns the content type.
std::string Multipart(const std::map<std::string, std::string>& fields,
                      const std::string& file_field, const std::string& filename,
                      const std::string& content, std::string& body);
std::string Encrypt(const std::string& plain);
std::string Decrypt(const std::string& text);

// Where a WebSocket client comes from and what its upgrade says.
struct WsFrom {
  std::string address = "127.0.0.1";  // another loopback address plays a guest's phone
  std::map<std::string, std::string> headers;
  int receive_buffer = 0;  // bytes; a small one plays a peer that reads nothing (0: default)
};

// A websocket page client: frames are encrypted unless plain is set.
class WsClient {
 public:
  WsClient(unsigned short port, bool plain = false);
  WsClient(unsigned short port, const WsFrom& from);
  ~WsClient();
  void SendText(const std::string& text);  // as a JSON/plain text (encrypted unless plain)
  void SendRaw(const std::string& frame, bool binary = false);  // frame as is
  void Ping();
  // Next text message decoded; nothing on time-out or close.
  std::optional<std::string> Receive(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::optional<boost::json::value> ReceiveJson(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Receives until a message whose route type equals type (others are skipped).
  std::optional<boost::json::value> ReceiveType(
      const std::string& type, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // True when nothing arrives within the time (the client stays usable).
  bool Silent(std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
  // Close code after the server closed, or nothing.
  std::optional<int> CloseCode() const { return close_code_; }
  bool Closed() const { return closed_; }
  bool pong_seen() const { return pong_seen_; }
  // Sends a request {route:{class,type}, ...members}.
  void Request(const std::string& cls, const std::string& type, boost::json::object members = {});

 private:
  void StartRead();
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool reading_ = false;
  bool plain_;
  bool closed_ = false;
  bool pong_seen_ = false;
  std::optional<int> close_code_;
};

}  // namespace testing_support
