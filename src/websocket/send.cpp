#include "websocket/send.hpp"

#include <boost/asio/post.hpp>

#include "util/per_thread.hpp"

namespace websocket {

namespace {
// The outboxes of this loop waiting for the end of the round.
std::vector<std::shared_ptr<Outbox>>& Deferred() {
  thread_local util::PerThread<std::vector<std::shared_ptr<Outbox>>> deferred;
  return *deferred;
}
}  // namespace

void FlushAfterRound(boost::asio::io_context& loop, std::shared_ptr<Outbox> outbox) {
  auto& deferred = Deferred();
  if (deferred.empty()) {
    // One task per round and loop, queued behind the handlers this round already made ready.
    boost::asio::post(loop, [] {
      auto round = std::move(Deferred());
      Deferred().clear();
      for (auto& o : round) o->FlushBatch();
    });
  }
  deferred.push_back(std::move(outbox));
}

}  // namespace websocket
