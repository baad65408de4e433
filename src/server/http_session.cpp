/*
 * Runs one accepted connection as a loop of callbacks: read a header, choose how to read the body,
 * build an HttpRequest, run the router on a worker pool, write the reply and, on a kept-alive
 * connection, start again. A multipart body is spooled to a temporary file, while other bodies
 * stay in memory. An accepted /contract upgrade leaves the loop and takes the socket with it. A
 * request that cannot be read ends in Fail, which replies and then closes, or in Close, which
 * sends no reply.
 */
#include "server/http_session.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <memory>
#include <optional>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "exception/recovery.hpp"
#include "platform/asio_executors.hpp"
#include "platform/platform.hpp"
#include "server/manage_guard.hpp"
#include "server/multipart.hpp"
#include "server/range_file_body.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "websocket/connection.hpp"

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

// Only the first 19 characters, the length of the name, are compared, so "Multipart/Form-Data;
// boundary=x" matches too.
bool IsMultipart(std::string_view content_type) {
  return content_type.size() >= 19 &&
         beast::iequals(content_type.substr(0, 19), "multipart/form-data");
}

// Each pending callback holds a shared_ptr to the session, so the session lives while a step is
// outstanding and is destroyed once none is. One step starts the next, which is why the members
// need no lock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(platform::LoopSocket socket, const Router& router, websocket::Services& sockets,
              std::shared_ptr<void> ticket)
      : stream_(std::move(socket)),
        router_(router),
        sockets_(sockets),
        ticket_(std::move(ticket)) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object. Dispatch moves the first read onto the stream's executor, whatever thread calls.
  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

 private:
  void ReadHeader() {
    header_.emplace();
    header_->header_limit(conf::kHttp.header_bytes);
    // Which body limit applies is known only after OnHeader has seen the content type; Beast's
    // default is lifted so that it cannot refuse a large upload here.
    header_->body_limit(boost::none);
    stream_.expires_after(conf::kHttp.request_wait);
    http::async_read_header(
        stream_, buffer_, *header_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Fail(431, "Request Header Fields Too Large");
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout)
      return Close();
    if (ec) return Fail(400, "Bad HttpRequest");
    auto& req = header_->get();
    keep_alive_ = req.keep_alive();
    if (beast::websocket::is_upgrade(req)) {
      auto target = std::string(req.target());
      std::string_view path = std::string_view(target).substr(0, target.find('?'));
      if (path == "/contract") {
        if (!UpgradeAllowed(req)) return Fail(403, conf::msg::kManageRefused);
        stream_.expires_never();
        // buffer_ goes along because it may already hold bytes the client sent after the header,
        // and ticket_ so that the connection stays counted.
        websocket::AcceptConnection(sockets_, stream_.release_socket(), header_->release(),
                                    std::move(buffer_), std::move(ticket_));
        return;
      }
    }
    // An upgrade request for another path arrives here too and is handled as plain HTTP.
    if (!ManageAllowed(req)) return Fail(403, conf::msg::kManageRefused);
    if (IsMultipart(req[http::field::content_type])) {
      const std::uint64_t limit = conf::Get().upload_max_bytes;
      // A declared length over the limit is refused before a file is created; exactly the limit
      // passes. A chunked body declares none and is held to body_limit while it is read.
      if (auto declared = header_->content_length(); declared && *declared > limit)
        return Fail(413, "Request Entity Too Large");
      // The new parser takes over the parsed header and goes on with the body, so header_ is spent
      // until ReadHeader replaces it.
      file_.emplace(std::move(*header_));
      file_->body_limit(limit);
      body_file_ = util::TempFilePath("contract-body-");
      beast::error_code fec;
      file_->get().body().open(platform::Utf8(body_file_).c_str(), beast::file_mode::write, fec);
      if (fec) return Fail(500, "Internal Server Error");
      return ReadUpload();
    }
    string_.emplace(std::move(*header_));
    string_->body_limit(conf::kHttp.body_bytes);
    stream_.expires_after(conf::kHttp.request_wait);
    http::async_read(
        stream_, buffer_, *string_,
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->OnBody(e); });
  }

  // A spooled body is read piece by piece, each piece within the idle deadline: an upload may
  // take long, but one that stops sending is dropped.
  void ReadUpload() {
    if (file_->is_done()) return OnBody({});
    stream_.expires_after(conf::kHttp.upload_idle);
    http::async_read_some(stream_, buffer_, *file_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->OnBody(ec);
                            self->ReadUpload();
                          });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return Fail(413, "Request Entity Too Large");
    if (ec) {
      RemoveBodyFile();
      return Close();
    }
    auto request = std::make_shared<HttpRequest>();
    if (!BuildRequest(*request)) return Fail(400, "Bad HttpRequest");
    auto& pool = router_.IsSlow(*request) ? platform::SlowPool() : platform::BlockingPool();
    net::post(pool, [self = shared_from_this(), request]() mutable {
      auto response = std::make_shared<HttpResponse>();
      try {
        self->router_.Handle(*request, *response);
      } catch (...) {
        // The handler may have filled part of the response before it threw; it is replaced whole,
        // so only a bare 500 is sent.
        exception::Recover(std::current_exception());
        *response = HttpResponse{};
        response->status = 500;
      }
      request.reset();  // removes spooled multipart parts before the reply leaves
      // The stream is used only on its own executor, so the write is posted back there.
      net::post(self->stream_.get_executor(), [self, response] { self->Write(*response); });
    });
  }

  bool BuildRequest(HttpRequest& out) {
    auto fill = [&](auto& msg) {
      out.method = std::string(msg.method_string());
      out.target = std::string(msg.target());
      // Keys compare without case and assignment overwrites, so a repeated header keeps its last
      // value.
      for (const auto& f : msg) out.headers[std::string(f.name_string())] = std::string(f.value());
    };
    if (file_) {
      fill(file_->get());
      file_->get().body().close();
      out.body_file = body_file_;
      request_file_ = body_file_;  // removed with the request, whatever happens next
      body_file_.clear();
    } else {
      fill(string_->get());
      out.body = std::move(string_->get().body());
    }
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) out.remote = ep.address().to_string();
    // Accepts only a target of the form "/path?query"; others, such as "*", end in a 400. Path and
    // parameters come out percent-decoded, and "?a&b=2" gives ("a", "") and ("b", "2").
    auto url = boost::urls::parse_origin_form(out.target);
    if (!url) return false;
    out.path = url->path();
    for (auto p : url->params())
      out.query.emplace_back(p.key, p.has_value ? p.value : std::string());
    request_file_ = out.body_file;
    return true;
  }

  template <class Msg>
  void Apply(Msg& msg, const HttpResponse& res) {
    msg.result(res.status);
    msg.keep_alive(keep_alive_);
    for (const auto& [k, v] : res.headers) msg.set(k, v);
  }

  void Write(const HttpResponse& res) {
    RemoveBodyFile();
    if (res.head_only) {
      auto msg = std::make_shared<http::response<http::empty_body>>();
      Apply(*msg, res);
      // A head-only reply states the length the body would have had: for a 500-byte range,
      // Content-Length: 500 and no bytes.
      msg->content_length(res.file ? res.file->length : res.body.size());
      return Send(msg);
    }
    if (res.file) {
      auto msg = std::make_shared<http::response<RangeFileBody>>();
      Apply(*msg, res);
      beast::error_code ec;
      msg->body().file.open(platform::Utf8(res.file->path).c_str(), beast::file_mode::scan, ec);
      if (ec) {
        HttpResponse err;
        err.Text(404, "text/plain; charset=utf-8", "404 page not found");
        return Write(err);
      }
      msg->body().offset = res.file->offset;
      msg->body().length = res.file->length;
      msg->prepare_payload();
      return Send(msg, res.keep);
    }
    auto msg = std::make_shared<http::response<http::string_body>>();
    Apply(*msg, res);
    msg->body() = res.body;
    // 204 and 304 carry no body and get no Content-Length. For others an empty body is stated as
    // length 0, or the client would wait for the connection to close.
    if (res.status != 204 && res.status != 304) msg->prepare_payload();
    Send(msg);
  }

  template <class Msg>
  void Send(std::shared_ptr<Msg> msg, std::shared_ptr<void> keep = {}) {
    stream_.expires_after(conf::kHttp.request_wait);
    http::async_write(
        stream_, *msg,
        [self = shared_from_this(), msg, keep](beast::error_code ec, std::size_t) mutable {
          msg.reset();  // its file is closed before what it was kept for goes
          keep.reset();
          if (ec || !self->keep_alive_) return self->Close();
          // BuildRequest takes a set file_ to mean an upload, so a parser left over would make it
          // misread the next request. buffer_ is kept, since it may hold the start of that
          // request.
          self->file_.reset();
          self->string_.reset();
          self->ReadHeader();
        });
  }

  template <class Header>
  Caller CallerOf(const Header& req) {
    // The string_views in Caller point into req, so it must not outlive the header.
    Caller caller;
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) caller.peer = peer.address();
    caller.host = req[http::field::host];
    caller.origin = req[http::field::origin];
    caller.referer = req[http::field::referer];
    caller.fetch_site = req["Sec-Fetch-Site"];
    caller.fetch_mode = req["Sec-Fetch-Mode"];
    caller.fetch_dest = req["Sec-Fetch-Dest"];
    return caller;
  }

  static void LogRefusal(const char* text, const Caller& caller, const std::string& what) {
    std::string who = caller.peer ? caller.peer->to_string() : "unknown";
    util::NewLog().Error(text + who, what);
  }

  // Checked before any body is read, so a refused upload is never spooled.
  template <class Header>
  bool ManageAllowed(const Header& req) {
    // The path is decoded as in BuildRequest, so "/api/v1/%6Danage" is checked as
    // "/api/v1/manage".
    auto url = boost::urls::parse_origin_form(req.target());
    std::string path = url ? std::string(url->path()) : std::string(req.target());
    if (!IsManagePath(path)) return true;
    Caller caller = CallerOf(req);
    auto why = RefuseManage(caller, conf::Get());
    if (!why) return true;
    LogRefusal(conf::msg::kManageRefusedLog, caller, path + " " + *why);
    return false;
  }

  // Under lockdown a page of another origin (or a rebound host name) cannot open the socket.
  template <class Header>
  bool UpgradeAllowed(const Header& req) {
    Caller caller = CallerOf(req);
    auto why = RefuseUpgrade(caller, conf::Get());
    if (!why) return true;
    LogRefusal(conf::msg::kUpgradeRefusedLog, caller, *why);
    return false;
  }

  void Fail(unsigned status, const char* text) {
    // The rest of the body may still be unread and would be taken for the next request, so the
    // connection ends after the reply.
    keep_alive_ = false;
    RemoveBodyFile();
    HttpResponse res;
    res.Text(status, "text/plain; charset=utf-8", text);
    Write(res);
  }

  // Called from several steps; the paths are cleared, so a repeat removes nothing, and a failed
  // removal is ignored.
  void RemoveBodyFile() {
    if (file_) file_->get().body().close();  // an open file cannot be removed everywhere
    std::error_code ec;
    if (!body_file_.empty()) std::filesystem::remove(body_file_, ec);
    if (!request_file_.empty()) std::filesystem::remove(request_file_, ec);
    body_file_.clear();
    request_file_.clear();
  }

  void Close() {
    RemoveBodyFile();
    beast::error_code ec;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  beast::basic_stream<net::ip::tcp, net::io_context::executor_type> stream_;
  beast::flat_buffer buffer_;
  // Held by reference: the router and the services must outlive the session.
  const Router& router_;
  websocket::Services& sockets_;
  std::shared_ptr<void> ticket_;  // this connection's place in its address's count
  bool keep_alive_ = true;
  // header_ reads each request's header and is then moved into string_ or file_, so at most one of
  // those two is set.
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> string_;
  std::optional<http::request_parser<http::file_body>> file_;
  // The spooled upload is named by body_file_ until BuildRequest passes it to request_file_;
  // RemoveBodyFile deletes under either name.
  std::filesystem::path body_file_;
  std::filesystem::path request_file_;
};

}  // namespace

void StartHttpSession(platform::LoopSocket socket, const Router& router,
                      websocket::Services& sockets, std::shared_ptr<void> ticket) {
  std::make_shared<HttpSession>(std::move(socket), router, sockets, std::move(ticket))->Start();
}

}  // namespace server
