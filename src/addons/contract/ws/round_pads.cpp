/*
 * Answers from memory which pads a round has. Load reads a round from the store and hands it to
 * Remember, which swaps in the whole entry; MayKeep queues such a Load when it meets an unknown
 * round. One non-recursive shared mutex guards all the containers, so each method lets go of it
 * before calling another that locks.
 */
#include "addons/contract/ws/round_pads.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <mutex>

#include "addons/contract/model/client.hpp"
#include "conf/limits.hpp"
#include "platform/asio_executors.hpp"

namespace addons::contract::ws {

RoundPads& KnownPads() {
  static RoundPads pads;
  return pads;
}

// The entry is built before locking, so readers wait only for the swap. An empty list still makes
// the round known: Has then says kNo, not kUnknownRound.
void RoundPads::Remember(std::uint64_t round, const std::vector<model::KxContractClient>& pads) {
  Round ids;
  for (const auto& p : pads) {
    if (p.round_id != round) continue;
    ids.acid = p.acid;
    ids.order.push_back(p.id);
    ids.follows[p.id] = p.follow_client_id;
  }
  std::unique_lock lock(mutex_);
  // Only a new round joins the queue, so a re-read does not renew its age; with a limit of 64, the
  // 65th drops the oldest.
  if (!rounds_.count(round)) {
    order_.push_back(round);
    if (order_.size() > conf::kSession.known_rounds) {
      rounds_.erase(order_.front());
      order_.pop_front();
    }
  }
  rounds_[round] = std::move(ids);
  std::erase(loading_, round);
}

void RoundPads::Load(std::uint64_t round) {
  std::vector<model::KxContractClient> pads;
  // True means the read failed: an earlier entry of the round, if any, stays in use.
  if (model::client::GetAllClient({{"round_id", static_cast<std::int64_t>(round)}}, -1, -1, pads)) {
    std::unique_lock lock(mutex_);
    std::erase(loading_, round);  // tried again at the next stroke
    return;
  }
  Remember(round, pads);
}

void RoundPads::Refresh() {
  std::vector<std::uint64_t> rounds;
  {
    // The ids are copied first, because Load locks the same mutex exclusively and would deadlock
    // under this hold.
    std::shared_lock lock(mutex_);
    rounds.assign(order_.begin(), order_.end());
  }
  for (std::uint64_t r : rounds) Load(r);
}

RoundPads::Known RoundPads::Has(std::uint64_t round, std::uint64_t pad) const {
  std::shared_lock lock(mutex_);
  auto it = rounds_.find(round);
  if (it == rounds_.end()) return Known::kUnknownRound;
  return it->second.follows.count(pad) ? Known::kYes : Known::kNo;
}

bool RoundPads::MayKeep(std::uint64_t round, std::uint64_t pad) {
  Known known = Has(round, pad);
  if (known != Known::kUnknownRound) return known == Known::kYes;
  {
    std::unique_lock lock(mutex_);
    // Has released its lock, so the round may have been loaded or queued since; testing and
    // queuing under one lock avoids a second read.
    if (rounds_.count(round) ||
        std::find(loading_.begin(), loading_.end(), round) != loading_.end())
      return true;
    loading_.push_back(round);
  }
  boost::asio::post(platform::BlockingPool(), [this, round] { Load(round); });
  return true;
}

bool RoundPads::ProvenBy(std::uint64_t pad, const std::vector<std::uint64_t>& proven) const {
  for (std::uint64_t p : Chain(pad)) {
    if (std::find(proven.begin(), proven.end(), p) != proven.end()) return true;
  }
  return false;
}

std::vector<std::uint64_t> RoundPads::Chain(std::uint64_t pad) const {
  std::vector<std::uint64_t> out;
  std::shared_lock lock(mutex_);
  // The same place in the activity's other rounds.
  for (const auto& [id, round] : rounds_) {
    // With orders {7, 8} and {12, 13} in one activity, pad 8 is at index 1 and yields 13.
    auto at = std::find(round.order.begin(), round.order.end(), pad);
    if (at == round.order.end()) continue;
    std::size_t index = static_cast<std::size_t>(at - round.order.begin());
    for (const auto& [other_id, other] : rounds_) {
      if (other_id != id && other.acid == round.acid && index < other.order.size())
        out.push_back(other.order[index]);
    }
    break;
  }
  // A chain of follows is as long as the rounds it crosses: bounded by the rounds remembered.
  std::vector<std::uint64_t> follows;
  // If 31 follows 21 and 21 follows 11, this gathers 31, 21, 11 and ends at 0; the repeat test
  // ends a circle.
  while (pad != 0 && follows.size() <= order_.size() &&
         std::find(follows.begin(), follows.end(), pad) == follows.end()) {
    follows.push_back(pad);
    std::uint64_t next = 0;
    for (const auto& [id, round] : rounds_) {
      if (auto it = round.follows.find(pad); it != round.follows.end()) {
        next = it->second;
        break;
      }
    }
    pad = next;
  }
  out.insert(out.begin(), follows.begin(), follows.end());
  return out;
}

}  // namespace addons::contract::ws
