/*
 * Exercises the helpers that turn client input into paths, form data, names, dates and offsets,
 * mostly with tables of inputs and exact results. Malformed input has to come back as an empty or
 * false result or an error text, and paging saturates. ReadMultipart takes its body either from
 * memory or from a file, and returns an empty string on success; the small cases use memory and
 * the memory-bound cases use a file.
 */
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "addons/contract/model/paging.hpp"
#include "server/multipart.hpp"
#include "server/static_files.hpp"
#include "util/upload.hpp"

namespace fs = std::filesystem;

TEST(SafeJoin, StaysInsideItsFolder) {
  fs::path root = util::TempFilePath("contract-root-");
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "a.txt") << "x";
  EXPECT_TRUE(server::SafeJoin(root, "/sub/a.txt"));
  EXPECT_TRUE(server::SafeJoin(root, "/"));
  // Backslashes and a drive prefix are refused as well as "..", even for "/sub/..\a", whose target
  // would still lie under the root.
  for (const char* bad :
       {"/../etc/passwd", "/sub/../../x", "/..", "/sub\\..\\..\\x", "/C:/x", "/sub/..\\a"}) {
    EXPECT_FALSE(server::SafeJoin(root, bad)) << bad;
  }
  // The explicit length 4 keeps the embedded NUL; without it the string would end there and only
  // "/a" would be tested.
  EXPECT_FALSE(server::SafeJoin(root, std::string("/a\0b", 4)));
  // The path through this link contains no "..", so only resolving the link shows that it leaves
  // the root. remove_all later deletes the link itself, not what it points to.
  fs::create_directory_symlink("/etc", root / "link");
  EXPECT_FALSE(server::SafeJoin(root, "/link/passwd"));
  fs::remove_all(root);
}

TEST(Multipart, FieldsAndFiles) {
  // The preamble before the first delimiter is skipped. "--XXnot" starts like a delimiter but goes
  // on with other text, so it belongs to the file's content.
  std::string body =
      "preamble\r\n--XX\r\nContent-Disposition: form-data; name=\"material\"\r\n\r\n1\r\n"
      "--XX\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nnot a file\r\n"
      "--XX\r\nContent-Disposition: form-data; name=\"img\"; filename=\"..\\\\evil/Photo.JPG\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nBINARY\r\n--XXnot\r\ndata\r\n--XX--\r\n";
  server::MultipartForm form;
  ASSERT_EQ(server::ReadMultipart("multipart/form-data; boundary=XX", {}, body, form), "");
  ASSERT_EQ(form.fields.size(), 2u);
  EXPECT_EQ(form.fields[0].second, "1");
  EXPECT_EQ(form.fields[1].first, "filename");  // a field, though its name says otherwise
  EXPECT_EQ(form.files.size(), 1u);
  const auto* f = form.File("img");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->filename, "Photo.JPG");
  // The content is 21 bytes: 8 for BINARY and its line break, 9 for "--XXnot" and its line break,
  // 4 for "data". The line break before the closing delimiter is not counted.
  EXPECT_EQ(f->size, std::string("BINARY\r\n--XXnot\r\ndata").size());
}

TEST(Multipart, BrokenBodiesFail) {
  // In order: no boundary parameter, a file part with no closing delimiter, a body with no
  // delimiter, and part headers that stop before their blank line.
  struct Case {
    const char* type;
    std::string body;
  } cases[] = {
      {"multipart/form-data", "--XX\r\n"},
      {"multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"img\"; filename=\"a\"\r\n\r\ntrunc"},
      {"multipart/form-data; boundary=XX", "no delimiter at all"},
      {"multipart/form-data; boundary=XX", "--XX\r\nContent-Disposition: form-data; name=\"a\""},
  };
  for (const auto& c : cases) {
    server::MultipartForm form;
    EXPECT_NE(server::ReadMultipart(c.type, {}, c.body, form), "") << c.body;
  }
}

TEST(Upload, ExtensionsAndThumbHeight) {
  // The extension starts at the last dot of the last path segment and is lower-cased. A percent
  // sign or space in it drops the whole extension, while underscore and hyphen are kept.
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"Photo.JPG", ".jpg"}, {"README", ""}, {"a.tar.GZ", ".gz"},  {"dir.v2/file", ""},
               {"x.p%2Fng", ""},      {"x.ph p", ""}, {"clip.mp4", ".mp4"}, {"a.b_c-d", ".b_c-d"}};
  for (const auto& c : cases) EXPECT_EQ(util::UploadExtension(c.name), c.ext) << c.name;
  // The height is scaled to a width of 100: 20 * 100 / 50 = 40.
  EXPECT_EQ(util::ThumbHeight(50, 20), 40);
  EXPECT_EQ(util::ThumbHeight(4000, 3000), 75);
  EXPECT_EQ(util::ThumbHeight(1000, 1), 1);
  EXPECT_EQ(util::ThumbHeight(200, 1), 1);  // 0.5 rounds up
  EXPECT_EQ(util::ThumbHeight(300, 1), 1);  // 0.33 -> at least 1
  EXPECT_EQ(util::ThumbHeight(8, 3), 38);   // 37.5 rounds up
}

