#pragma once
#include <string>
#include <vector>

#include "addons/contract/model/paging.hpp"
#include "addons/contract/model/records.hpp"
#include "util/json_text.hpp"

namespace addons::contract::model::round {

// A round's status once its signing was completed.
inline constexpr int kFinished = 2;

// One element of a round result: a pad id and its signature image.
struct SignImg {
  bool has_id = false;
  db::Value id;
  bool has_sign_img = false;
  std::string sign_img;
};

// First live round matching p in round order (sort ascending, id descending).
util::Error GetRound(const db::Conditions& p, KxContractRound& out);
// Ids of the rounds before and after roundId among the rounds matching p.
util::Error GetLastNextRound(const db::Conditions& p, std::uint32_t round_id, std::string& last,
                             std::string& next);
// Saves a round's result in one transaction: contract image and status 2, then each
// listed pad's signature image (failures of those are ignored).
util::Error UpdateResData(std::int64_t acid, std::int64_t round_id, const std::string& contract_img,
                          const std::vector<SignImg>& sign_imgs);
Page<KxContractRound> GetList(const db::Conditions& con, const std::string& page,
                              const std::string& limit);
util::Error Detail(const db::Value& id, KxContractRound& out);
util::Error Create(const db::DataMap& d, KxContractRound& out);
util::Error Edit(const db::Conditions& p, db::DataMap& d);
util::Error Del(const db::Conditions& con);
util::Error Reset(const db::Value& round_id);
std::int64_t ClientCount(const db::Value& round_id);

}  // namespace addons::contract::model::round
