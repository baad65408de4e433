/*
 * Tracks which sender is in which room and delivers frames in two stages: targets are picked under
 * the mutex as shared pointers, then Hand delivers to them with the lock released. The sender's
 * own room_id decides membership; a map entry that disagrees with it is stale and is dropped when
 * a delivery meets it. Depart sets closed, after which Bind and Leave leave the sender alone.
 */
#include "websocket/hub.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

#include "conf/messages.hpp"
#include "platform/asio_executors.hpp"
#include "util/diag.hpp"
#include "util/metrics.hpp"
#include "util/response.hpp"

namespace websocket {

namespace net = boost::asio;

namespace {
// "<before>{id:<id> room:<room>}<after...>", or "<before><nil><after...>": written for every
// delivered stroke, so without building strings.
void DiagMember(std::string_view before, const Send* s, std::string_view after1 = {},
                std::string_view after2 = {}) {
  if (!s) return util::DiagParts({before, "<nil>", after1, after2});
  util::DiagParts({before, "{id:", s->id, " room:", s->room_id, "}", after1, after2});
}
}  // namespace

// Call with the lock held. A sender bound elsewhere without Leave still has an entry here; its
// room_id no longer matches, so the entry is erased. The caller's iterator to it is then invalid.
bool Hub::AtRoom(Room& room, const std::string& member_id, const Send* member) {
  DiagMember("atRoom!!! ", member, " ", room.id);
  if (!member) {
    util::Diag(conf::msg::kNoSuchSender);
    return false;
  }
  if (member->room_id == room.id) return true;
  room.members.erase(member_id);
  util::Diag(conf::msg::kNotInRoom);
  return false;
}

// Members on the calling thread's loop get the frame now; every other loop gets one task
// with its members, so a broadcast to a room costs at most one hand-off per loop.
void Hub::Hand(const Members& members, const Frame& frame) {
  net::io_context* here = platform::CurrentLoop();
  std::vector<std::pair<net::io_context*, Members>> away;
  for (const auto& m : members) {
    net::io_context* loop = m->Loop();
    if (!loop || loop == here) {
      m->Deliver(frame);
      continue;
    }
    // Groups the rest by loop. Called on loop A with members on A, A, B, B and C, it delivers two
    // directly and posts two tasks, one to B with two members and one to C.
    auto it =
        std::find_if(away.begin(), away.end(), [&](const auto& g) { return g.first == loop; });
    if (it == away.end()) it = away.insert(away.end(), {loop, {}});
    it->second.push_back(m);
  }
  for (auto& [loop, group] : away) {
    // The metrics class is read here, on the calling thread, and set again inside the task, which
    // runs on another loop's thread.
    net::post(*loop, [frame, group = std::move(group), cls = util::metrics::CurrentClass()] {
      Send::Batch batch;
      util::metrics::ClassScope scope(cls);
      for (const auto& m : group) m->Deliver(frame);
    });
  }
}

bool Hub::Bind(const std::shared_ptr<Send>& send, std::string room_id, std::string sender_id) {
  std::unique_lock lock(mutex_);
  if (send->closed) return false;  // departed: nothing registers it again
  // At the cap an existing room can still be joined. On refusal the cleared room_id makes any
  // entry left in an old room stale, and the cleared id makes Depart skip the session entry.
  if (rooms_.size() >= max_rooms_ && !rooms_.count(room_id)) {
    send->room_id.clear();
    send->id.clear();
    return false;
  }
  send->room_id = std::move(room_id);
  send->id = std::move(sender_id);
  send->joined_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  auto [it, created] = rooms_.try_emplace(send->room_id);
  Room& room = it->second;
  if (created) room.id = send->room_id;
  // An id already present keeps its first holder. The newcomer is not registered and gets the
  // failure frame, yet the result is true: false is kept for the cap and for departed senders.
  if (room.members.try_emplace(send->id, send).second) return true;
  lock.unlock();
  static const std::string failed =
      util::Build(util::CodeFail, conf::msg::kBindFailed, "null", util::Route{"/", "/"});
  send->Deliver(std::make_shared<const std::string>(failed));
  return true;
}

std::vector<std::int64_t> Hub::Holders(const std::string& room_id) {
  std::vector<std::int64_t> out;
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return out;
  // Entries of members that moved on stay until the next delivery: only the ones still here.
  for (const auto& [id, member] : it->second.members) {
    if (member && member->room_id == room_id && !member->closed) out.push_back(member->joined_ms);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Only a hint: the lock is released on return, so Bind checks the cap again.
bool Hub::HasRoomFor(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  return rooms_.size() < max_rooms_ || rooms_.count(room_id);
}

void Hub::Leave(const std::shared_ptr<Send>& send) {
  std::lock_guard lock(mutex_);
  if (send->closed) return;
  auto it = rooms_.find(send->room_id);
  if (it == rooms_.end()) return;
  it->second.members.erase(send->id);
  if (it->second.members.empty()) rooms_.erase(it);
}

void Hub::Broadcast(const std::string& room_id, const Frame& frame) {
  Members targets;
  {
    std::lock_guard lock(mutex_);
    auto it = rooms_.find(room_id);
    if (it == rooms_.end()) return;
    Room& room = it->second;
    targets.reserve(room.members.size());
    for (auto m = room.members.begin(); m != room.members.end();) {
      auto next = std::next(m);  // AtRoom may erase this entry
      const auto& member = m->second;
      // When AtRoom erases the entry, the member reference dangles; the short circuit keeps closed
      // from being read through it.
      if (AtRoom(room, m->first, member.get()) && !member->closed) targets.push_back(member);
      m = next;
    }
    if (room.members.empty()) rooms_.erase(it);  // its last members had moved on
  }
  Hand(targets, frame);
}

void Hub::Broadcast(const std::string& room_id, std::string_view message) {
  Broadcast(room_id, EncodeFrame(message));
}

void Hub::Push(const std::string& room_id, const std::string& sender_id, std::string_view message) {
  std::shared_ptr<Send> member;
  {
    std::lock_guard lock(mutex_);
    auto it = rooms_.find(room_id);
    if (it == rooms_.end()) return;
    auto m = it->second.members.find(sender_id);
    if (m != it->second.members.end()) member = m->second;
    if (!AtRoom(it->second, sender_id, member.get()) || member->closed) {
      DiagMember("IsClosed：", member.get());
      return;
    }
  }
  // Encoded only once a receiver is found, and outside the lock.
  Hand({member}, EncodeFrame(message));
}

void Hub::Depart(const std::shared_ptr<Send>& send) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    auto it = rooms_.find(send->room_id);
    if (it != rooms_.end()) {
      auto m = it->second.members.find(send->id);
      // Compares the pointer too, since another sender may hold this id after a duplicate Bind.
      if (m != it->second.members.end() && m->second == send) it->second.members.erase(m);
      if (it->second.members.empty()) rooms_.erase(it);
    }
    // Set in the same locked section as the removal, so no Bind can slip in between and register
    // the sender again.
    send->closed = true;
    id = send->id;
  }
  if (!id.empty()) cache_.Delete(Cache::Space::kSession, id);
  if (!send->bound_pad.empty()) cache_.ReleaseBinding(send->bound_pad);
}

void Hub::Inspect(const std::function<void(const std::unordered_map<std::string, Room>&)>& fn) {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive: fn must not call back into the hub.
  fn(rooms_);
}

}  // namespace websocket
