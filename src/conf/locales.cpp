/*
 * Loads a YAML mapping of nested texts into one process-wide map with dotted keys. LoadLocales
 * parses the text, Flatten walks the tree into a local map, and that map replaces the shared one
 * only after both steps have succeeded.
 */
#include "conf/locales.hpp"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

#include "platform/platform.hpp"

namespace conf {

std::map<std::string, std::string>& Dictinary() {
  static std::map<std::string, std::string> dict;
  return dict;
}

namespace {
// Joins nested keys with dots: {a: {b: x}} gives out["a.b"] = "x". Sequences and null values are
// skipped.
void Flatten(const YAML::Node& node, const std::string& prefix,
             std::map<std::string, std::string>& out) {
  for (const auto& kv : node) {
    std::string key =
        prefix.empty() ? kv.first.as<std::string>() : prefix + "." + kv.first.as<std::string>();
    if (kv.second.IsMap()) {
      Flatten(kv.second, key, out);
    } else if (kv.second.IsScalar()) {
      out[key] = kv.second.as<std::string>();
    }
  }
}
}  // namespace

util::Error LoadLocales(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::Error::Of("open " + platform::Utf8(path) + ": no such file or directory");
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    YAML::Node root = YAML::Load(ss.str());
    if (!root.IsMap() && !root.IsNull())
      return util::Error::Of("yaml: the locale file is not a mapping");
    // An empty file parses to a null node, which yields an empty dictionary.
    std::map<std::string, std::string> dict;
    if (root.IsMap()) Flatten(root, "", dict);
    Dictinary() = std::move(dict);
  } catch (const YAML::Exception& e) {
    return util::Error::Of(std::string("yaml: ") + e.what());
  }
  return {};
}

}  // namespace conf
