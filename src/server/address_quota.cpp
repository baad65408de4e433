/*
 * Counts connections per remote address in a mutex-guarded table, where Take adds one and the
 * destructor of the returned ticket takes it away.
 */
#include "server/address_quota.hpp"

#include "conf/settings.hpp"
#include "server/address_range.hpp"

namespace server {

struct AddressQuota::Hold {
  std::shared_ptr<Counts> counts;
  boost::asio::ip::address peer;
  ~Hold() {
    // A ticket given without counting has no table and returns nothing.
    if (!counts) return;
    std::lock_guard lock(counts->mutex);
    auto it = counts->held.find(peer);
    if (it != counts->held.end() && --it->second == 0) counts->held.erase(it);
  }
};

AddressQuota::Ticket AddressQuota::Take(const boost::asio::ip::address& peer, std::size_t max) {
  if (max == 0 || Allowed(conf::ThisMachine(), peer)) return std::make_shared<Hold>();
  std::lock_guard lock(counts_->mutex);
  std::size_t& n = counts_->held[peer];
  // max is at least 1 here, so an entry just created at 0 passes and no zero entry stays behind.
  if (n >= max) return nullptr;
  ++n;
  auto hold = std::make_shared<Hold>();
  hold->counts = counts_;
  hold->peer = peer;
  return hold;
}

std::size_t AddressQuota::Held(const boost::asio::ip::address& peer) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(peer);
  return it == counts_->held.end() ? 0 : it->second;
}

}  // namespace server
