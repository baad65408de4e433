#include "addons/contract/ws/ink.hpp"

#include <chrono>

#include "addons/contract/ws/guards.hpp"
#include "conf/messages.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/response.hpp"

namespace addons::contract::ws {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Envelope(const Context& c, std::string_view type, std::int64_t count,
                     std::string data) {
  util::Response res;
  res.count = count;
  res.msg = kSuccess;
  res.data = std::move(data);
  res.route = util::Route{c.route.cls, std::string(type)};
  return res.Serialize();
}

// One slot's pieces in as few messages as fit the frame bound; returns the pieces sent.
std::size_t SendSlot(Context& c, std::uint64_t round, std::uint64_t pad,
                     const std::vector<websocket::JournalPiece>& pieces) {
  // What a message costs besides its pieces: envelope, ids, a count of up to six digits.
  const std::size_t frame =
      Envelope(c, c.route.type, 999999,
               "{\"client_id\":" + std::to_string(pad) +
                   ",\"pieces\":[],\"round_id\":" + std::to_string(round) + "}")
          .size();
  std::size_t at = 0;
  while (at < pieces.size()) {
    std::size_t end = at;
    std::size_t size = frame;
    while (end < pieces.size()) {
      std::size_t more = pieces[end].data->size() + (end > at ? 1 : 0);
      if (end > at && size + more > conf::kJournal.catch_up_message) break;
      size += more;
      ++end;
    }
    util::JsonWriter w;
    w.BeginObject().Key("client_id").Uint(pad).Key("pieces").BeginArray();
    for (std::size_t i = at; i < end; ++i) w.Raw(*pieces[i].data);
    w.EndArray().Key("round_id").Uint(round).EndObject();
    c.ReplyCatchUp(Envelope(c, c.route.type, static_cast<std::int64_t>(end - at), w.Take()));
    at = end;
  }
  return pieces.size();
}

std::size_t BytesOf(const std::vector<websocket::JournalPiece>& pieces) {
  std::size_t bytes = 0;
  for (const auto& p : pieces) bytes += p.data->size();
  return bytes;
}

// One catch-up at a time per connection, and none that the server's send budget cannot take:
// otherwise peers that ask again and again and never read would hold the memory. The bytes are
// reserved in the server's total until the frames are queued; 0 when refused.
std::uint64_t MayCatchUp(Context& c, std::size_t bytes) {
  if (c.send->CatchUpQueued()) {
    LogRefusal(c, "catch-up still unsent");
    pushError(c, util::CodeFail, conf::msg::kCatchUpBusy);
    return 0;
  }
  // Encrypted and in base64 a text takes 4/3 of its bytes, and each message its envelope.
  std::uint64_t cost = std::uint64_t{bytes} / 3 * 4 + 64 * 1024;
  if (!websocket::Send::Reserve(cost, c.send->Limits().send_budget_total)) {
    LogRefusal(c, "server send budget reached");
    pushError(c, util::CodeFail, conf::msg::kServerBusy);
    return 0;
  }
  return cost;
}

// The reservation ends once the catch-up's frames are queued and counted themselves.
void EndReservation(Context& c, std::uint64_t cost) {
  c.send->AfterDelivered([cost] { websocket::Send::Release(cost); });
}

}  // namespace

void KeepPiece(Context& c, std::uint64_t round, std::uint64_t pad, std::string_view data) {
  if (c.journal.Append(round, pad, data, NowMs()) != websocket::Journal::Kept::kNoFirst) return;
  std::string where = "round " + std::to_string(round) + " pad " + std::to_string(pad);
  util::NewLog().Error(conf::msg::kJournalFull + where, where);
}

void SendCatchUp(Context& c, std::uint64_t round, std::uint64_t pad) {
  auto pieces = c.journal.Pieces(round, pad);
  std::uint64_t cost = MayCatchUp(c, BytesOf(pieces));
  if (!cost) return;
  std::size_t sent = SendSlot(c, round, pad, pieces);
  util::JsonWriter w;
  w.BeginObject()
      .Key("client_id")
      .Uint(pad)
      .Key("full")
      .Bool(c.journal.Full(round, pad))
      .Key("round_id")
      .Uint(round)
      .EndObject();
  c.ReplyCatchUp(Envelope(c, c.route.type + "End", static_cast<std::int64_t>(sent), w.Take()));
  EndReservation(c, cost);
}

void SendCatchUp(Context& c, std::uint64_t round) {
  auto slots = c.journal.Pieces(round);
  std::size_t bytes = 0;
  for (const auto& slot : slots) bytes += BytesOf(slot.second);
  std::uint64_t cost = MayCatchUp(c, bytes);
  if (!cost) return;
  std::size_t sent = 0;
  for (const auto& [pad, pieces] : slots) sent += SendSlot(c, round, pad, pieces);
  util::JsonWriter w;
  w.BeginObject().Key("full").BeginArray();
  for (const auto& slot : c.journal.State(round)) {
    if (slot.full) w.Uint(slot.slot);
  }
  w.EndArray().Key("round_id").Uint(round).EndObject();
  c.ReplyCatchUp(Envelope(c, c.route.type + "End", static_cast<std::int64_t>(sent), w.Take()));
  EndReservation(c, cost);
}

void SendInkState(Context& c, std::uint64_t round) {
  auto slots = c.journal.State(round);
  util::JsonWriter w;
  w.BeginObject().Key("round_id").Uint(round).Key("slots").BeginArray();
  for (const auto& s : slots) {
    w.BeginObject()
        .Key("bytes")
        .Uint(s.bytes)
        .Key("client_id")
        .Uint(s.slot)
        .Key("full")
        .Bool(s.full)
        .Key("pieces")
        .Uint(s.pieces)
        .EndObject();
  }
  w.EndArray().EndObject();
  c.Reply(Envelope(c, c.route.type, static_cast<std::int64_t>(slots.size()), w.Take()));
}

}  // namespace addons::contract::ws
