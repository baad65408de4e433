/*
 * Lets Beast's serializer stream a slice of an open file. size reports the slice's length, init
 * seeks to its start, and each get call reads the next piece of up to 16 KiB until remain_ reaches
 * zero.
 */
#pragma once
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>

namespace server {

// A Beast body that sends one region of a file, in chunks, without loading it.
struct RangeFileBody {
  struct value_type {
    boost::beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) {
      body_.file.seek(body_.offset, ec);
      remain_ = body_.length;
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      std::size_t want = remain_ < sizeof buf_ ? static_cast<std::size_t>(remain_) : sizeof buf_;
      std::size_t n = body_.file.read(buf_, want, ec);
      if (ec) return boost::none;
      // The file ended early, for instance truncated after its length was taken. Stopping without
      // an error would send fewer bytes than size reported.
      if (n == 0) {
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      remain_ -= n;
      // The buffer points into buf_, so it holds only until the next get; the flag says whether
      // more follows.
      return {{const_buffers_type(buf_, n), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_ = 0;
    char buf_[16 * 1024];
  };
};

}  // namespace server
