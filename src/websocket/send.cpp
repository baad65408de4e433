#include "websocket/send.hpp"

namespace websocket {

namespace {
thread_local bool batch_open = false;
thread_local std::vector<std::shared_ptr<Outbox>> deferred;
}  // namespace

WriteBatch::WriteBatch() : outermost_(!batch_open) {
  batch_open = true;
}

WriteBatch::~WriteBatch() {
  if (!outermost_) return;
  // A flush may defer further outboxes (a failed write ends a connection, which touches the
  // hub); they are appended and flushed in this same pass.
  for (std::size_t i = 0; i < deferred.size(); ++i) {
    auto outbox = std::move(deferred[i]);
    outbox->FlushBatch();
  }
  deferred.clear();
  batch_open = false;
}

bool WriteBatch::Open() {
  return batch_open;
}

void WriteBatch::Defer(std::shared_ptr<Outbox> outbox) {
  deferred.push_back(std::move(outbox));
}

}  // namespace websocket
