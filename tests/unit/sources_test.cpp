#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The sources read as files: each reply and log text is defined once in the catalogue and said
// only by name; and the lower folders include nothing from the folders built on them.
namespace {

namespace fs = std::filesystem;
const fs::path kSource = fs::path(CONTRACT_SOURCE_DIR) / "src";
const fs::path kCatalogue = kSource / "conf" / "messages.hpp";

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A string literal holding a CJK character (UTF-8 lead bytes E4-E9 cover U+4E00-U+9FFF).
bool HasCjk(const std::string& s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xE4 && b <= 0xE9) return true;
  }
  return false;
}

// The string literals of one line of code, quotes included.
std::vector<std::string> Literals(const std::string& code) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '\'' && i + 2 < code.size()) {  // a character literal, '"' among them
      i += code[i + 1] == '\\' ? 3 : 2;
      continue;
    }
    if (code[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < code.size() && code[end] != '"') end += code[end] == '\\' ? 2 : 1;
    found.push_back(code.substr(i, end + 1 - i));
    i = end;
  }
  return found;
}

}  // namespace

TEST(Messages, EachTextIsDefinedOnce) {
  std::istringstream lines(Read(kCatalogue));
  std::map<std::string, std::string> by_text;
  int entries = 0;
  for (std::string line; std::getline(lines, line);) {
    auto name_at = line.find("char k");
    auto text_at = line.find("[] = \"");
    if (name_at == std::string::npos || text_at == std::string::npos) continue;
    ++entries;
    std::string name = line.substr(name_at + 5, text_at - name_at - 5);
    std::string text = line.substr(text_at + 6, line.rfind('"') - text_at - 6);
    auto [at, fresh] = by_text.emplace(text, name);
    EXPECT_TRUE(fresh) << name << " repeats " << at->second << ": " << text;
  }
  EXPECT_GT(entries, 40);
}

TEST(Messages, SourcesNameTextsInsteadOfSpellingThem) {
  int files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kSource)) {
    auto ext = item.path().extension();
    if (item.path() == kCatalogue || (ext != ".cpp" && ext != ".hpp")) continue;
    ++files;
    std::istringstream lines(Read(item.path()));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      for (const auto& literal : Literals(line.substr(0, line.find("//")))) {
        EXPECT_FALSE(HasCjk(literal))
            << item.path().lexically_relative(kSource).string() << ":" << number << " spells "
            << literal << "; name it in conf/messages.hpp";
      }
    }
  }
  EXPECT_GT(files, 50);
}

namespace {

// Calls check(file, included path) for each quoted include of the files below folder; returns
// how many files it read.
int EachInclude(const std::string& folder,
                const std::function<void(const std::string&, const std::string&)>& check) {
  int files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kSource / folder)) {
    ++files;
    std::istringstream lines(Read(item.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#include \"", 0) != 0) continue;
      check(item.path().lexically_relative(kSource).string(),
            line.substr(10, line.find('"', 10) - 10));
    }
  }
  return files;
}

bool Under(const std::string& target, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes)
    if (target.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// platform/ is the floor, util/ stands on it, and the rest stands on both: a lower folder that
// reached up would tie the leaves to the server, the store or the protocol.
TEST(Layout, LowerFoldersIncludeNothingAbove) {
  const std::map<std::string, std::vector<std::string>> may_include = {
      {"platform", {"platform/", "exception/"}},
      {"util", {"util/", "platform/", "conf/"}},
  };
  int files = 0;
  for (const auto& [folder, allowed] : may_include) {
    files += EachInclude(folder, [&](const std::string& file, const std::string& target) {
      EXPECT_TRUE(Under(target, allowed)) << file << " includes " << target;
    });
  }
  EXPECT_GT(files, 20);
}

// The generic HTTP layer knows no application: the signing module's routes and names reach it
// through what it offers (app/ composes them), and middleware stands on the server, never the
// other way.
TEST(Layout, TheServerKnowsNoApplication) {
  const std::map<std::string, std::vector<std::string>> must_not_include = {
      {"server", {"addons/", "app/", "middleware/"}},
      {"middleware", {"addons/", "app/"}},
      {"websocket", {"addons/", "app/", "middleware/"}},
  };
  int files = 0;
  for (const auto& [folder, banned] : must_not_include) {
    files += EachInclude(folder, [&](const std::string& file, const std::string& target) {
      EXPECT_FALSE(Under(target, banned)) << file << " includes " << target;
    });
  }
  EXPECT_GT(files, 30);
}

// Each operating system's part of the platform layer in a file of its own, small enough to read.
TEST(Layout, PlatformFilesStayApartAndSmall) {
  for (const char* name : {"platform.cpp", "platform_windows.cpp", "platform_posix.cpp"}) {
    std::string text = Read(kSource / "platform" / name);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 400) << name;
  }
  EXPECT_EQ(Read(kSource / "platform" / "platform.cpp").find("_WIN32"), std::string::npos);
}
