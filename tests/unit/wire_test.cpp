/*
 * Checks the WebSocket framing and the opening handshake on byte strings in memory, with no
 * socket. Client frames are built by ClientFrame, parsed into a header, then either unmasked or
 * judged against the protocol's rules. Server frames and handshake answers are compared with the
 * exact bytes expected.
 */
#include "websocket/wire.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "support/client_frame.hpp"
#include "websocket/handshake.hpp"

using namespace websocket;
using testing_support::ClientFrame;
namespace http = boost::beast::http;

// The sizes sit on both sides of the length forms: up to 125 fits the second byte, 126 to 65535
// takes two more bytes, and 70000 needs eight. With the four-byte mask, the headers are 6, 8 and
// 14 bytes long.
TEST(Wire, HeadersOfEveryLengthFormParseAndUnmask) {
  for (std::size_t size : {0u, 5u, 125u, 126u, 2048u, 70000u}) {
    std::string payload(size, 'a');
    // Changing letters make a byte unmasked at the wrong offset show up, which a run of one letter
    // could hide.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string frame = ClientFrame(0x81, payload);
    wire::Header h;
    // Every prefix short of the whole header is incomplete.
    for (std::size_t cut = 0; cut < frame.size() - size; ++cut)
      EXPECT_FALSE(wire::ParseHeader(std::string_view(frame).substr(0, cut), h)) << size;
    ASSERT_TRUE(wire::ParseHeader(frame, h)) << size;
    EXPECT_TRUE(h.fin);
    EXPECT_EQ(h.opcode, wire::kText);
    EXPECT_EQ(h.length, size);
    // The header size includes the mask key, so the payload starts exactly at h.size.
    EXPECT_EQ(h.size + size, frame.size());
    // Unmasking works in place, so the frame itself holds the plain payload afterwards.
    wire::Unmask(frame.data() + h.size, size, h.mask);
    EXPECT_EQ(frame.substr(h.size), payload);
  }
}

TEST(Wire, HeaderChecks) {
  struct Case {
    const char* what;
    std::uint8_t first;
    std::size_t length;
    bool masked;
    // True while a fragmented message is open: continuation 0x80 is then valid and a new text
    // frame is not; when false it is the other way round.
    bool in_message;
    // The close code expected, or 0 when the frame is acceptable.
    std::uint16_t code;
  } cases[] = {
      {"text", 0x81, 10, true, false, 0},
      {"binary", 0x82, 10, true, false, 0},
      {"first fragment", 0x01, 10, true, false, 0},
      {"continuation", 0x80, 10, true, true, 0},
      {"ping inside a message", 0x89, 10, true, true, 0},
      {"unmasked", 0x81, 10, false, false, wire::kProtocolError},
      {"reserved bit", 0xC1, 10, true, false, wire::kProtocolError},
      {"unknown opcode", 0x83, 10, true, false, wire::kProtocolError},
      {"stray continuation", 0x80, 10, true, false, wire::kProtocolError},
      {"text inside a message", 0x81, 10, true, true, wire::kProtocolError},
      {"fragmented ping", 0x09, 0, true, false, wire::kProtocolError},
      {"long ping", 0x89, 126, true, false, wire::kProtocolError},
      {"over the room", 0x81, 2049, true, false, wire::kTooBig},
      {"at the room", 0x81, 2048, true, false, 0},
  };
  for (const auto& c : cases) {
    std::string frame = ClientFrame(c.first, std::string(c.length, 'x'));
    // Clears only the mask bit, the top one of the second byte; the length in the lower seven bits
    // stays.
    if (!c.masked) frame[1] = static_cast<char>(frame[1] & 0x7F);
    wire::Header h;
    ASSERT_TRUE(wire::ParseHeader(frame, h)) << c.what;
    // The limit is inclusive: 2048 passes and 2049 is too big.
    EXPECT_EQ(wire::CheckHeader(h, c.in_message, 2048), c.code) << c.what;
  }
}

// The overlong case puts eight ASCII bytes before the bad pair, so a check that skips ahead by
// words must still examine the tail.
TEST(Wire, Utf8) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain ascii, longer than one word", true},
      {"签名 ceremony ✓", true},
      {"\xF0\x9F\x96\x8A pen", true},
      {"\xC3", false},              // cut short
      {"abcdefgh\xC0\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80 continuation first", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::IsUtf8(c.text), c.valid) << c.text;
}

TEST(Wire, ServerFrames) {
  // Ten bytes hold the longest unmasked header: two, plus an eight-byte length.
  std::array<std::uint8_t, 10> h{};
  EXPECT_EQ(wire::EncodeHeader(wire::kText, 125, h), 2u);
  EXPECT_EQ(h[1], 125);
  EXPECT_EQ(wire::EncodeHeader(wire::kPong, 126, h), 4u);
  EXPECT_EQ(h[0], 0x8A);
  EXPECT_EQ(wire::EncodeHeader(wire::kText, 65536, h), 10u);
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u})
    EXPECT_EQ(wire::HeaderSize(size), wire::EncodeHeader(wire::kText, size, h));
  // 1009 is 0x03F1, sent high byte first after a payload length of 2.
  EXPECT_EQ(wire::CloseFrame(1009), std::string("\x88\x02\x03\xF1", 4));
  // Code 0 means no code, hence an empty payload. The explicit length keeps the zero byte, which
  // would otherwise end the literal.
  EXPECT_EQ(wire::CloseFrame(0), std::string("\x88\x00", 2));
}

TEST(Handshake, AcceptsAndRefuses) {
  // An empty key or version leaves that header out altogether, so the refusals below can test a
  // missing header.
  auto request = [](std::string key, std::string version) {
    http::request<http::empty_body> req{http::verb::get, "/contract", 11};
    req.set(http::field::host, "x");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    if (!key.empty()) req.set(http::field::sec_websocket_key, key);
    if (!version.empty()) req.set(http::field::sec_websocket_version, version);
    return req;
  };
  // The example of RFC 6455, section 1.3.
  auto ok = AnswerHandshake(request("dGhlIHNhbXBsZSBub25jZQ==", "13"));
  EXPECT_TRUE(ok.accepted);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ok.bytes.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << ok.bytes;
  EXPECT_NE(ok.bytes.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  EXPECT_NE(ok.bytes.find("Upgrade: websocket\r\n"), std::string::npos);
  EXPECT_EQ(ok.bytes.substr(ok.bytes.size() - 4), "\r\n\r\n");

  struct Case {
    std::string key, version, status;
  } refused[] = {{"", "13", "400"},
                 {"short", "13", "400"},
                 {"dGhlIHNhbXBsZSBub25jZQ==", "", "400"},
                 {"dGhlIHNhbXBsZSBub25jZQ==", "8", "426"}};
  // A missing version is a bad request, 400, while a present but unsupported one, 8, gets 426.
  for (const auto& c : refused) {
    auto answer = AnswerHandshake(request(c.key, c.version));
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 " + c.status, 0), 0u) << answer.bytes;
    EXPECT_NE(answer.bytes.find(answer.reason), std::string::npos);
  }
}
