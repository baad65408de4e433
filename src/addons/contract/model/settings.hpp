#pragma once
#include <string>

#include "addons/contract/model/paging.hpp"
#include "addons/contract/model/records.hpp"

namespace addons::contract::model {

namespace client_setting {
// The one pad-page settings row, created with defaults on first read; sign_mode always "1".
util::Error Detail(ClientSetting& out);
util::Error Create(ClientSetting& out);
util::Error Edit(const db::Conditions& p, db::DataMap& d);
// Adds the columns newer than the file (screen_pen_width) to an older database; run at start.
util::Error EnsureColumns();
}  // namespace client_setting

namespace fireworks_setting {
util::Error Detail(FireworksSetting& out);
util::Error Create(FireworksSetting& out);
util::Error Edit(const db::Conditions& p, db::DataMap& d);
}  // namespace fireworks_setting

namespace contract_setting {
// The first live display-settings row of the activity.
util::Error GetSetting(std::int64_t acid, KxContractSetting& out);
}  // namespace contract_setting

namespace upload {
// Live media records, newest first; the error is the count's.
Page<Upload> GetList(const db::Conditions& con, const std::string& page, const std::string& limit);
util::Error Create(const db::DataMap& d, Upload& out);
util::Error Del(const db::Conditions& con);
}  // namespace upload

}  // namespace addons::contract::model
