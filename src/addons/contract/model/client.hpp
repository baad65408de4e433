#pragma once
#include <string>
#include <vector>

#include "addons/contract/model/paging.hpp"
#include "addons/contract/model/records.hpp"

namespace addons::contract::model::client {

// Unsigned decimal text cut to its low bits; not a number gives 0, beyond 64 bits all ones.
std::uint32_t StrToUint32(std::string_view s);
std::uint8_t StrToUint8(std::string_view s);
float StrToFloat32(std::string_view s);

// First live pad matching p in pad order (sort ascending, id ascending).
util::Error GetClient(const db::Conditions& p, KxContractClient& out);
util::Error GetAllClient(const db::Conditions& p, std::int64_t limit, std::int64_t offset,
                         std::vector<KxContractClient>& out);
util::Error UpdateClient(const db::Conditions& p, const db::DataMap& d);
// Clears a round's contract image and its pads' signatures in one transaction.
util::Error UpdateResData(std::int64_t acid, std::int64_t round_id);
Page<KxContractClient> GetList(const db::Conditions& con, const std::string& page,
                               const std::string& limit);
util::Error Detail(const db::Value& id, KxContractClient& out);
util::Error Create(const db::DataMap& d, KxContractClient& out);
// Rewrites every field Edit reads from d (defaults for absent keys). An id naming no live
// pad writes nothing and reports "record not found".
util::Error Edit(const db::Conditions& p, const db::DataMap& d, KxContractClient& out);
util::Error SaveSpareDynamic(const db::Conditions& p, const db::DataMap& d, KxContractClient& out);
util::Error Del(const db::Conditions& con);
util::Error Clear(const db::Conditions& con);
util::Error SetRound(const std::string& round_id, const db::Value& id);

}  // namespace addons::contract::model::client
