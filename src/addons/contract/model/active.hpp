#pragma once
#include <optional>
#include <string>

#include "addons/contract/model/paging.hpp"
#include "addons/contract/model/records.hpp"

namespace addons::contract::model::active {

// Activities in use of customer 1, newest first. status: only a one-character text
// "0" (not started), "1" (running) or "2" (ended) filters; name: LIKE %name%.
Page<Active> GetList(const std::optional<std::string>& status, const std::string& active_name,
                     const std::string& limit, const std::string& page);
Page<Active> GetRecycle(const std::string& limit, const std::string& page);
util::Error PopRecycle(const std::string& acid);
util::Error GetActive(const db::Value& acid, Active& out);
// Creates from active_name, customer_id, begin_time (texts) and end_time (text → integer).
util::Error Create(const db::DataMap& d);
// Adds update_time to d, then updates.
util::Error UpdateActive(const db::Conditions& p, db::DataMap& d);
util::Error Del(const db::Conditions& p);
util::Error UploadImg(const db::Conditions& p, const db::DataMap& d);

}  // namespace addons::contract::model::active
