#pragma once
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace server {

// Open connections per remote address, so that one guest cannot hold every descriptor. A
// connection holds its place through the ticket Take gives; the last copy of the ticket, on
// an HTTP session or the WebSocket it became, gives it back.
class AddressQuota {
 public:
  using Ticket = std::shared_ptr<void>;

  // A ticket, or nothing when the address already holds max connections. This machine's own
  // addresses always get one, and max 0 means no bound.
  Ticket Take(const boost::asio::ip::address& peer, std::size_t max);
  std::size_t Held(const boost::asio::ip::address& peer) const;

 private:
  // Shared with the tickets, which may outlive the listener at a stop.
  struct Counts {
    std::mutex mutex;
    std::unordered_map<boost::asio::ip::address, std::size_t> held;
  };
  struct Hold;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace server
