/*
 * Keeps rooms and their senders, and delivers frames, without a mutex: each public operation
 * queues a task on one strand, and only those tasks touch the room map. A call therefore returns
 * before its effect, and a later task sees what earlier ones did. AtRoom and Register are helpers
 * that run inside such tasks.
 */
#include "websocket/room_contain.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/strand.hpp>

#include "util/asio_executors.hpp"
#include "util/diag.hpp"
#include "websocket/response.hpp"

namespace websocket {

namespace net = boost::asio;

// The hub strand lives on the worker pool. Handlers hand requests over with defer from pool
// threads, which queues them on the calling thread (run right after the handler) instead of
// waking another thread; order is kept either way.
struct RoomContain::Impl {
  net::strand<net::thread_pool::executor_type> strand{net::make_strand(util::WorkerPool())};
};

RoomContain::RoomContain(Cache& cache) : impl_(std::make_unique<Impl>()), cache_(cache) {}
// Does not wait for queued tasks, which hold a plain this pointer: the object must outlive them.
RoomContain::~RoomContain() = default;

namespace {
std::string Describe(const Send* s) {
  return s ? "{id:" + s->id + " room:" + s->room_id + "}" : "<nil>";
}
}  // namespace

// Membership follows the sender's own room_id, so an entry left behind by a Bind to another room
// is erased here, at the next delivery that meets it.
bool RoomContain::AtRoom(Room& room, const std::string& member_id, const Send* member) {
  util::Diag("atRoom!!! " + Describe(member) + " " + room.id);
  if (!member) {
    util::Diag("数据不存在!!!");
    return false;
  }
  if (member->room_id == room.id) return true;
  room.senders.erase(member_id);
  util::Diag("已不在房间");
  return false;
}

// A taken id keeps its first holder; the newcomer only gets the failure frame. Its room_id and id
// were already set by Bind.
void RoomContain::Register(const std::shared_ptr<Send>& send) {
  auto [it, created] = rooms_.try_emplace(send->room_id);
  Room& room = it->second;
  if (created) room.id = send->room_id;
  if (room.senders.count(send->id)) {
    static const std::string failed = Build(CodeFail, "绑定 sender 失败", "null", Route{"/", "/"});
    send->Deliver(std::make_shared<const std::string>(failed));
    return;
  }
  room.senders.emplace(send->id, send);
}

void RoomContain::Bind(std::shared_ptr<Send> send, std::string room_id, std::string sender_id) {
  net::defer(impl_->strand, [this, send = std::move(send), room_id = std::move(room_id),
                             sender_id = std::move(sender_id)]() mutable {
    if (send->closed) return;  // departed: nothing registers it again
    send->room_id = std::move(room_id);
    send->id = std::move(sender_id);
    Register(send);
  });
}

void RoomContain::Leave(std::shared_ptr<Send> send) {
  net::defer(impl_->strand, [this, send = std::move(send)] {
    if (send->closed) return;
    auto it = rooms_.find(send->room_id);
    if (it != rooms_.end()) it->second.senders.erase(send->id);  // an emptied room stays
  });
}

void RoomContain::Broadcast(std::string room_id, Frame frame) {
  net::defer(impl_->strand, [this, room_id = std::move(room_id), frame = std::move(frame)] {
    auto it = rooms_.find(room_id);
    if (it == rooms_.end()) return;
    Room& room = it->second;
    for (auto m = room.senders.begin(); m != room.senders.end();) {
      auto member = m->second;  // AtRoom may erase this entry
      // Taken before AtRoom can erase the current entry; erasing one element of an unordered_map
      // leaves iterators to the others valid.
      auto next = std::next(m);
      if (AtRoom(room, m->first, member.get()) && !member->closed) member->Deliver(frame);
      m = next;
    }
  });
}

void RoomContain::Single(std::string room_id, std::string sender_id, Frame frame) {
  net::defer(impl_->strand, [this, room_id = std::move(room_id), sender_id = std::move(sender_id),
                             frame = std::move(frame)] {
    auto it = rooms_.find(room_id);
    if (it == rooms_.end()) return;
    auto m = it->second.senders.find(sender_id);
    // An unknown id becomes null, which AtRoom logs and rejects before closed is read.
    std::shared_ptr<Send> member = m == it->second.senders.end() ? nullptr : m->second;
    if (!AtRoom(it->second, sender_id, member.get()) || member->closed) {
      util::Diag("IsClosed：" + Describe(member.get()));
      return;
    }
    member->Deliver(frame);
  });
}

void RoomContain::Depart(std::shared_ptr<Send> send) {
  net::defer(impl_->strand, [this, send = std::move(send)] {
    auto it = rooms_.find(send->room_id);
    if (it != rooms_.end()) {
      auto m = it->second.senders.find(send->id);
      // Another sender may be registered under the same id, so the entry goes only if it is this
      // very sender.
      if (m != it->second.senders.end() && m->second == send) it->second.senders.erase(m);
      if (it->second.senders.empty()) rooms_.erase(it);
    }
    // Set on the strand, so a Bind queued after this task finds it and does nothing.
    send->closed = true;
    if (!send->id.empty()) cache_.Delete(Cache::Space::kSession, send->id);
  });
}

void RoomContain::Inspect(std::function<void(const std::unordered_map<std::string, Room>&)> fn) {
  // Runs later on a pool thread, so whatever fn refers to must live until then. The map reference
  // is good only during the call.
  net::defer(impl_->strand, [this, fn = std::move(fn)] { fn(rooms_); });
}

}  // namespace websocket