TEST(HttpDate, RoundTrip) {
  EXPECT_EQ(server::HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(server::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(server::ParseHttpDate("yesterday"));
  // Out-of-range numbers are no date rather than an overflow.
  for (const char* bad :
       {"Sun, 06 Nov 99999999999 08:49:37 GMT", "Sun, 99999999999 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 99999999999:49:37 GMT", "Sun, 06 Nov -5 08:49:37 GMT"})
    EXPECT_FALSE(server::ParseHttpDate(bad)) << bad;
}

// A download's name from a page: what no file system takes goes, the rest keeps its exact bytes.
TEST(Attachment, NamesTheSavedFile) {
  // The plain filename gets one underscore per non-ASCII byte, so three characters of three bytes
  // give nine; a percent sign is replaced too. The filename* form percent-encodes the UTF-8 bytes
  // instead. A name with nothing usable left gives an empty header.
  struct Case {
    std::string name, header;
  } cases[] = {
      {"第一轮-合同.png",
       "attachment; filename=\"_________-______.png\"; "
       "filename*=UTF-8''%E7%AC%AC%E4%B8%80%E8%BD%AE-%E5%90%88%E5%90%8C.png"},
      {"a/b\\c:d*e?f\"g<h>i|j\r\n.png",
       "attachment; filename=\"abcdefghij.png\"; filename*=UTF-8''abcdefghij.png"},
      {"50% off.png", "attachment; filename=\"50_ off.png\"; filename*=UTF-8''50%25%20off.png"},
      {"", ""},
      {" . ", ""},
      {"/\\:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server::Attachment(c.name), c.header) << c.name;
  // A long name is cut on a character's start, never inside one.
  std::string long_name = "a";
  for (int i = 0; i < 100; ++i) long_name += "签";
  std::string header = server::Attachment(long_name);
  // The plain name has one character per byte kept, so its length shows the cut; 10 is the length
  // of filename=" itself. Of 301 bytes, 1 + 59 * 3 = 178 remain, as another whole character would
  // make 181.
  EXPECT_EQ(header.find("\"; filename*") - header.find("filename=\"") - 10, 1u + 59 * 3);
  // The second argument replaces only the plain filename; filename* still carries the real name.
  EXPECT_EQ(server::Attachment("签名.png", "round-3.zip"),
            "attachment; filename=\"round-3.zip\"; filename*=UTF-8''%E7%AD%BE%E5%90%8D.png");
}

// Sane paging as before; beyond the range the offset saturates instead of overflowing.
TEST(Paging, OffsetSaturates) {
  // The offset is (page - 1) * limit, so page 3 with limit 10 gives 20. An unreadable page counts
  // as 0, which gives -10. Saturation follows the sign of the true product: -4 times a huge
  // negative limit ends at the maximum.
  struct Case {
    const char *page, *limit;
    std::int64_t offset;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (const Case& c : std::initializer_list<Case>{{"1", "10", 0},
                                                   {"3", "10", 20},
                                                   {"+2", "5", 5},
                                                   {"x", "10", -10},
                                                   {"3", "9223372036854775807", kMax},
                                                   {"-9223372036854775808", "2", kMin},
                                                   {"-3", "-9223372036854775807", kMax}})
    EXPECT_EQ(addons::contract::model::GetPage(c.page, c.limit), c.offset)
        << c.page << " " << c.limit;
}

namespace {
// Reads the process's peak resident memory in kB; stol skips the blanks after the six-character
// label and stops before the unit. Returns 0 if the file or the line is missing.
long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
}  // namespace

// Padding after a delimiter and many large text fields are read in bounded memory: the reader
// keeps a window of the body, and the text fields together stay under 16 MiB.
TEST(MultipartBounds, HostileBodiesStayInBoundedMemory) {
  const std::string mb(1u << 20, ' ');
  const std::string field_mb(1u << 20, 'v');
  struct Case {
    const char* what;
    std::function<void(std::ofstream&)> write;  // streams the body: the test holds none of it
  } cases[] = {
      {"150 MB of spaces",
       [&](std::ofstream& out) {
         // The delimiter line never ends, so a reader that buffered up to the line break would
         // hold all 150 MiB.
         out << "--XX";
         for (int i = 0; i < 150; ++i) out << mb;
       }},
      {"30 fields of 9 MB",
       [&](std::ofstream& out) {
         // One 9 MiB field fits under the 16 MiB total, but two make 18 MiB, so reading must fail
         // long before the 270 MiB are through.
         for (int i = 0; i < 30; ++i) {
           out << "--XX\r\nContent-Disposition: form-data; name=\"f" << i << "\"\r\n\r\n";
           for (int k = 0; k < 9; ++k) out << field_mb;
           out << "\r\n";
         }
         out << "--XX--\r\n";
       }},
  };
  for (const auto& c : cases) {
    auto file = util::TempFilePath("contract-mp-test-");
    {
      // The inner scope closes the stream, so the whole body is flushed to disk before the reader
      // opens the file.
      std::ofstream out(file, std::ios::binary);
      c.write(out);
    }
    // Taken after the body is written, so the growth measured below comes from reading. Being a
    // peak, it still shows memory that the form has already released.
    long before = PeakRssKb();
    {
      server::MultipartForm form;
      std::string err = server::ReadMultipart("multipart/form-data; boundary=XX", file, {}, form);
      EXPECT_FALSE(err.empty()) << c.what;
    }
    EXPECT_LT(PeakRssKb() - before, 48 * 1024) << c.what;
    std::filesystem::remove(file);
  }
}
