#pragma once
#include <optional>
#include <string>

#include "db/query.hpp"

namespace addons::contract::model {

// The value under key, if present.
const db::Value* Lookup(const db::DataMap& d, std::string_view key);
// The value under key as text; absent gives "".
std::string TextOf(const db::DataMap& d, std::string_view key);
// Sets or replaces key.
void Put(db::DataMap& d, const std::string& key, db::Value v);

}  // namespace addons::contract::model
