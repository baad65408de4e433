#pragma once
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "addons/contract/model/records.hpp"

namespace addons::contract::ws {

// The pads of the rounds in play, as the store had them when each round was last read (by a
// screen's or a pad's ini, or after the console changed pads). The stroke path asks here
// whether a slot exists without touching the store: the ink journal, the live board and the
// slot list keep only slots that do, so made-up ids crowd out nothing.
class RoundPads {
 public:
  enum class Known { kYes, kNo, kUnknownRound };

  void Remember(std::uint64_t round, const std::vector<model::KxContractClient>& pads);
  // Reads the round's pads from the store (blocking) and remembers them.
  void Load(std::uint64_t round);
  // Reads every remembered round again (blocking).
  void Refresh();
  Known Has(std::uint64_t round, std::uint64_t pad) const;
  // Whether a slot may keep ink: it exists, or its round has not been read yet (then a read is
  // started on the blocking pool, once, and the slot is given the benefit of the doubt).
  bool MayKeep(std::uint64_t round, std::uint64_t pad);
  // Whether pad is one of proven, or follows one of them into a later round (follow_client_id,
  // over the remembered rounds): a phone that proved its slot follows its signer.
  bool ProvenBy(std::uint64_t pad, const std::vector<std::uint64_t>& proven) const;
  // The pad, the pads it follows (nearest first), and the pads in the same place of the
  // activity's other rounds: where a pad moves on a new round, as the pad page moves it (a
  // phone that reloads in a later round still carries the token of the slot it first scanned).
  std::vector<std::uint64_t> Chain(std::uint64_t pad) const;

 private:
  struct Round {
    std::uint64_t acid = 0;
    std::vector<std::uint64_t> order;                          // pads in the order pages list them
    std::unordered_map<std::uint64_t, std::uint64_t> follows;  // pad -> the pad it follows
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, Round> rounds_;
  std::deque<std::uint64_t> order_;     // rounds, oldest first, bounded
  std::vector<std::uint64_t> loading_;  // rounds being read for MayKeep
};

// The process's one instance.
RoundPads& KnownPads();

}  // namespace addons::contract::ws
