/*
 * Pins the JSON text that util::Response produces and the kind DecodeFrame assigns to each
 * incoming frame. The second argument of DecodeFrame says whether the frame is encrypted; that
 * path uses the key set earlier through SetAesKey, so the key must come before both encrypting and
 * decoding.
 */
#include <gtest/gtest.h>

#include "util/aes.hpp"
#include "util/response.hpp"
#include "websocket/frame.hpp"

using websocket::DecodedFrame;
using Kind = DecodedFrame::Kind;

TEST(Envelope, BuildKeepsMemberOrder) {
  EXPECT_EQ(
      util::Build(0, "success", "null", {"ContractH5", "write"}),
      R"({"code":0,"count":0,"msg":"success","data":null,"route":{"class":"ContractH5","type":"write"}})");
  // Empty data stands for a failed serialization: Serialize then replaces code 0 and the message,
  // writes null and keeps the route.
  util::Response bad;
  bad.code = 0;
  bad.msg = "success";
  bad.data = "";  // could not be serialized
  bad.route = {"A", "b"};
  EXPECT_EQ(
      bad.Serialize(),
      R"({"code":-1,"count":0,"msg":"序列化数据失败","data":null,"route":{"class":"A","type":"b"}})");
}

TEST(Frame, ClassifiesPlainFrames) {
  // Text that is no JSON object is rejected, while an object without a route holding a string
  // class and type is a fault.
  struct Case {
    std::string frame;
    Kind kind;
  } cases[] = {
      {"ping", Kind::kKeepAlive},
      {"PING", Kind::kKeepAlive},
      {" ping ", Kind::kKeepAlive},
      {"Ping", Kind::kReject},
      {"[1,2]", Kind::kReject},
      {"\"text\"", Kind::kReject},
      {"{bad json", Kind::kReject},
      {"{}", Kind::kFault},
      {R"({"route":"x"})", Kind::kFault},
      {R"({"route":{"class":1,"type":"ini"}})", Kind::kFault},
      {"{\"route\":\r\n{\"class\":\"ContractH5\",\"type\":\"ini\"}}", Kind::kRequest},
      {"{\"route\":\n{\"class\":\"ContractH5\",\"type\":\"ini\"}}", Kind::kRequest},
  };
  for (const auto& c : cases)
    EXPECT_EQ(websocket::DecodeFrame(c.frame, false).kind, c.kind) << c.frame;
  auto req =
      websocket::DecodeFrame(R"({"route":{"class":"ContractPc","type":"ini"},"acid":5})", false);
  EXPECT_EQ(req.RouteKey(), "/ContractPc/ini");
  EXPECT_EQ(req.request->Text("acid"), "5");
}

TEST(Frame, EncryptedFrames) {
  util::SetAesKey("0123456789abcdef");
  EXPECT_EQ(websocket::DecodeFrame(util::EncryptToText("ping"), true).kind, Kind::kKeepAlive);
  // Whitespace is trimmed around the base64 text but not inside the decrypted text, so this
  // trailing space matters.
  EXPECT_EQ(websocket::DecodeFrame(util::EncryptToText("ping "), true).kind, Kind::kReject);
  EXPECT_EQ(websocket::DecodeFrame("  " + util::EncryptToText("PING") + "\r\n", true).kind,
            Kind::kKeepAlive);
  EXPECT_EQ(websocket::DecodeFrame("not base64 at all", true).kind, Kind::kFault);
  // Read as base64, "ping" gives three bytes, less than one 16-byte AES block.
  EXPECT_EQ(websocket::DecodeFrame("ping", true).kind, Kind::kFault);
}
