#include "addons/contract/ws/ink.hpp"

#include <chrono>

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
    c.Reply(Envelope(c, c.route.type, static_cast<std::int64_t>(end - at), w.Take()));
    at = end;
  }
  return pieces.size();
}

}  // namespace

void KeepPiece(Context& c, std::uint64_t round, std::uint64_t pad, std::string_view data) {
  if (c.journal.Append(round, pad, data, NowMs()) != websocket::Journal::Kept::kNoFirst) return;
  std::string where = "round " + std::to_string(round) + " pad " + std::to_string(pad);
  util::NewLog().Error(conf::msg::kJournalFull + where, where);
}

void SendCatchUp(Context& c, std::uint64_t round, std::uint64_t pad) {
  std::size_t sent = SendSlot(c, round, pad, c.journal.Pieces(round, pad));
  util::JsonWriter w;
  w.BeginObject()
      .Key("client_id")
      .Uint(pad)
      .Key("full")
      .Bool(c.journal.Full(round, pad))
      .Key("round_id")
      .Uint(round)
      .EndObject();
  c.Reply(Envelope(c, c.route.type + "End", static_cast<std::int64_t>(sent), w.Take()));
}

void SendCatchUp(Context& c, std::uint64_t round) {
  std::size_t sent = 0;
  for (const auto& [pad, pieces] : c.journal.Pieces(round)) sent += SendSlot(c, round, pad, pieces);
  util::JsonWriter w;
  w.BeginObject().Key("full").BeginArray();
  for (const auto& slot : c.journal.State(round)) {
    if (slot.full) w.Uint(slot.slot);
  }
  w.EndArray().Key("round_id").Uint(round).EndObject();
  c.Reply(Envelope(c, c.route.type + "End", static_cast<std::int64_t>(sent), w.Take()));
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
