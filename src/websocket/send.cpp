#include "websocket/send.hpp"

#include <boost/asio/post.hpp>

namespace websocket {

namespace {
thread_local std::vector<std::shared_ptr<Outbox>> deferred;
}  // namespace

void FlushAfterRound(boost::asio::io_context& loop, std::shared_ptr<Outbox> outbox) {
  if (deferred.empty()) {
    // One task per round and loop, queued behind the handlers this round already made ready.
    boost::asio::post(loop, [] {
      auto round = std::move(deferred);
      deferred.clear();
      for (auto& o : round) o->FlushBatch();
    });
  }
  deferred.push_back(std::move(outbox));
}

}  // namespace websocket
