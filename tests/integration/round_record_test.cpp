// A finished round's record: its export zip, its replay timeline, and the ink record's life
// (listed, cleared, gone with its round).
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/sha256.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

// Drives one two-pad signing round through a running server and checks what can be had from it
// afterwards: the zip, the replay timeline and the stored ink. The fixture draws over WebSockets
// and puts image files in the upload directory, leaving the round unfinished; tests that need a
// finished round call Finish first, since export and timeline refuse until then. Results are read
// back over HTTP, straight from the database, or from the export directory on disk. The expected
// counts and sizes in the tests come from the pieces and images made in SetUp, so a change there
// moves them too.
const std::string kManage = "/api/v1/manage/contract/";

// The start of a PNG of the given size: the export reads its header, never its pixels.
std::string PngHeader(std::uint32_t w, std::uint32_t h) {
  // The length 16 is passed because the literal holds zero bytes, at which a plain C string would
  // end: 8 signature bytes, 4 of chunk length, 4 of IHDR.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    // PNG stores sizes with the high byte first, so 800 becomes 00 00 03 20.
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xff);
  }
  // The filler brings each image to 16 + 8 + 40 = 64 bytes, a size the export bound test depends
  // on.
  return s + std::string(40, 'x');
}

// Returns the entries keyed by name, so they come out sorted whatever their order in the archive.
// Bytes that are no zip fail the test and give an empty map.
std::map<std::string, std::string> Unzip(const std::string& bytes) {
  std::map<std::string, std::string> files;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from bytes directly, so it must outlive
  // the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so an inconsistent
  // zip fails to open here.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) {
    ADD_FAILURE() << "not a zip: " << zip_error_strerror(&error);
    // A successful open takes over the source and zip_close releases it; after a failed open it is
    // still ours to free.
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return files;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // A short read or an error (-1) differs from the size in the directory and fails the test.
    EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    files[st.name] = content;
  }
  zip_close(za);
  zip_error_fini(&error);
  return files;
}

std::string Sha(const std::string& s) {
  util::Sha256 sha;
  sha.Update(s);
  return sha.HexDigest();
}

std::string Msg(const json::value& reply) {
  return std::string(reply.at("msg").as_string());
}

// gtest builds a new fixture for each test, so each one has its own ceremony and round. The server
// may be shared between tests, which is why lookups go by the round's id.
class RoundRecord : public ::testing::Test {
 protected:
  // A two-pad round: pad 0 signs two strokes (one piece sent twice, as after a reconnection),
  // pad 1 nothing; both have a stored signature image. Not finished yet.
  void SetUp() override {
    c = SetUpCeremony(server.port(), 2);
    // The screen joins before the pad draws, because the writes below are confirmed by what this
    // screen receives.
    screen = std::make_unique<WsClient>(server.port());
    screen->Request("ContractPc", "ini", {{"acid", c.acid}});
    ASSERT_TRUE(screen->ReceiveType("ini"));
    WsClient pad(server.port());
    pad.Request("ContractH5", "ini");
    ASSERT_TRUE(pad.ReceiveType("ini"));
    // Four numbers make a point, the third being its time in ms: the first stroke runs 0, 40, 80,
    // 120 over two pieces. The second and third entries are identical, so four pieces are sent but
    // two strokes drawn.
    const std::vector<std::string> pieces = {
        R"({"c":"#000","i":0,"k":"a.1","p":[100,100,0,50,300,120,40,50],"v":[400,200],"w":[1,3]})",
        R"({"c":"#000","e":1,"i":2,"k":"a.1","p":[500,200,80,50,700,300,120,50],"v":[400,200],"w":[1,3]})",
        R"({"c":"#000","e":1,"i":2,"k":"a.1","p":[500,200,80,50,700,300,120,50],"v":[400,200],"w":[1,3]})",
        R"({"c":"#000","e":1,"i":0,"k":"a.2","p":[1000,1000,0,50],"v":[400,200],"w":[1,3]})",
    };
    for (const auto& p : pieces) {
      pad.Request("ContractH5", "write", {{"client_id", c.pads[0]}, {"data", json::parse(p)}});
      // Waiting for the screen to get each piece shows that the server has handled it before the
      // next is sent.
      ASSERT_TRUE(screen->ReceiveType("write"));
    }
    std::filesystem::create_directories(server.upload_dir());
    for (const auto& [name, size] : std::map<std::string, std::uint32_t>{
             {"contract.png", 800}, {"s0.png", 200}, {"s1.png", 300}}) {
      // Height is half the width, so s0.png is 200 by 100. The temporary stream closes at the end
      // of the statement, so the bytes are on disk before a test asks for them.
      std::ofstream(server.upload_dir() / name, std::ios::binary) << PngHeader(size, size / 2);
    }
  }

