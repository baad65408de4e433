/*
 * Linear search over a sequence of key/value entries: Lookup returns the first match, and Put
 * overwrites that same entry in place or appends when there is none, so it never adds a second
 * entry for a key.
 */
#include "addons/contract/model/data_map.hpp"

namespace addons::contract::model {

const db::Value* Lookup(const db::DataMap& d, std::string_view key) {
  for (const auto& [k, v] : d) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string TextOf(const db::DataMap& d, std::string_view key) {
  const db::Value* v = Lookup(d, key);
  if (!v) return "";
  auto t = db::Coerce(*v, db::ColType::kText);
  auto* s = std::get_if<std::string>(&t);
  return s ? *s : "";
}

void Put(db::DataMap& d, const std::string& key, db::Value v) {
  for (auto& [k, old] : d) {
    if (k == key) {
      old = std::move(v);
      return;
    }
  }
  d.emplace_back(key, std::move(v));
}

}  // namespace addons::contract::model
