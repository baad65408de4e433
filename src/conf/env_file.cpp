/*
 * Loads settings from a .env file into the process environment and, at a first start, writes such
 * a file with a random key. Parsed pairs are set without overwriting, so the real environment wins
 * over the file. WriteFirstRunKey touches only the file: a process that needs the new key has to
 * call LoadEnvFile afterwards.
 */
#include "conf/env_file.hpp"

#include <fstream>
#include <sstream>

#include "platform/platform.hpp"
#include "util/aes.hpp"

namespace conf {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The trailing carriage return goes too, so files with CRLF line ends parse alike.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

std::map<std::string, std::string> ParseEnvText(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        Trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    // After the last line pos becomes size + 1 to end the loop; size alone would pass the <= test
    // forever.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 7) == "export ") line = Trim(line.substr(7));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // Matching outer quotes protect a # inside them. Unquoted, 80 # note gives 80, while a#b stays
    // whole, because only a # after a space starts a comment.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (auto hash = value.find(" #"); hash != std::string_view::npos) {
      value = Trim(value.substr(0, hash));
    }
    // A later line with the same key replaces the earlier value.
    if (!key.empty()) out[key] = std::string(value);
  }
  return out;
}

void LoadEnvFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  for (const auto& [k, v] : ParseEnvText(ss.str())) platform::SetEnv(k, v, false);
}

util::Error WriteFirstRunKey(const std::filesystem::path& path, bool key_in_environment,
                             bool& written) {
  written = false;
  std::error_code ec;
  // A path that cannot be checked also ends here: nothing is written and no error is returned.
  if (key_in_environment || std::filesystem::exists(path, ec) || ec) return {};
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  // Skipped bytes can leave a batch short, so batches are drawn until 16 letters stand. Byte 247
  // gives 247 % 62 = 61, the last letter; 248 would wrap to the first one.
  while (key.size() < 16) {
    for (unsigned char b : util::RandomBytes(32)) {
      // 248 = 4 * 62: bytes above it would favour the first letters.
      if (b < 248 && key.size() < 16) key.push_back(kLetters[b % kLetters.size()]);
    }
  }
  {
    std::ofstream out(path, std::ios::binary);
    out << "# Written at the first start: the communication key the pages ask for.\n"
        << "AES_KEY=" << key << "\n";
    if (!out.flush()) return util::Error::Of("cannot write " + platform::Utf8(path));
  }
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      ec);  // where the system has such permissions
  written = true;
  return {};
}

}  // namespace conf