  void Finish() {
    screen->Request(
        "ContractPc", "over",
        {{"acid", c.acid},
         {"round_id", c.round},
         {"contract_img", "upload/contract.png"},
         {"sign_img_arr",
          json::array{json::object{{"id", c.pads[0]}, {"sign_img", "upload/s0.png"}},
                      json::object{{"id", c.pads[1]}, {"sign_img", "upload/s1.png"}}}}});
    auto over = screen->ReceiveType("over");
    // ASSERT needs a void function and returns from Finish alone; the calling test runs on and
    // fails at its own checks.
    ASSERT_TRUE(over && over->at("code") == 0);
  }

  HttpReply Export(std::int64_t round) {
    return Http(server.port(), "GET", kManage + "contractRound/export?id=" + std::to_string(round));
  }

  // Asks the database itself, not the API, so it shows what is really stored. The count comes back
  // as text.
  std::string JournalRows() const {
    return server.DbValue("SELECT count(*) FROM qz_kx_ink_journal WHERE round_id = " +
                          std::to_string(c.round));
  }

  // Members are destroyed in reverse order, so the screen's connection closes before the server
  // goes.
  ServerProcess server;
  Ceremony c;
  std::unique_ptr<WsClient> screen;
};

}  // namespace

TEST_F(RoundRecord, ExportHoldsTheImagesAnimationsAndCheckableSums) {
  Finish();
  HttpReply reply = Export(c.round);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("content-type"), "application/zip");
  EXPECT_NE(reply.Header("content-disposition")
                .find("filename=\"round-" + std::to_string(c.round) + ".zip\""),
            std::string::npos);
  auto files = Unzip(reply.body);
  const std::string a = std::to_string(c.pads[0]);
  const std::string b = std::to_string(c.pads[1]);
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  // Pad 1 drew nothing, so it has an image but no svg.
  EXPECT_EQ(names, (std::vector<std::string>{"contract.png", "manifest.json", "manifest.sha256",
                                             "signatures/" + a + ".png", "signatures/" + a + ".svg",
                                             "signatures/" + b + ".png"}));
  EXPECT_EQ(files["contract.png"], PngHeader(800, 400));

  // Every file's sum in the manifest, and every sum (the manifest's too) in sha256sum's form.
  json::value manifest = json::parse(files["manifest.json"]);
  const auto& listed = manifest.at("files").as_array();
  // The two manifest files are not listed: 6 entries less 2 leaves 4. A manifest cannot hold its
  // own sum.
  EXPECT_EQ(listed.size(), files.size() - 2);
  // The sums are compared as one text, so order counts: the manifest's line first, then the files
  // as the manifest lists them.
  std::string sums = Sha(files["manifest.json"]) + "  manifest.json\n";
  for (const auto& f : listed) {
    std::string name(f.at("name").as_string());
    // Must come before files[name], which would add an empty entry for a missing name.
    ASSERT_TRUE(files.count(name)) << name;
    EXPECT_EQ(f.at("sha256").as_string(), Sha(files[name])) << name;
    EXPECT_EQ(f.at("bytes").as_int64(), static_cast<std::int64_t>(files[name].size())) << name;
    sums += Sha(files[name]) + "  " + name + "\n";
  }
  EXPECT_EQ(files["manifest.sha256"], sums);
  EXPECT_EQ(manifest.at("round").at("id").as_int64(), c.round);
  EXPECT_FALSE(manifest.at("server_version").as_string().empty());
  const auto& pads = manifest.at("pads").as_array();
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].at("animation"), ("signatures/" + a + ".svg").c_str());
  EXPECT_EQ(pads[0].at("strokes"), 2);
  EXPECT_TRUE(pads[1].at("animation").is_null());
  EXPECT_TRUE(pads[1].at("start").is_null());
  std::int64_t duration = pads[0].at("duration_ms").as_int64();
  EXPECT_GE(duration, 120);  // the first stroke alone took 120 ms

  // The animation: the stored image's size, as long as the signing.
  const std::string& svg = files["signatures/" + a + ".svg"];
  // The size comes from the header of s0.png, not from the 400 by 200 area the pad drew in.
  EXPECT_NE(svg.find(R"(width="200" height="100")"), std::string::npos) << svg.substr(0, 200);
  EXPECT_NE(svg.find("data-duration-ms=\"" + std::to_string(duration) + "\""), std::string::npos);
  // What the build wrote on the way is gone; the zip itself stays a while for the next download.
  std::vector<std::filesystem::path> left;
  for (const auto& e :
       std::filesystem::directory_iterator(server.app_data() / "contract" / "export"))
    left.push_back(e.path().filename());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].extension(), ".zip");
}

