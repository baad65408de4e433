/*
 * Stores the pads of a round and converts request texts into their typed fields. Creating fills a
 * fresh record from the request map and inserts it. Editing reads the live pad, changes the record
 * and writes all its columns back, with all three steps on one transaction's connection. Listings
 * share one pad order, and the paged one also looks up a display name for each pad's spare. The
 * number parsers do not report errors: unusable text becomes 0, so callers cannot tell it from a
 * real zero.
 */
#include "addons/contract/model/client.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "addons/contract/model/data_map.hpp"
#include "addons/contract/model/round.hpp"
#include "util/log.hpp"

namespace addons::contract::model::client {

namespace {
constexpr const char* kOrder = "\"sort\" ASC, \"id\" ASC";

// The whole text must be digits: "12a", "-1" and " 7" all give 0.
std::uint64_t StrToUint64(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return 0;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Checked before the overflow case because from_chars moves past all digits even when the value
  // is too large. Too many digits followed by a letter thus give 0, while 18446744073709551616
  // alone gives the 64-bit maximum.
  if (r.ptr != s.data() + s.size()) return 0;
  if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return r.ec == std::errc() ? v : 0;
}

// Reads the fields of the pad table from d: present keys converted, absent keys defaulted.
void ReadFields(const db::DataMap& d, KxContractClient& c, bool create) {
  // The default applies only when the key is absent. A key present with empty text stays empty, so
  // a missing font_size becomes 10 but an empty one becomes 0.
  auto text = [&](const char* key, const char* def) {
    const db::Value* v = Lookup(d, key);
    return v ? TextOf(d, key) : std::string(def);
  };
  auto u32 = [&](const char* key, const char* def) { return StrToUint32(text(key, def)); };
  auto u8 = [&](const char* key, const char* def) { return StrToUint8(text(key, def)); };
  // These fields are set only on creation; an edit leaves the pad's activity, round and hide flag
  // as they were read.
  if (create) {
    c.acid = u32("acid", "");
    c.round_id = u32("round_id", "");
    c.hide = text("hide", "0");
  }
  // From here on an edit also resets what d leaves out. Without sign_img in the map, for example,
  // the stored signature image becomes empty, so callers must send the complete set of fields.
  c.sort = u8("sort", "");
  c.sign_img = text("sign_img", "");
  c.client_name = text("client_name", "");
  c.bg_img = text("bg_img", "");
  c.mode = u8("mode", "");
  c.follow_client_id = u32("follow_client_id", "");
  c.font_size = u8("font_size", "10");
  c.pen_color = text("pen_color", "#000");
  c.pc_pen_zoom = StrToFloat32(text("pc_pen_zoom", ""));
  c.pc_pen_width = u32("pc_pen_width", "260");
  c.pc_pen_height = u32("pc_pen_height", "180");
  c.pc_pen_top = u32("pc_pen_top", "24");
  c.pc_pen_left = u32("pc_pen_left", "24");
  c.on_drop = u8("on_drop", "");
  c.drop_position_top = u32("drop_position_top", "24");
  c.drop_position_left = u32("drop_position_left", "24");
  c.drop_position_width = u32("drop_position_width", "160");
  c.drop_position_time = u32("drop_position_time", "2000");
  c.spare_mode = u8("spare_mode", "");
  c.spare_client_id = u32("spare_client_id", "");
  c.spare_round_id = u32("spare_round_id", "");
  c.spare_img = text("spare_img", "");
}

// Writes every column, not just the changed ones. The record must therefore have been read on the
// same connection within the same transaction, or older values could replace newer ones.
util::Error WriteBack(const KxContractClient& c, db::SqlConnection& conn) {
  return db::Update(TableOf<KxContractClient>(), {{"id", std::int64_t{c.id}}}, AllColumns(c),
                    &conn);
}

// The live pad named by id in p, or "record not found".
util::Error ReadNamed(const db::Conditions& p, KxContractClient& out, db::SqlConnection& conn) {
  // Only the id condition is used; others in p are ignored. Without an id, out is cleared and
  // nothing is looked up, which keeps an edit from hitting an arbitrary pad.
  for (const auto& [k, v] : p) {
    if (k != "id") continue;
    db::Select q;
    q.where = {{"id", v}};
    return ReadOne(q, out, true, &conn);
  }
  out = KxContractClient{};
  return util::Error::Of(util::kRecordNotFound);
}
}  // namespace

std::uint32_t StrToUint32(std::string_view s) {
  // Keeps the low 32 bits: "4294967297" gives 1, and a number beyond 64 bits gives 4294967295.
  return static_cast<std::uint32_t>(StrToUint64(s));
}
std::uint8_t StrToUint8(std::string_view s) {
  // Keeps the low 8 bits, so "260" gives 4.
  return static_cast<std::uint8_t>(StrToUint64(s));
}

float StrToFloat32(std::string_view s) {
  float f = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), f);
  // from_chars accepts "inf" and "nan" as valid input, hence the separate check for finite values.
  // Trailing characters and out-of-range numbers also give 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(f)) return 0;
  return f;
}

