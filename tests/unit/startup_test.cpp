/*
 * Checks what start-up works out from its surroundings: a symbol from the program path, settings
 * from positional arguments and .env text, a key written on a first run, and the shape of a log
 * line. The checks compare literal inputs with exact results. The first-run key test also uses the
 * disk, in a temporary folder that it removes at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "conf/env_file.hpp"
#include "conf/settings.hpp"
#include "util/log.hpp"
#include "util/symbol.hpp"

// The folder, each .exe and a -console ending are cut off, so app.exe.bak.exe gives app.bak. A
// bare main becomes contract, and -console stays whole because cutting it would leave an empty
// symbol.
TEST(Symbol, FromProgramPath) {
  struct Case {
    const char* path;
    const char* symbol;
  } cases[] = {
      {"C:\\tools\\main.exe", "contract"},
      {"D:\\apps\\signer.exe", "signer"},
      {"app.exe.bak.exe", "app.bak"},
      {"./contract", "contract"},
      {"/opt/event/main", "contract"},
      {"/opt/event/signer", "signer"},
      {"main", "contract"},
      {"C:\\contract\\contract-console.exe", "contract"},
      {"-console", "-console"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::SymbolFromPath(c.path), c.symbol) << c.path;
}

// Arguments count by position, not by how they look: a lone 3002 is the environment key and the
// port stays 3001. The no_encrypt flag works only in third place and in lower case.
TEST(CommandLine, PositionalArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string env, port;
    bool no_encrypt;
  } cases[] = {
      {{"main.exe", "3002"}, "3002", "3001", false},
      {{"main.exe", "test", "3002"}, "test", "3002", false},
      {{"main.exe"}, "", "3001", false},
      {{"main.exe", "no_encrypt"}, "no_encrypt", "3001", false},
      {{"main.exe", "pre", "3005", "no_encrypt"}, "pre", "3005", true},
      {{"main.exe", "pre", "3005", "NO_ENCRYPT"}, "pre", "3005", false},
  };
  for (const auto& c : cases) {
    auto cl = conf::CommandLine::Parse(c.args);
    EXPECT_EQ(cl.env_key, c.env);
    EXPECT_EQ(cl.port, c.port);
    EXPECT_EQ(cl.no_encrypt, c.no_encrypt);
  }
}

TEST(EnvFile, ParsesCommentsQuotesAndExport) {
  auto env = conf::ParseEnvText(
      "# comment\nAES_KEY=abc\nexport A = \"x y\"\nB='z'\r\nC=1 # note\nbroken\n");
  EXPECT_EQ(env["AES_KEY"], "abc");
  EXPECT_EQ(env["A"], "x y");
  EXPECT_EQ(env["B"], "z");
  EXPECT_EQ(env["C"], "1");
  // Uses count because operator[] would insert the missing key and hide the difference.
  EXPECT_EQ(env.count("broken"), 0u);
}

// The release's first start writes a key only when there is none anywhere: a key set in the
// environment (even empty, which start-up then refuses) or any .env the operator wrote wins.
TEST(EnvFile, FirstRunKeyOnlyWhenThereIsNone) {
  auto dir = std::filesystem::temp_directory_path() /
             ("contract-env-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  auto env = dir / ".env";
  // Starts as true so that the check after the call proves the call itself clears it.
  bool written = true;
  ASSERT_FALSE(conf::WriteFirstRunKey(env, true, written));
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(env));
  ASSERT_FALSE(conf::WriteFirstRunKey(env, false, written));
  ASSERT_TRUE(written);
  std::ifstream in(env);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = conf::ParseEnvText(text)["AES_KEY"];
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  ASSERT_FALSE(conf::WriteFirstRunKey(env, false, written));
  EXPECT_FALSE(written) << "an existing .env is never replaced";
  std::filesystem::remove_all(dir);
}

// The arguments are joined by spaces and end in an escaped newline; with none, the data reads
// <nil>.
TEST(Log, LineFormatAndCaller) {
  EXPECT_EQ(
      util::Log::FormatLine("error", "2021-06-01T10:15:30.123+0800", "model/round.cpp:12", "x", {}),
      R"({"level":"error","time":"2021-06-01T10:15:30.123+0800","caller":"model/round.cpp:12","msg":"x","data":"<nil>\n"})");
  EXPECT_EQ(util::Log::FormatLine("info", "t", "c", "m", {"a", "b"}),
            R"({"level":"info","time":"t","caller":"c","msg":"m","data":"a b\n"})");
  EXPECT_EQ(util::Log::ShortCaller("/work/src/addons/contract/model/round.cpp", 7),
            "model/round.cpp:7");
  EXPECT_EQ(util::Log::ShortCaller("round.cpp", 7), "round.cpp:7");
  EXPECT_EQ(util::LogText(util::nil), "<nil>");
}