TEST_F(RoundRecord, RefusalsInPlainWords) {
  const std::string round = std::to_string(c.round);
  struct Case {
    std::string route;
    std::string msg;
  };
  // Before the round is finished, and for rounds that are not there.
  const std::vector<Case> cases = {
      {"contractRound/export?id=" + round, conf::msg::kExportNotFinished},
      {"contractRound/timeline?id=" + round, conf::msg::kReplayNotFinished},
      {"contractRound/export?id=999999", conf::msg::kRoundNotFound},
      {"contractRound/export?id=abc", conf::msg::kNoRoundId},
      {"contractRound/timeline", conf::msg::kNoRoundId},
  };
  // SetUp leaves the round unfinished and this test never calls Finish, which the first two cases
  // rely on.
  for (const auto& k : cases) {
    auto reply = Manage(server.port(), k.route, {});
    EXPECT_EQ(reply.at("code"), -1) << k.route;
    EXPECT_EQ(Msg(reply), k.msg) << k.route;
  }
  auto clear = Manage(server.port(), "contractRound/clearJournal", {{"id", round}});
  EXPECT_EQ(Msg(clear), conf::msg::kInkClearNotFinished);
}

TEST_F(RoundRecord, TooLargeForTheBoundIsRefused) {
  // The test stops its server and starts another with a different setting, which cannot be done to
  // one given from outside.
  if (std::getenv("CONTRACT_TEST_SERVER")) GTEST_SKIP() << "starts a server of its own";
  ServerProcess::Options small;
  small.app_data = server.app_data();
  // The three images alone are 3 x 64 = 192 bytes, over this bound before any manifest is added.
  small.env = {{"EXPORT_MAX_BYTES", "100"}};
  Finish();
  server.AskToStop();
  // The first server must have exited before the second opens the same data directory, where the
  // finished round is kept.
  ASSERT_EQ(server.Wait(15000), 0);
  ServerProcess again(small);
  auto reply = Manage(again.port(), "contractRound/export?id=" + std::to_string(c.round), {});
  EXPECT_EQ(reply.at("code"), -1);
  // rfind from position 0 tests for a prefix, so the message may go on after the fixed words.
  EXPECT_EQ(Msg(reply).rfind(conf::msg::kExportTooLarge, 0), 0u) << Msg(reply);
}

