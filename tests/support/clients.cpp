/*
 * Gives the tests blocking HTTP calls and a WebSocket client that talk to a server on the loopback
 * address. Each HTTP call opens its own connection and returns one reply. WsClient keeps one read
 * pending that queues decoded messages in inbox_, but its handler runs only while Receive runs
 * io_, so ReceiveJson, ReceiveType and Silent all go through Receive. Unless the client is plain,
 * SendText encrypts and the read handler decrypts; SendRaw sends its bytes as they are.
 */
#include "support/clients.hpp"

#include "support/server_process.hpp"
#include "util/aes.hpp"
#include "util/url.hpp"

namespace testing_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string Encrypt(const std::string& plain) {
  std::string cipher;
  util::AesEncrypt(plain, TestKey(), cipher);
  return util::Base64Encode(cipher);
}

std::string Decrypt(const std::string& text) {
  std::string plain;
  // A true result from AesDecrypt means failure. The marker keeps the received text, so a failed
  // comparison shows what arrived.
  if (util::AesDecrypt(text, TestKey(), plain)) return "<undecryptable:" + text + ">";
  return plain;
}

HttpReply Http(unsigned short port, const std::string& method, const std::string& target,
               const std::string& body, const std::map<std::string, std::string>& headers) {
  return HttpFrom("127.0.0.1", port, method, target, body, headers);
}

HttpReply HttpFrom(const std::string& from, unsigned short port, const std::string& method,
                   const std::string& target, const std::string& body,
                   const std::map<std::string, std::string>& headers) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.socket().open(tcp::v4());
  // The socket is opened and bound before connecting so that the connection comes from the address
  // in from; port 0 lets the system pick a free port.
  stream.socket().bind(tcp::endpoint(net::ip::make_address(from), 0));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  // Beast has no verb for an unusual method name, so the name is sent as given.
  if (req.method() == http::verb::unknown) req.method_string(method);
  req.set(http::field::host, "127.0.0.1");
  bool has_type = false;
  // Applied after Host, so a caller can replace it. The form content type below is only a default
  // for a body without one.
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    if (beast::iequals(k, "content-type")) has_type = true;
  }
  if (!body.empty() && !has_type)
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  // Runs once the body is set, because it derives Content-Length from it.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  // A HEAD reply may announce a length but carries no body; without this the parser would wait for
  // those bytes.
  if (method == "HEAD") parser.skip(true);
  HttpReply out;
  beast::error_code ec;
  http::read(stream, buf, parser, ec);
  // A failed read yields an untouched HttpReply, whereas a failed connect or write throws.
  if (ec) return out;
  auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are stored in lower case, so look them up that way; when a header repeats, the last
    // value wins.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  return out;
}

HttpReply HttpRaw(unsigned short port, const std::string& raw) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // A server may answer before the whole request is sent (413); read the answer all the same.
  beast::error_code ec;
  net::write(stream, net::buffer(raw), ec);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res, ec);
  HttpReply out;
  if (ec) return out;
  out.status = res.result_int();
  out.body = res.body();
  return out;
}

std::string Form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += util::QueryEscape(k) + "=" + util::QueryEscape(v);
  }
  return out;
}

// Fills body and returns the matching Content-Type value, which the caller must send with it. An
// empty file_field leaves the file part out. Names and values are written unescaped, so they must
// not hold quotes, line breaks in a name, or the boundary itself.
std::string Multipart(const std::map<std::string, std::string>& fields,
                      const std::string& file_field, const std::string& filename,
                      const std::string& content, std::string& body) {
  const std::string boundary = "----contractTestBoundary7MA4YWxk";
  body.clear();
  for (const auto& [k, v] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v +
            "\r\n";
  }
  if (!file_field.empty()) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file_field +
            "\"; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return "multipart/form-data; boundary=" + boundary;
}

// The delegated constructor completes the handshake first; setting plain_ afterwards is in time
// because no message has been coded yet.
WsClient::WsClient(unsigned short port, bool plain) : WsClient(port, WsFrom{}) {
  plain_ = plain;
}