util::Error GetClient(const db::Conditions& p, KxContractClient& out) {
  db::Select q;
  q.where = p;
  q.order_by = kOrder;
  return ReadOne(q, out);
}

util::Error GetAllClient(const db::Conditions& p, std::int64_t limit, std::int64_t offset,
                         std::vector<KxContractClient>& out) {
  db::Select q;
  q.where = p;
  q.order_by = kOrder;
  q.limit = limit;
  q.offset = offset;
  return ReadList(q, out);
}

util::Error UpdateClient(const db::Conditions& p, const db::DataMap& d) {
  return db::Update(TableOf<KxContractClient>(), p, d);
}

util::Error UpdateResData(std::int64_t acid, std::int64_t round_id) {
  // Both updates must use the connection passed in to belong to the transaction. If the round's
  // update fails, the pads are not touched.
  return db::Transaction([&](db::SqlConnection& c) -> util::Error {
    if (auto err = db::Update(TableOf<KxContractRound>(), {{"acid", acid}, {"id", round_id}},
                              {{"contract_img", std::string()}}, &c)) {
      return err;
    }
    return db::Update(TableOf<KxContractClient>(), {{"acid", acid}, {"round_id", round_id}},
                      {{"sign_img", std::string()}}, &c);
  });
}

Page<KxContractClient> GetList(const db::Conditions& con, const std::string& page,
                               const std::string& limit) {
  auto out = ReadPage<KxContractClient>(con, kOrder, page, limit);
  if (out.count > 0) {
    for (auto& c : out.list) {
      // A spare id of 0 means that the pad has no spare, and no lookup is made.
      if (c.spare_client_id == 0) continue;
      KxContractClient spare;
      KxContractRound spare_round;
      // If the spare pad or its round cannot be read, the pad stays in the list without a composed
      // name. Otherwise a round named "A" and a pad named "3" give "A-3".
      if (Detail(std::int64_t{c.spare_client_id}, spare)) continue;
      if (round::Detail(std::int64_t{c.spare_round_id}, spare_round)) continue;
      c.spare_name = spare_round.round_name + "-" + spare.client_name;
    }
  }
  return out;
}

util::Error Detail(const db::Value& id, KxContractClient& out) {
  db::Select q;
  q.where = {{"id", id}};
  return ReadOne(q, out, true);
}

util::Error Create(const db::DataMap& d, KxContractClient& out) {
  // Clears what a reused record may hold, since ReadFields does not set every field.
  out = KxContractClient{};
  ReadFields(d, out, true);
  return InsertRecord(out);
}

// Read, change and write back in one transaction, so that a concurrent writer of the same pad
// (the big screen storing its signature) is neither overwritten nor lost.
util::Error Edit(const db::Conditions& p, const db::DataMap& d, KxContractClient& out) {
  return db::Transaction([&](db::SqlConnection& c) -> util::Error {
    if (auto err = ReadNamed(p, out, c)) return err;
    ReadFields(d, out, false);
    return WriteBack(out, c);
  });
}

util::Error SaveSpareDynamic(const db::Conditions& p, const db::DataMap& d, KxContractClient& out) {
  return db::Transaction([&](db::SqlConnection& c) -> util::Error {
    if (auto err = ReadNamed(p, out, c)) return err;
    // Changes this one field of the record just read; the other columns go back with the values
    // they had inside the transaction.
    out.spare_dynamic = TextOf(d, "spare_dynamic");
    return WriteBack(out, c);
  });
}

// Differs from Clear only in that a failure is also logged here.
util::Error Del(const db::Conditions& con) {
  auto err = db::SoftDelete(TableOf<KxContractClient>(), con);
  if (err) util::NewLog().Error(err.Text(), err);
  return err;
}

util::Error Clear(const db::Conditions& con) {
  return db::SoftDelete(TableOf<KxContractClient>(), con);
}

util::Error SetRound(const std::string& round_id, const db::Value& id) {
  // The round id is stored as an integer, and text that is not a number puts the pad in round 0.
  return db::Update(TableOf<KxContractClient>(), {{"id", id}},
                    {{"round_id", std::int64_t{StrToUint32(round_id)}}});
}

}  // namespace addons::contract::model::client