TEST_F(RoundRecord, TimelineListsAndClearing) {
  Finish();
  auto timeline = Manage(server.port(), "contractRound/timeline?id=" + std::to_string(c.round), {});
  ASSERT_EQ(timeline.at("code"), 0) << json::serialize(timeline);
  const auto& data = timeline.at("data");
  // The timeline leaves out a pad without ink, while the export's manifest lists both with nulls
  // for the empty one.
  ASSERT_EQ(data.at("pads").as_array().size(), 1u);
  const auto& pad = data.at("pads").as_array()[0];
  EXPECT_EQ(pad.at("client_id").as_int64(), c.pads[0]);
  EXPECT_EQ(pad.at("area"), json::parse("[400,200]"));
  const auto& strokes = pad.at("strokes").as_array();
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0].at("t"), 0);
  // The repeated piece counted once: four points of the first stroke.
  EXPECT_EQ(strokes[0].at("p"),
            json::parse("[100,100,0,50,300,120,40,50,500,200,80,50,700,300,120,50]"));
  // With one pad drawn, the round's length is the end of that pad's last stroke.
  EXPECT_EQ(data.at("duration_ms"), pad.at("end_ms"));

  auto listed = Manage(server.port(), "contractRound/journals?acid=" + std::to_string(c.acid), {});
  ASSERT_EQ(listed.at("data").as_array().size(), 1u);
  const auto& row = listed.at("data").as_array()[0];
  EXPECT_EQ(row.at("round_id").as_int64(), c.round);
  // Counts pieces as received, the repeated one included; the timeline above merges them.
  EXPECT_EQ(row.at("pieces"), 4);
  EXPECT_EQ(row.at("pads"), 1);
  EXPECT_EQ(row.at("status"), 2);

  // Cleared: gone from the file at once; the export still has the images, no animation.
  auto clear =
      Manage(server.port(), "contractRound/clearJournal", {{"id", std::to_string(c.round)}});
  EXPECT_EQ(clear.at("code"), 0) << json::serialize(clear);
  // Read once without waiting: the rows must be gone by the time the reply arrives.
  EXPECT_EQ(JournalRows(), "0");
  listed = Manage(server.port(), "contractRound/journals?acid=" + std::to_string(c.acid), {});
  EXPECT_TRUE(listed.at("data").as_array().empty()) << json::serialize(listed);
  auto files = Unzip(Export(c.round).body);
  // The six entries of a full export less the svg.
  EXPECT_EQ(files.size(), 5u);
  EXPECT_FALSE(files.count("signatures/" + std::to_string(c.pads[0]) + ".svg"));
}

TEST_F(RoundRecord, DeletingTheRoundDeletesItsInk) {
  // Ink reaches the database some time after it is drawn, so this polls for up to 50 save
  // intervals. Deleting before the four rows exist would let the later check for zero pass without
  // proving anything.
  for (int i = 0; i < 50 && JournalRows() != "4"; ++i) {
    std::this_thread::sleep_for(conf::kJournal.save_every);
  }
  ASSERT_EQ(JournalRows(), "4");
  Manage(server.port(), "contractRound/del",
         {{"acid", std::to_string(c.acid)}, {"id", std::to_string(c.round)}});
  // Removal is given the same time, so the rows need not be gone when the delete call returns.
  for (int i = 0; i < 50 && JournalRows() != "0"; ++i) {
    std::this_thread::sleep_for(conf::kJournal.save_every);
  }
  EXPECT_EQ(JournalRows(), "0");
}

// A HEAD, a download that stalls and the downloads after it share one built zip: the same
// length and bytes, and one copy of the round on disk.
TEST_F(RoundRecord, OneZipPerRoundForEveryDownload) {
  Finish();
  const std::string target = kManage + "contractRound/export?id=" + std::to_string(c.round);
  auto head = Http(server.port(), "HEAD", target);
  ASSERT_EQ(head.status, 200u);
  // A browser that asked and stopped reading.
  boost::asio::io_context io;
  // Stays open and unread to the end of the test, so the two exports below must succeed beside a
  // download in progress.
  boost::asio::ip::tcp::socket stalled(io);
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  boost::asio::write(stalled,
                     boost::asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto first = Export(c.round);
  auto second = Export(c.round);
  ASSERT_EQ(first.status, 200u);
  // The HEAD came before any GET, so its length must already be that of the zip served later.
  EXPECT_EQ(head.Header("content-length"), std::to_string(first.body.size()));
  EXPECT_EQ(first.body, second.body);
  // Other tests' rounds may keep theirs when the server is shared.
  const std::string prefix = "round-" + std::to_string(c.round) + "-";
  std::size_t zips = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(server.app_data() / "contract" / "export")) {
    const std::string name = e.path().filename().string();
    zips += e.path().extension() == ".zip" && name.starts_with(prefix);
  }
  EXPECT_EQ(zips, 1u);
}