WsClient::WsClient(unsigned short port, const WsFrom& from) : ws_(io_), plain_(false) {
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.open(tcp::v4());
  // Set before connecting, because TCP settles its window scaling during the connection handshake.
  if (from.receive_buffer > 0)
    socket.set_option(net::socket_base::receive_buffer_size(from.receive_buffer));
  socket.bind(tcp::endpoint(net::ip::make_address(from.address), 0));
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // The decorator adds headers to the upgrade request, so it must be installed before handshake.
  ws_.set_option(beast::websocket::stream_base::decorator(
      [headers = from.headers](beast::websocket::request_type& req) {
        for (const auto& [k, v] : headers) req.set(k, v);
      }));
  ws_.handshake("127.0.0.1", "/contract");
  // Without this the ten-second limit would also end later reads; Receive keeps its own deadline.
  beast::get_lowest_layer(ws_).expires_never();
  // Beast calls this only from within a read, so pong_seen_ changes only while a Receive call is
  // running io_.
  ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
    if (kind == beast::websocket::frame_type::pong) pong_seen_ = true;
  });
}

// Drops the TCP connection without a WebSocket close frame. The error is swallowed because a
// destructor must not throw.
WsClient::~WsClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void WsClient::SendRaw(const std::string& frame, bool binary) {
  // The mode stays on the stream, so it is set for each frame. Write errors are ignored here; a
  // lost connection shows up in Receive.
  ws_.binary(binary);
  beast::error_code ec;
  ws_.write(net::buffer(frame), ec);
}

void WsClient::SendText(const std::string& text) {
  SendRaw(plain_ ? text : Encrypt(text));
}

void WsClient::Ping() {
  beast::error_code ec;
  ws_.ping({}, ec);
}

void WsClient::Request(const std::string& cls, const std::string& type,
                       boost::json::object members) {
  // Overwrites any "route" the caller put in members.
  members["route"] = boost::json::object{{"class", cls}, {"type", type}};
  SendText(boost::json::serialize(members));
}

// Beast allows one read at a time on a stream, hence the reading_ guard. The handler clears the
// flag before calling StartRead again, or the chain would stop after one message. A read outlives
// a Receive that timed out, so a late message still reaches inbox_.
void WsClient::StartRead() {
  if (reading_ || closed_) return;
  reading_ = true;
  ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    reading_ = false;
    if (ec) {
      closed_ = true;
      // The close frame may have arrived even when answering it failed.
      if (ws_.reason().code != beast::websocket::close_code::none) close_code_ = ws_.reason().code;
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    // Beast appends to the buffer, so the old message must go before the next read.
    buffer_.consume(buffer_.size());
    inbox_.push_back(plain_ ? text : Decrypt(text));
    StartRead();
  });
}

// Returns nothing on timeout or once the connection is closed, but messages queued before the
// close are still handed out first.
std::optional<std::string> WsClient::Receive(std::chrono::milliseconds timeout) {
  StartRead();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (inbox_.empty() && !closed_ && std::chrono::steady_clock::now() < deadline) {
    // An io_context that ran out of work stays stopped until restarted. One handler may be only
    // part of a read, hence the loop.
    io_.restart();
    io_.run_one_until(deadline);
  }
  if (inbox_.empty()) return std::nullopt;
  std::string text = std::move(inbox_.front());
  inbox_.pop_front();
  return text;
}

std::optional<boost::json::value> WsClient::ReceiveJson(std::chrono::milliseconds timeout) {
  auto text = Receive(timeout);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(*text, ec);
  // Text that is not JSON, such as "pong", comes back as a JSON string, so an empty result means
  // that nothing arrived.
  if (ec) return boost::json::value(*text);
  return v;
}

// Messages of other types are dropped and later calls cannot see them. The timeout covers the
// whole search: with 10 s, an unrelated message after 3 s leaves 7 s for the next wait.
std::optional<boost::json::value> WsClient::ReceiveType(const std::string& type,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto v = ReceiveJson(left);
    if (!v) return std::nullopt;
    if (v->is_object() && v->as_object().contains("route") &&
        v->at("route").at("type") == type.c_str())
      return v;
  }
  return std::nullopt;
}

// False if a message arrives, which is then consumed, and also if the connection is closed.
bool WsClient::Silent(std::chrono::milliseconds timeout) {
  return !Receive(timeout).has_value() && !closed_;
}

}  // namespace testing_support
