/*
 * Drives the management HTTP API of running server processes and checks the replies, the stored
 * files and the notices that reach big screens. Tests on the Management fixture share one server,
 * so activities, uploads and settings made by one test are still there for the next, and a test
 * that counts records depends on what ran before it. Tests that end the process, need other
 * options or need an empty upload list start a server of their own. Upload tests build images in
 * memory, send them as multipart bodies and wait for the thumbnails on disk. The version query
 * runs against a local stub that plays the vendor's platform.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vips/vips8>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/bmp.hpp"

using namespace testing_support;
namespace json = boost::json;
namespace fs = std::filesystem;

// googletest makes a new fixture object for each test, so the server is held by a static pointer:
// started once before the suite's first test and deleted after its last. It gets no options, so a
// test that needs special arguments or environment can't use this fixture.
class Management : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() { delete server_; }
  static unsigned short port() { return server_->port(); }
  static ServerProcess* server_;
};
ServerProcess* Management::server_ = nullptr;

TEST_F(Management, EveryParameterSource) {
  auto acid = CreateActivity(port(), "Sources");
  std::string a = std::to_string(acid);
  std::string path = "/api/v1/manage/contract/active/detail";
  // Plain query: plain JSON reply.
  auto plain = Http(port(), "GET", path + "?acid=" + a);
  EXPECT_EQ(plain.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(plain.Json().at("data").at("active_name"), "Sources");
  // Encrypted query with a string member: encrypted reply.
  auto enc =
      Http(port(), "GET", path + "?" + Form({{"params", Encrypt(R"({"acid":")" + a + "\"}")}}));
  EXPECT_EQ(enc.Header("content-type"), "text/plain; charset=utf-8");
  // The id went in as a string and comes back as a JSON number.
  EXPECT_EQ(json::parse(Decrypt(enc.body)).at("data").at("id"), acid);
  // Encrypted JSON body member with a number: body parameters.
  auto body = Http(port(), "POST", "/api/v1/manage/contract/active/uploadImg",
                   json::serialize(json::object{
                       {"params", Encrypt(R"({"acid":)" + a + R"(,"img":"upload/x.png"})")}}),
                   {{"Content-Type", "application/json"}});
  EXPECT_EQ(json::parse(Decrypt(body.body)).at("code"), 0);
  EXPECT_EQ(Http(port(), "GET", path + "?acid=" + a).Json().at("data").at("img"), "upload/x.png");
  // Encrypted query beside a plain form field: the form wins, the reply is still encrypted.
  auto mixed = Http(port(), "POST",
                    "/api/v1/manage/contract/active/uploadImg?" + Form({{"params", Encrypt("{}")}}),
                    Form({{"acid", a}, {"img", "upload/y.png"}}));
  // The encrypted part decrypts to an empty object, so acid and img can only have come from the
  // form, while the mere presence of params decides that the reply is encrypted.
  EXPECT_EQ(json::parse(Decrypt(mixed.body)).at("code"), 0);
  EXPECT_EQ(Http(port(), "GET", path + "?acid=" + a).Json().at("data").at("img"), "upload/y.png");
  // GET and POST reach the same handler.
  EXPECT_EQ(Http(port(), "POST", path + "?acid=" + a).body,
            Http(port(), "GET", path + "?acid=" + a).body);
}

TEST_F(Management, ActivityRepliesAndErrors) {
  // The edit and create cases give the leading fields and leave out a later one, so the message
  // shows which field is missed first: active/edit with acid, active_name and begin_time gets as
  // far as end_time.
  struct Case {
    const char* path;
    std::map<std::string, std::string> form;
    int code;
    const char* msg;
  } cases[] = {
      {"active/detail", {}, -1, "活动id不能为空"},
      {"active/uploadImg", {}, -1, "活动id不能为空"},
      {"active/uploadImg", {{"acid", "1"}}, -1, "图片不能为空"},
      {"active/create", {{"active_name", "x"}}, -1, "begin_time不能为空"},
      {"active/edit",
       {{"acid", "1"}, {"active_name", "x"}, {"begin_time", "1"}},
       -1,
       "end_time不能为空"},
      {"active/popRecycle", {}, 0, "success"},
      {"contractRound/detail", {}, -1, "场次id不能为空"},
      {"contractClient/saveSpareDynamic", {{"id", "1"}}, -1, "spare_dynamic不能为空"},
      {"clientSetting/edit", {{"id", "1"}}, -1, "client_name_on不能为空"},
      {"fireworksSetting/edit", {{"id", "1"}, {"show_on", "1"}}, -1, "loop_num不能为空"},
      {"upload/del", {}, -1, "id不能为空"},
  };
  for (const auto& c : cases) {
    auto r = Manage(port(), c.path, c.form);
    EXPECT_EQ(r.at("code"), c.code) << c.path;
    EXPECT_EQ(r.at("msg"), c.msg) << c.path;
  }
  auto html = Http(port(), "DELETE", "/api/v1/manage/contract/active/html");
  EXPECT_EQ(html.body, "<html><h1>hello world</h1></html>");
  // An empty list must still be an array, not null.
  auto empty = Manage(port(), "active/getRecycle", {{"limit", "10"}, {"page", "1"}});
  EXPECT_TRUE(empty.at("data").is_array());
  auto acid = CreateActivity(port(), "Edited");
  // "abc" is accepted rather than refused, and the detail below shows it stored as 0. The two
  // times also differ in type on the way out: begin_time is the string "5", end_time a number.
  Manage(port(), "active/edit",
         {{"acid", std::to_string(acid)},
          {"active_name", "E"},
          {"begin_time", "5"},
          {"end_time", "abc"}});
  auto detail = Manage(port(), "active/detail?acid=" + std::to_string(acid), {});
  EXPECT_EQ(detail.at("data").at("end_time"), 0);
  EXPECT_EQ(detail.at("data").at("begin_time"), "5");
}

TEST_F(Management, RoundSaveAttachesPadsAndNotifiesBigScreens) {
  auto acid = CreateActivity(port(), "Rounds");
  auto p1 = CreatePad(port(), acid, "a");
  auto p2 = CreatePad(port(), acid, "b");
  auto first = CreateRound(port(), acid, "first", 1, {p1});
  WsClient screen(port());
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  // Waiting for the ini reply makes sure the server has dealt with this screen before the round is
  // saved; otherwise the notice could go out before the screen belongs to the activity.
  ASSERT_TRUE(screen.ReceiveType("ini"));

  auto created = ManageEncrypted(port(), "contractRound/edit",
                                 {{"acid", std::to_string(acid)},
                                  {"sort", "300"},
                                  {"round_name", "second"},
                                  {"client_ids", json::array{p1, p2}}});
  // The sort is kept in eight bits: 300 - 256 = 44.
  EXPECT_EQ(created.at("data").at("sort"), 44);
  // "refersh" is the spelling on the wire, and the notice comes under the class PeltoPc although
  // the screen spoke to ContractPc. Clients match on these strings, so neither can be tidied up on
  // one side alone.
  auto note = screen.ReceiveType("refersh");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->at("route").at("class"), "PeltoPc");
  auto pads = Manage(port(),
                     "contractClient/getList?acid=" + std::to_string(acid) +
                         "&round_id=" + std::to_string(created.at("data").at("id").as_int64()) +
                         "&limit=10&page=1",
                     {});
  // p1 was already given to the first round, yet it counts in the new one beside p2.
  EXPECT_EQ(pads.at("count"), 2);

  // Having an id makes this an update. Here acid and sort are JSON numbers, where the create above
  // sent strings, and client_ids is a single number instead of an array.
  auto updated = ManageEncrypted(
      port(), "contractRound/edit",
      {{"acid", acid}, {"id", first}, {"sort", 2}, {"round_name", "renamed"}, {"client_ids", p1}});
  EXPECT_EQ(updated.at("data").at("id"), 0);  // an update answers the empty round
  // A missing client_ids, an empty array and an empty object all get the same refusal. The last
  // case leaves out nearly everything and is told about the activity id, so that check comes
  // first.
  struct Case {
    json::object params;
    const char* msg;
  } refusals[] = {
      {{{"acid", acid}, {"sort", 1}, {"round_name", "x"}}, "client_ids不能为空"},
      {{{"acid", acid}, {"sort", 1}, {"round_name", "x"}, {"client_ids", json::array{}}},
       "client_ids不能为空"},
      {{{"acid", acid}, {"sort", 1}, {"round_name", "x"}, {"client_ids", json::object{}}},
       "client_ids不能为空"},
      {{{"acid", acid}, {"sort", 1}, {"client_ids", json::array{p1}}}, "round_name不能为空"},
      {{{"sort", 1}}, "活动id不能为空"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(ManageEncrypted(port(), "contractRound/edit", c.params).at("msg"), c.msg);
}

TEST_F(Management, FireworksSaveConvertsAndNotifiesLiveActivities) {
  auto acid = SetUpCeremony(port(), 1).acid;
  WsClient screen(port());
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  // Takes the ini reply off the socket, which also means the screen is known to the server before
  // the settings change.
  screen.ReceiveJson();
  // The detail call names no activity: the id of the settings comes from the server, and the edit
  // below stays in force for later tests on this server.
  auto detail = Manage(port(), "fireworksSetting/detail", {});
  auto id = std::to_string(detail.at("data").at("id").as_int64());
  EXPECT_EQ(Manage(port(), "fireworksSetting/edit",
                   {{"id", id}, {"show_on", "1"}, {"loop_num", "200"}, {"speed", "fast"}})
                .at("code"),
            0);
  EXPECT_TRUE(screen.ReceiveType("refersh"));
  auto after = Manage(port(), "fireworksSetting/detail", {});
  // loop_num is a signed eight-bit value: 200 - 256 = -56. The text "fast" is no number and
  // becomes 0, as with end_time above.
  EXPECT_EQ(after.at("data").at("loop_num"), -56);
  EXPECT_EQ(after.at("data").at("speed"), 0);
  EXPECT_EQ(after.at("data").at("show_on"), 1);
}

namespace {
// Returns a plain grey image encoded in the format the suffix names. Adding 128 widens the pixel
// format, so the image is cast back to 8 bits before encoding. BMP goes through the project's own
// encoder instead of libvips.
std::string Image(const char* suffix, int w, int h) {
  auto img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 128;
  img = img.cast(VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  if (std::string(suffix) == ".bmp") {
    util::RgbImage grey{w, h, 3,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 3), 128)};
    return util::EncodeBmp(grey);
  }
  img.write_to_buffer(suffix, &buf, &len);
  std::string out(static_cast<char*>(buf), len);
  // write_to_buffer hands over a GLib allocation that the caller must free, so the bytes are
  // copied into the string first.
  g_free(buf);
  return out;
}

// Waits for the thumbnail written after the reply.
std::optional<std::pair<int, int>> ThumbSize(const fs::path& file) {
  // Polls for up to 200 x 25 ms = 5 s; a file that never appears gives nullopt.
  for (int i = 0; i < 200 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!fs::exists(file)) return std::nullopt;
  // The file can exist before its last byte is written, so the writer gets a moment to finish
  // before the size is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (file.extension() == ".bmp") {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    util::RgbImage img;
    std::string why;
    if (!util::DecodeBmp(bytes, 1e6, img, why)) return std::nullopt;
    return std::pair{img.width, img.height};
  }
  auto img = vips::VImage::new_from_file(file.c_str());
  return std::pair{img.width(), img.height()};
}
}  // namespace

TEST_F(Management, UploadsAndThumbnails) {
  // A non-zero result means libvips could not start, and without it the test images can't be made.
  if (VIPS_INIT("contract_tests")) GTEST_SKIP();
  // thumb is the expected size, or nullopt where no thumbnail may appear. The width is always 100
  // and the height follows the proportions, so small images are enlarged: 50 x 20 gives 100 x 40,
  // and 10 x 30 gives 100 x 300.
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::pair<int, int>> thumb;
  } cases[] = {
      {"Photo.PNG", Image(".png", 50, 20), std::pair{100, 40}},
      {"Photo.JPG", Image(".jpg", 400, 300), std::pair{100, 75}},
      {"pic.bmp", Image(".bmp", 200, 10), std::pair{100, 5}},
      {"scan.tiff", Image(".tif", 10, 30), std::pair{100, 300}},
      {"anim.gif", Image(".gif", 20, 20), std::nullopt},
      // GIF content under an image name is an everyday upload: thumbnailed like the rest.
      {"saved-as.png", Image(".gif", 20, 10), std::pair{100, 50}},
      {"clip.mp4", "not really a video", std::nullopt},
      {"broken.png", "not an image", std::nullopt},
      {"README", Image(".png", 10, 10), std::nullopt},
      {"pic.webp", Image(".webp", 40, 40), std::pair{100, 100}},
      // Formats that run code or parse documents never reach a loader, whatever the name.
      {"a.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)", std::nullopt},
      {"b.jpg", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n", std::nullopt},
      {"p.png", "%!PS-Adobe-3.0\n0 0 moveto showpage\n", std::nullopt},
      // 1 x 100000 would make a 100 x 10,000,000 thumbnail.
      {"tall.png", Image(".png", 1, 100000), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string body;
    std::string type = Multipart({}, "img", c.name, c.content, body);
    auto r =
        Http(port(), "POST", "/api/v1/manage/contract/upload/img", body, {{"Content-Type", type}});
    auto reply = r.Json();
    // An upload succeeds whether or not it can be thumbnailed: broken.png and README are stored
    // and answered with code 0 too.
    ASSERT_EQ(reply.at("code"), 0) << c.name << " " << r.body;
    EXPECT_EQ(reply.at("data").at("name"), c.name);
    std::string path(reply.at("data").at("path").as_string());
    // The first 7 characters are "upload/"; what remains is the file's name in the upload folder.
    fs::path stored = server_->upload_dir() / path.substr(7);
    EXPECT_EQ(fs::file_size(stored), c.content.size()) << c.name;
    EXPECT_EQ(Http(port(), "GET", "/" + path).body, c.content);
    fs::path thumb = server_->upload_dir() / ("thumb_" + stored.filename().string());
    if (c.thumb) {
      EXPECT_EQ(ThumbSize(thumb), c.thumb) << c.name;
    } else {
      // Nothing announces that no thumbnail will come, so the check allows some time before
      // looking.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(thumb)) << c.name;
    }
  }
  auto list = Manage(port(), "upload/getList?limit=100&page=1", {});
  // Holds because no earlier test on the shared server leaves an upload record. The test with
  // hostile names does, and so has to stay after this one.
  EXPECT_EQ(list.at("count"), std::size(cases));

  // material=1 writes no record; a missing file part fails unless material=1.
  std::string body;
  std::string type = Multipart({{"material", "1"}}, "img", "m.png", Image(".png", 5, 5), body);
  EXPECT_EQ(
      Http(port(), "POST", "/api/v1/manage/contract/upload/img", body, {{"Content-Type", type}})
          .Json()
          .at("code"),
      0);
  type = Multipart({{"material", "1"}}, "", "", "", body);
  auto none =
      Http(port(), "POST", "/api/v1/manage/contract/upload/img", body, {{"Content-Type", type}})
          .Json();
  EXPECT_EQ(none.at("code"), 0);
  EXPECT_TRUE(none.at("data").is_null());
  type = Multipart({}, "", "", "", body);
  EXPECT_EQ(
      Http(port(), "POST", "/api/v1/manage/contract/upload/img", body, {{"Content-Type", type}})
          .Json()
          .at("code"),
      -1);
  // Multipart without a boundary can't be split into parts and must be answered with an error, not
  // dropped.
  EXPECT_EQ(Http(port(), "POST", "/api/v1/manage/contract/upload/img", "x",
                 {{"Content-Type", "multipart/form-data"}})
                .Json()
                .at("code"),
            -1);
  // Neither the material uploads nor the failed ones added a record.
  EXPECT_EQ(Manage(port(), "upload/getList?limit=100&page=1", {}).at("count"), std::size(cases));

  // Deleting keeps the file served.
  auto first = list.at("data").at(0);
  Manage(port(), "upload/del", {{"id", std::string(first.at("id").as_string())}});
  EXPECT_EQ(Manage(port(), "upload/getList?limit=100&page=1", {}).at("count"),
            std::size(cases) - 1);
  EXPECT_EQ(Http(port(), "GET", "/" + std::string(first.at("path").as_string())).status, 200u);
}

TEST_F(Management, HostileFileNamesStayInTheUploadFolder) {
  // The explicit length 8 keeps the NUL inside the name, which a plain literal would cut to "nul".
  // The 5000-letter name is longer than common file systems allow, and in the last name the text
  // after the final dot is "/ng", so an extension copied as it stands would bring in a slash.
  for (const std::string& name :
       std::vector<std::string>{"../../evil.png", "..\\..\\evil.png", std::string("nul\0.png", 8),
                                std::string(5000, 'n') + ".png", "x.p/../ng"}) {
    std::string body;
    std::string type = Multipart({}, "img", name, "data", body);
    auto r =
        Http(port(), "POST", "/api/v1/manage/contract/upload/img", body, {{"Content-Type", type}});
    ASSERT_EQ(r.status, 200u);
    auto path = std::string(r.Json().at("data").at("path").as_string());
    // The search starts behind "upload/", so any further slash would mean a subfolder or a way
    // out.
    EXPECT_EQ(path.find('/', 7), std::string::npos) << path;
    EXPECT_TRUE(fs::exists(server_->upload_dir() / path.substr(7)));
  }
  EXPECT_FALSE(fs::exists(server_->app_data() / "evil.png"));
}

namespace {
// A vendor platform stand-in: answers every request with a fixed body, or never answers.
class VendorStub {
 public:
  // Port 0 lets the system choose a free port, which url() reads back. The acceptor is already
  // listening when the thread starts, so a connection made before accept() waits in the queue.
  VendorStub(std::string answer, bool silent)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The thread takes one connection, reads one request and ends, so each query needs a stub of
    // its own.
    thread_ = std::thread([this, answer, silent] {
      namespace http = boost::beast::http;
      boost::system::error_code ec;
      auto socket = acceptor_.accept(ec);
      if (ec) return;
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(socket, buf, req, ec);
      target_ = std::string(req.target());
      body_ = req.body();
      if (silent) {
        // Keeps the socket open without a byte sent, so the client sees silence and not a closed
        // connection.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        return;
      }
      http::response<http::string_body> res(http::status::ok, 11);
      res.body() = answer;
      // Sets Content-Length from the body, so it has to follow the assignment above.
      res.prepare_payload();
      http::write(socket, res, ec);
    });
  }
  ~VendorStub() {
    acceptor_.close();
    // Waits for the thread, which for a silent stub can take the rest of its 20 s.
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Filled by the thread before it answers; read them after the server's reply has come back.
  std::string target_, body_;

 private:
  // Declared before the acceptor, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Starts a server for the environment env_key with vendor_key pointing at the stub, and asks it
// for the last version. The body is returned unparsed inside a JSON string, so callers can compare
// its exact bytes or parse it themselves.
json::value LastVersion(const std::string& vendor_key, const std::string& url,
                        const std::string& env_key) {
  ServerProcess::Options o;
  o.args = {env_key, "{port}"};
  o.env[vendor_key] = url;
  ServerProcess s(o);
  return json::value(
      Http(s.port(), "GET", "/api/v1/manage/contract/user/lastVersion?type=win&platform=pc").body);
}
}  // namespace

TEST(VersionQuery, ForwardsDataOfTheChosenEnvironment) {
  // data is parsed and written anew, not copied: 1.50 becomes 1.5 and b moves ahead of version.
  // The unknown environment "elsewhere" uses the test URL, and an answer that isn't JSON or has no
  // data gives null.
  struct Case {
    const char* key;
    const char* env;
    const char* answer;
    const char* data;
  } cases[] = {
      {"VENDOR_URL_PRE", "pre", R"({"data":{"version":"2.1.0","b":1.50}})",
       R"({"b":1.5,"version":"2.1.0"})"},
      {"VENDOR_URL_MASTER", "master", R"({"data":5})", "5"},
      {"VENDOR_URL_TEST", "elsewhere", "<html>error</html>", "null"},
      {"VENDOR_URL_TEST", "test", R"({"code":1})", "null"},
  };
  for (const auto& c : cases) {
    VendorStub vendor(c.answer, false);
    std::string body(LastVersion(c.key, vendor.url(), c.env).as_string());
    EXPECT_EQ(body, std::string(R"({"code":0,"count":0,"msg":"success","data":)") + c.data +
                        R"(,"route":{"class":"","type":""}})")
        << c.env;
    // The request said type before platform; the vendor gets the parameters in name order with
    // symbol added, both in the query, which ends in "&", and in the body, which does not.
    EXPECT_EQ(vendor.target_, "/local/api.pelto/lastVersion?platform=pc&symbol=contract&type=win&");
    EXPECT_EQ(vendor.body_, "platform=pc&symbol=contract&type=win");
  }
}

TEST(VersionQuery, SilentVendorTimesOut) {
  VendorStub vendor("", true);
  auto start = std::chrono::steady_clock::now();
  auto reply = json::parse(LastVersion("VENDOR_URL_TEST", vendor.url(), "test").as_string());
  EXPECT_EQ(reply.at("code"), 0);
  EXPECT_TRUE(reply.at("data").is_null());
  // The stub holds the connection for 20 s, so a reply within 19 s, server start included, shows
  // that the server gave up by itself. The time is taken before the stub's destructor waits for
  // its thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
}

TEST(UserExit, EndsTheProcessWithStatusOne) {
  // A server of its own, since exit would take the shared one away from the Management tests.
  ServerProcess s;
  auto r = Http(s.port(), "POST", "/api/v1/manage/contract/user/exit");
  EXPECT_EQ(r.status, 0u);  // no response at all
  EXPECT_EQ(s.Wait(5000), 1);
}

// Thumbnails have threads of their own: while two large images are still being reduced, a
// management list and a WebSocket keep-alive are answered.
TEST(Thumbnails, NeverHoldUpRequestsOrStrokes) {
  ServerProcess server;
  WsClient screen(server.port());
  const std::string big = Image(".png", 7000, 7000);  // 49 Mpx, decoded whole
  std::vector<fs::path> thumbs;
  for (int i = 0; i < 2; ++i) {
    std::string body;
    std::string type = Multipart({}, "img", "big" + std::to_string(i) + ".png", big, body);
    auto reply = Http(server.port(), "POST", "/api/v1/manage/contract/upload/img", body,
                      {{"Content-Type", type}})
                     .Json();
    ASSERT_EQ(reply.at("code"), 0);
    std::string path(reply.at("data").at("path").as_string());
    thumbs.push_back(server.upload_dir() / ("thumb_" + path.substr(7)));
  }
  // True while at least one thumbnail is missing. It is checked before and after the two requests:
  // if it still holds afterwards, both were answered while thumbnail work was unfinished.
  auto pending = [&] { return !fs::exists(thumbs[0]) || !fs::exists(thumbs[1]); };
  ASSERT_TRUE(pending()) << "the thumbnails were made before the check could start";
  auto list = Manage(server.port(), "upload/getList?limit=10&page=1", {});
  EXPECT_EQ(list.at("count"), 2);
  screen.SendText("ping");
  EXPECT_EQ(screen.Receive(), "pong");
  EXPECT_TRUE(pending()) << "answered only after the thumbnails";
  for (const auto& t : thumbs) EXPECT_EQ(ThumbSize(t), std::pair(100, 100));
}

// The console builds the pads' links from these: the listening port and every address, the
// ones a phone can reach (IPv4, not loopback) first.
TEST_F(Management, AddressesForThePadsLinks) {
  auto reply = Manage(port(), "user/addresses", {});
  ASSERT_EQ(reply.at("code"), 0) << json::serialize(reply);
  const auto& data = reply.at("data");
  EXPECT_EQ(data.at("port"), port());
  const auto& list = data.at("addresses").as_array();
  bool loopback_seen = false, has_v4_loopback = false;
  for (const auto& a : list) {
    bool loopback = a.at("loopback").as_bool();
    if (loopback) loopback_seen = true;
    EXPECT_FALSE(loopback_seen && !loopback) << "a reachable address after a loopback one";
    EXPECT_FALSE(a.at("interface").as_string().empty());
    if (a.at("address") == "127.0.0.1") has_v4_loopback = loopback;
  }
  EXPECT_TRUE(has_v4_loopback) << json::serialize(data);
}
