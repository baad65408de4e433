/*
 * Checks the server from outside, over real connections. A test starts a ServerProcess, sends
 * requests to its port with Http or HttpRaw, and judges the reply together with the process's exit
 * code, output, log and files. The HttpServer tests share one process, because they only send
 * requests and differ in nothing the server reads at start. The remaining tests start their own,
 * since they vary the environment, arguments or program name, or count files in a private folder.
 * Where a test removes a folder at its end or counts leftovers, the order of the steps and the
 * pauses between them matter.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "addons/contract/router/contract_router.hpp"
#include "conf/env_file.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/files.hpp"

using namespace testing_support;

// One server serves the whole suite, so a test here must leave the upload folder and the process
// as it found them; a later test relies on the same files.
class HttpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server starts before the files are written, so these tests also need it to see files
    // that appear in the upload folder while it runs.
    server_ = new ServerProcess();
    std::filesystem::create_directories(server_->upload_dir() / "folder");
    // 1003 bytes: offsets 0 to 999 hold 'v', and 1000, 1001 and 1002 hold E, N and D. The range
    // and content-length checks count on this layout, and binary mode keeps the length exact on
    // every platform.
    std::ofstream(server_->upload_dir() / "video.mp4", std::ios::binary)
        << std::string(1000, 'v') + "END";
    // Used bare as a link target, this name would parse as a javascript: URL; the listing test
    // checks that the link starts with ./ instead.
    std::ofstream(server_->upload_dir() / "javascript:alert(1)") << "x";
    std::ofstream(server_->upload_dir() / "page.html") << "<script>alert(1)</script>";
  }
  static void TearDownTestSuite() { delete server_; }
  static unsigned short port() { return server_->port(); }
  // Static because GoogleTest builds a new fixture object for every test, while the process has to
  // outlive them all.
  static ServerProcess* server_;
};
ServerProcess* HttpServer::server_ = nullptr;

TEST_F(HttpServer, PageIconAndDocs) {
  auto page = Http(port(), "GET", "/html");
  EXPECT_EQ(page.status, 200u);
  // The template is rendered, and the console's entry module is served beside it.
  EXPECT_NE(page.body.find("<title>签约仪式控制台 · contract</title>"), std::string::npos);
  EXPECT_EQ(Http(port(), "GET", "/html/static/console/main.js").status, 200u);
  EXPECT_EQ(Http(port(), "GET", "/html/static/vendor/preact/preact.module.js").status, 200u);
  EXPECT_EQ(Http(port(), "GET", "/favicon.ico").Header("content-type"), "image/x-icon");
  EXPECT_EQ(Http(port(), "GET", "/swagger/index.html").status, 200u);
  // The path exists for GET only, and a wrong method is expected to look like an unknown page:
  // 404, not 405.
  EXPECT_EQ(Http(port(), "POST", "/html").status, 404u);
  // The pages take the frame limit from the server itself.
  auto limits = Http(port(), "GET", "/html/static/shared/limits.js");
  EXPECT_EQ(limits.Header("content-type"), "text/javascript; charset=utf-8");
  // The whole line is matched, number included, so a change of the frame limit has to be made here
  // too.
  EXPECT_NE(limits.body.find("export const MAX_MESSAGE_BYTES = 2048;"), std::string::npos);
}

TEST_F(HttpServer, CrossOriginHeaders) {
  std::map<std::string, std::string> origin = {{"Origin", "http://pages.local"}};
  EXPECT_EQ(Http(port(), "GET", "/html", "", origin).Header("access-control-allow-origin"), "*");
  // The docs stay outside the cross-origin rule: even with an Origin in the request, no permission
  // comes back.
  EXPECT_EQ(
      Http(port(), "GET", "/swagger/index.html", "", origin).Header("access-control-allow-origin"),
      "");
  EXPECT_EQ(Http(port(), "GET", "/html").Header("access-control-allow-origin"), "");
  // An error needs the header as well, or a browser would hide the 404 from the calling page and
  // report only a failed request.
  auto unknown = Http(port(), "GET", "/api/v1/manage/contract/active/unknown", "", origin);
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.Header("access-control-allow-origin"), "*");
  // The route is asked with OPTIONS, as a browser does before the real POST. 204 answers it
  // without a body, and the max-age of 43200 seconds lets the browser reuse the answer for 12
  // hours.
  auto preflight = Http(port(), "OPTIONS", "/api/v1/manage/contract/active/getList", "",
                        {{"Origin", "http://x"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_EQ(preflight.Header("access-control-max-age"), "43200");
  EXPECT_EQ(preflight.Header("access-control-allow-credentials"), "true");
}

TEST_F(HttpServer, FolderListingVersusNotFound) {
  auto listing = Http(port(), "GET", "/upload/");
  EXPECT_EQ(listing.status, 200u);
  EXPECT_NE(listing.body.find("<a href=\"./folder/\">folder/</a>"), std::string::npos);
  // A file name is never read as a link scheme.
  EXPECT_NE(listing.body.find("href=\"./javascript:alert(1)\""), std::string::npos);
  EXPECT_NE(listing.body.find("video.mp4"), std::string::npos);
  // Only the upload folder is listed. A static folder gives 404 although the files in it are
  // served, as the next check shows.
  EXPECT_EQ(Http(port(), "GET", "/html/static/").status, 404u);
  EXPECT_EQ(Http(port(), "GET", "/html/static/ceremony/ceremony.css").status, 200u);
  EXPECT_EQ(Http(port(), "HEAD", "/upload/video.mp4").Header("content-length"), "1003");
  // The results page names what it saves; the server says the same name.
  auto named = Http(port(), "GET", "/upload/video.mp4?download=%E7%AC%AC%E4%B8%80%E8%BD%AE.mp4");
  // The plain filename is the ASCII fallback: the three characters before .mp4 take 3 bytes each
  // in UTF-8, and each byte becomes one underscore, 9 in all. The filename* form carries the real
  // name, percent-encoded.
  EXPECT_EQ(
      named.Header("content-disposition"),
      "attachment; filename=\"_________.mp4\"; filename*=UTF-8''%E7%AC%AC%E4%B8%80%E8%BD%AE.mp4");
  // Without the download parameter no disposition is sent, so the browser may play the file in
  // place.
  EXPECT_EQ(Http(port(), "GET", "/upload/video.mp4").Header("content-disposition"), "");
}

// Uploaded files are user content: never sniffed, and any page among them runs sandboxed, without
// this origin's rights.
TEST_F(HttpServer, UploadsAreServedSandboxed) {
  // The listing, a page, a video and a name that was not created: the headers must not depend on
  // the file type or on the file being there.
  for (const char* target :
       {"/upload/", "/upload/page.html", "/upload/video.mp4", "/upload/none"}) {
    auto reply = Http(port(), "GET", target);
    EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff") << target;
    EXPECT_EQ(reply.Header("content-security-policy"), "sandbox") << target;
  }
  // The policy must stay off the console's own files; a sandbox without allowances would stop
  // scripts in a page served with it.
  EXPECT_EQ(
      Http(port(), "GET", "/html/static/ceremony/ceremony.css").Header("content-security-policy"),
      "");
}

TEST_F(HttpServer, TraversalAttemptsGet404) {
  // Going up one level from the upload folder reaches the folder that holds contract.db. The
  // targets spell that step with plain and encoded dots, slashes and backslashes, and add a NUL
  // byte, an absolute path and a drive letter.
  for (const char* target :
       {"/upload/../contract.db", "/upload/%2e%2e/contract.db", "/upload/..%2fcontract.db",
        "/upload/%2e%2e%2fcontract.db", "/upload/..%5ccontract.db", "/upload/%00",
        "/upload//etc/passwd", "/html/static/../index.html", "/html/static/%2e%2e/index.html",
        "/html/static/..%5C..%5Csqlite/contract.db", "/upload/C:%5Cwindows"}) {
    auto r = Http(port(), "GET", target);
    // Both codes count as a refusal, because a target may be turned down as malformed or simply
    // not found.
    EXPECT_TRUE(r.status == 404u || r.status == 400u) << target << " " << r.status;
    // An SQLite database file begins with the text "SQLite format 3", so this word in a body would
    // mean that the database itself was sent.
    EXPECT_EQ(r.body.find("SQLite"), std::string::npos) << target;
  }
}

TEST_F(HttpServer, RangesAndConditionalGet) {
  // Range ends are inclusive, so 0-1 is two bytes. Of the 1003 bytes, 1000- and -3 both select
  // END, and 1001-5000 is cut at the end of the file to ND. A start of 5000 lies past the end and
  // gives 416. Two ranges in one request are answered with the whole file and 200.
  struct Case {
    const char* range;
    unsigned status;
    std::string body;
  } cases[] = {
      {"bytes=0-1", 206, "vv"}, {"bytes=1000-", 206, "END"},
      {"bytes=-3", 206, "END"}, {"bytes=1001-5000", 206, "ND"},
      {"bytes=5000-", 416, ""}, {"bytes=0-0,2-2", 200, std::string(1000, 'v') + "END"},
  };
  for (const auto& c : cases) {
    auto r = Http(port(), "GET", "/upload/video.mp4", "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    // The body of a 416 is left open; only its status is part of the contract.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
  }
  // The validators come from a real reply and are sent back unchanged, once the ETag and once the
  // date, so either one alone must be enough for a 304.
  auto full = Http(port(), "GET", "/upload/video.mp4");
  EXPECT_EQ(full.Header("accept-ranges"), "bytes");
  EXPECT_EQ(
      Http(port(), "GET", "/upload/video.mp4", "", {{"If-None-Match", full.Header("etag")}}).status,
      304u);
  EXPECT_EQ(Http(port(), "GET", "/upload/video.mp4", "",
                 {{"If-Modified-Since", full.Header("last-modified")}})
                .status,
            304u);
}

TEST_F(HttpServer, OversizedHeadersAndBadParams) {
  std::string raw =
      "GET /html HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  auto r = HttpRaw(port(), raw);
  // Any 4xx will do: what matters is that the 20000-byte header is blamed on the client and not
  // reported as a server error.
  EXPECT_GE(r.status, 400u);
  EXPECT_LT(r.status, 500u);
  // An undecryptable encrypted parameter fails the request through recovery; the server goes on.
  auto bad = Http(port(), "GET", "/api/v1/manage/contract/active/detail?params=not-base64");
  EXPECT_EQ(bad.status, 500u);
  EXPECT_EQ(bad.body, "");
  EXPECT_EQ(Http(port(), "GET", "/html").status, 200u);
}

TEST(StartUp, AesKeyIsRequired) {
  struct Case {
    const char* key;       // empty: not set in the environment
    const char* env_file;  // beside the executable
    const char* message;
  };
  // The first case has an .env file without a key: the start fails there, whereas
  // FirstStartWritesAKey gives no file and gets a key. The other two show that the length is
  // checked for either source: "short" has 5 bytes, and 16 characters plus X make 17.
  for (const Case& c :
       {Case{"", "EVENT_LOCKDOWN=1\n", "AES_KEY is not set"},
        Case{"short", "", "AES_KEY must be exactly 16 bytes, it has 5"},
        Case{"", "AES_KEY=0123456789abcdefX\n", "AES_KEY must be exactly 16 bytes, it has 17"}}) {
    ServerProcess::Options o;
    o.env["AES_KEY"] = c.key;
    o.env_file = c.env_file;
    o.elsewhere = true;
    ServerProcess s(o);
    // Exit code 2 marks a refused configuration, as for a bad MANAGE_ALLOW; a port already in use
    // ends with 0.
    EXPECT_EQ(s.Wait(5000), 2) << c.message;
    EXPECT_NE(s.Output().find(c.message), std::string::npos) << s.Output();
    // A windowless process has no console: the reason is in the log file as well, beside the
    // executable whatever the working directory.
    EXPECT_NE(s.LogText().find(c.message), std::string::npos) << c.message;
  }
}

// The release unpacked and double-clicked: no key anywhere. A new random key is written to .env
// beside the executable (never to the log), and the server serves with it.
TEST(StartUp, FirstStartWritesAKey) {
  ServerProcess::Options o;
  o.env["AES_KEY"] = "";
  o.elsewhere = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.Running()) << s.Output();
  EXPECT_EQ(Http(s.port(), "GET", "/html").status, 200u);
  // Read only after a page was served, when the start is over and the key has been written.
  std::ifstream in(s.env_file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = conf::ParseEnvText(text)["AES_KEY"];
  // This must stop the test on failure: searching for an empty key below would match at position 0
  // and wrongly report a key in the log.
  ASSERT_EQ(key.size(), 16u) << text;
  EXPECT_TRUE(s.OutputHas("已生成新的通信密钥"));
  EXPECT_EQ(s.Output().find(key), std::string::npos) << "the key is never logged";
  EXPECT_EQ(s.LogText().find(key), std::string::npos);
}

// An autostart entry starts the server in another folder (System32 on Windows): pages, docs,
// locale file, template database and log are all found beside the executable.
TEST(StartUp, RunnableFilesAreFoundBesideTheExecutable) {
  ServerProcess::Options o;
  o.elsewhere = true;
  ServerProcess s(o);
  for (const char* target :
       {"/html", "/html/static/ceremony/pad.js", "/swagger/doc.json", "/favicon.ico"})
    EXPECT_EQ(Http(s.port(), "GET", target).status, 200u) << target;
  EXPECT_TRUE(std::filesystem::exists(s.app_data() / "contract" / "contract.db"));
}

TEST(StartUp, SymbolNamesTheManagementPrefix) {
  ServerProcess::Options o;
  // The program name sets both the URL prefix of the management API and the data folder's name, so
  // the contract prefix is unknown to this server.
  o.program = "signer";
  ServerProcess s(o);
  EXPECT_EQ(Http(s.port(), "GET", "/api/v1/manage/signer/active/html").status, 200u);
  EXPECT_EQ(Http(s.port(), "GET", "/api/v1/manage/contract/active/html").status, 404u);
  EXPECT_TRUE(std::filesystem::is_directory(s.app_data() / "signer" / "upload"));
}

TEST(StartUp, ListenFailureEndsNormally) {
  // Holds the port for the whole test; declared before the second server, it is also destroyed
  // after it.
  ServerProcess first;
  ServerProcess::Options o;
  o.args = {"test", std::to_string(first.port())};
  ServerProcess second(o);
  EXPECT_EQ(second.Wait(5000), 0);
  EXPECT_NE(second.Output().find("listen tcp :" + std::to_string(first.port())), std::string::npos)
      << second.Output();
  EXPECT_TRUE(first.Running());
}

TEST(StartUp, DataFolderIsCreatedWithItsParents) {
  ServerProcess::Options o;
  // With APPDATA and XDG_DATA_HOME empty, the data folder has to come from HOME, as
  // .local/share/contract below it.
  o.env["APPDATA"] = "";
  auto home = util::TempFilePath("contract-home-");
  o.env["HOME"] = home.string();
  o.env["XDG_DATA_HOME"] = "";
  {
    // The inner block ends the server before its home folder is removed.
    ServerProcess s(o);
    // Code 0 in the JSON is the application's own success mark, and the list request shows that
    // the new database can be queried.
    EXPECT_EQ(Http(s.port(), "GET", "/api/v1/manage/contract/active/getList?limit=5&page=1")
                  .Json()
                  .at("code"),
              0);
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/contract/contract.db"));
    EXPECT_EQ(Http(s.port(), "GET", "/upload/").status, 200u);
    // Created under the umask: no other local user may plant files in them.
    namespace fs = std::filesystem;
    for (const auto& dir : {home / ".local/share/contract", home / ".local/share/contract/upload"})
      EXPECT_EQ(fs::status(dir).permissions() & fs::perms::others_write, fs::perms::none) << dir;
  }
  std::filesystem::remove_all(home);
}

// The served API document and the route table name the same routes, so neither can drift.
TEST(ApiDocument, ListsExactlyTheRouteTable) {
  ServerProcess s;
  auto reply = Http(s.port(), "GET", "/swagger/doc.json");
  ASSERT_EQ(reply.status, 200u);
  auto doc = reply.Json().as_object();
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  std::set<std::string> documented;
  for (const auto& [path, item] : doc.at("paths").as_object()) documented.emplace(path);
  std::set<std::string> routed;
  // The route table holds paths without the leading slash that OpenAPI paths need. Only paths are
  // compared, as sets, so a difference in method or a repeated entry does not show here.
  for (const auto& p : addons::contract::router::RoutePaths()) routed.insert("/" + p);
  EXPECT_EQ(documented, routed);
  EXPECT_EQ(doc.at("servers").at(0).at("url"), "/api/v1/manage/contract");
  // The viewer asks for the document on its own origin.
  auto index = Http(s.port(), "GET", "/swagger/index.html");
  EXPECT_NE(index.body.find(R"(url: "./doc.json")"), std::string::npos);
}

// MANAGE_ALLOW limits the management API to listed addresses; pages and uploads stay open.
TEST(ManageAllow, OnlyListedAddressesReachTheManagementApi) {
  struct Case {
    const char* allow;
    unsigned manage_status;
  } cases[] = {{"", 200},
               {"10.9.9.0/24, fd00::/8", 403},
               {"10.9.9.9,127.0.0.0/8", 200},
               {"::1, 127.0.0.1", 200}};
  for (const auto& c : cases) {
    ServerProcess::Options o;
    o.env["MANAGE_ALLOW"] = c.allow;
    ServerProcess s(o);
    auto r = Http(s.port(), "GET", "/api/v1/manage/contract/active/getList?page=1&limit=10");
    EXPECT_EQ(r.status, c.manage_status) << c.allow;
    // A refused upload is answered before its body is read.
    std::string body;
    // Multipart fills body and returns the matching content type, so it has to run before the call
    // that sends both.
    std::string type = Multipart({}, "img", "a.png", std::string(100000, 'x'), body);
    auto up = Http(s.port(), "POST", "/api/v1/manage/contract/upload/img", body,
                   {{"Content-Type", type}});
    EXPECT_EQ(up.status, c.manage_status) << c.allow;
    EXPECT_EQ(Http(s.port(), "GET", "/html").status, 200u) << c.allow;
    if (c.manage_status == 403) {
      EXPECT_TRUE(s.OutputHas("管理接口拒绝访问:127.0.0.1")) << s.Output();
    }
  }
  ServerProcess::Options bad;
  // An IPv4 prefix has at most 32 bits. A bad entry stops the start and is not skipped, so a
  // typing error cannot silently change who is admitted.
  bad.env["MANAGE_ALLOW"] = "10.0.0.0/33";
  ServerProcess s(bad);
  EXPECT_EQ(s.Wait(5000), 2);
  EXPECT_NE(s.Output().find("MANAGE_ALLOW"), std::string::npos) << s.Output();
}

namespace {
// A multipart request's head for a body of `length` bytes.
std::string UploadHead(const std::string& target, std::size_t length) {
  // The length is declared apart from the bytes sent, which lets a test promise more than it
  // delivers.
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}
// The boundary XX must match the one in UploadHead. Size counts the payload only, so
// Content-Length has to come from the size of the returned string.
std::string FilePart(std::size_t size) {
  return "--XX\r\nContent-Disposition: form-data; name=\"img\"; filename=\"a.png\"\r\n\r\n" +
         std::string(size, 'p') + "\r\n--XX--\r\n";
}
// Counts direct entries, folders included, without going into subfolders. The folder must exist,
// or the iterator throws.
std::size_t FilesIn(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}
}  // namespace

// Whatever becomes of an upload, its spooled body and parts are gone once it is answered, and a
// body over UPLOAD_MAX_BYTES is refused.
TEST(Uploads, NoSpoolOutlivesItsRequest) {
  auto tmp = util::TempFilePath("contract-spool-test-");
  std::filesystem::create_directories(tmp);
  ServerProcess::Options o;
  // A private temporary folder makes the count exact: whatever appears in it comes from this
  // server.
  o.env["TMPDIR"] = tmp.string();
  o.env["UPLOAD_MAX_BYTES"] = "100000";
  ServerProcess s(o);
  const std::string upload = "/api/v1/manage/contract/upload/img";
  // Each refusal happens at a different point: routing, target parsing, the declared length, or
  // the bytes counted as they arrive. The chunked case declares no length, so only counting can
  // catch it; its chunk size 30d40 is hexadecimal for 200000, twice the limit.
  struct Case {
    const char* what;
    std::string raw;
    unsigned status;
  } cases[] = {
      {"stored", UploadHead(upload, FilePart(5000).size()) + FilePart(5000), 200},
      {"unknown route", UploadHead("/nowhere", FilePart(5000).size()) + FilePart(5000), 404},
      {"bad target", UploadHead("/a%zz", FilePart(5000).size()) + FilePart(5000), 400},
      {"absolute target", UploadHead("http://127.0.0.1/x", FilePart(5000).size()) + FilePart(5000),
       400},
      {"declared too large", UploadHead(upload, 200000) + FilePart(5000), 413},
      {"too large, chunked",
       "POST " + upload +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
           "Transfer-Encoding: chunked\r\n\r\n30d40\r\n" +
           std::string(200000, 'p') + "\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    auto r = HttpRaw(s.port(), c.raw);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The reply may reach the client shortly before the server has deleted its files.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FilesIn(tmp), 0u) << c.what;
  }
  // A client that gives up halfway.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), s.port()});
    boost::asio::write(sock,
                       boost::asio::buffer(UploadHead(upload, 50000) + std::string(20000, 'p')));
    // Gives the server time to start spooling 20000 of the 50000 promised bytes; the socket then
    // closes at the end of the block, in the middle of the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FilesIn(tmp), 0u) << "aborted";
  std::filesystem::remove_all(tmp);
}

// A body that stops arriving is dropped after 30 s of silence, with its spool.
TEST(Uploads, SilentBodyIsDropped) {
  auto tmp = util::TempFilePath("contract-spool-test-");
  std::filesystem::create_directories(tmp);
  ServerProcess::Options o;
  o.env["TMPDIR"] = tmp.string();
  ServerProcess s(o);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), s.port()});
  // Only 6 body bytes follow the head, so the server keeps waiting for the rest of the 50000.
  boost::asio::write(
      sock,
      boost::asio::buffer(UploadHead("/api/v1/manage/contract/upload/img", 50000) + "--XX\r\n"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(FilesIn(tmp), 1u);  // the spool exists while the body may still come
  // The clock starts about a second after the last byte was sent, so 30 s of silence measure as
  // roughly 29 here; the bounds of 25 and 40 leave room for that and for a slow machine.
  auto start = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  sock.read_some(boost::asio::buffer(&byte, 1), ec);  // returns when the server drops us
  auto waited = std::chrono::steady_clock::now() - start;
  // A dropped connection ends the read with an error such as end of file; a byte of a reply would
  // leave ec clear.
  EXPECT_TRUE(ec) << "the server answered instead of dropping";
  EXPECT_GT(waited, std::chrono::seconds(25));
  EXPECT_LT(waited, std::chrono::seconds(40));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(FilesIn(tmp), 0u);
  std::filesystem::remove_all(tmp);
}
