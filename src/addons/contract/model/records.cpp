/*
 * Lists the fields of each record type as a name and a member pointer; the templates in
 * record_mapping.hpp use these lists to build the table description, fill records from rows,
 * collect insert values and write JSON. Each list is a function-local static, built on the first
 * call and then shared by reference. Its order is both the column order and the order of the JSON
 * keys. FromRow counts columns while walking the list, so moving, adding or removing an entry
 * affects reading, writing and the JSON together.
 */
#include "addons/contract/model/records.hpp"

namespace addons::contract::model {

// #name makes the member's own spelling the column name and the JSON key, so renaming a member
// also changes the SQL and the output. The flags keep their defaults (stored, not integer_text);
// entries that need other flags are written out in braces.
#define F(R, name)  \
  Field<R> {        \
#name, &R::name \
  }

// The entries marked false are no columns: TableOf, FromRow and InsertValues pass over them, yet
// WriteJson still prints them, so they are empty strings until other code fills them. begin_time
// is a string and end_time an integer, so one is a text column and quoted in the JSON and the
// other is a number in both.
const std::vector<Field<Active>>& Active::Fields() {
  // delete_time has an empty member, so the JSON shows null for it. TableOf still makes it an
  // integer column, but FromRow skips it without advancing its column count. It therefore has to
  // stay behind the stored fields in each list: placed ahead of one, it would shift the reads of
  // those after it.
  static const std::vector<Field<Active>> f = {F(Active, id),
                                               F(Active, active_name),
                                               F(Active, customer_id),
                                               F(Active, begin_time),
                                               F(Active, end_time),
                                               F(Active, status),
                                               F(Active, img),
                                               {"round_num", &Active::round_num, false},
                                               {"active_no", &Active::active_no, false},
                                               F(Active, create_time),
                                               F(Active, update_time),
                                               {"delete_time", {}}};
  return f;
}

// client_num is filled by AfterFind in round.cpp and never stored. sort, status and hide are 8
// bits wide and FromRow casts to that width, so a stored 300 would be read as 44.
const std::vector<Field<KxContractRound>>& KxContractRound::Fields() {
  using R = KxContractRound;
  static const std::vector<Field<R>> f = {
      F(R, id),          F(R, acid),        F(R, sort),
      F(R, round_name),  F(R, bg_img),      F(R, contract_img),
      F(R, status),      F(R, hide),        {"client_num", &R::client_num, false},
      F(R, create_time), F(R, update_time), {"delete_time", {}}};
  return f;
}

// hide is a string here but a number in KxContractRound, so the same key is quoted in one JSON and
// bare in the other. pc_pen_zoom is the one float among these records: it has a real column, is
// widened to double for inserts and narrowed again on reading.
const std::vector<Field<KxContractClient>>& KxContractClient::Fields() {
  using R = KxContractClient;
  static const std::vector<Field<R>> f = {F(R, id),
                                          F(R, acid),
                                          F(R, round_id),
                                          F(R, sort),
                                          F(R, sign_img),
                                          F(R, client_name),
                                          F(R, bg_img),
                                          F(R, mode),
                                          F(R, follow_client_id),
                                          F(R, font_size),
                                          F(R, pen_color),
                                          F(R, pc_pen_zoom),
                                          F(R, pc_pen_width),
                                          F(R, pc_pen_height),
                                          F(R, pc_pen_top),
                                          F(R, pc_pen_left),
                                          F(R, on_drop),
                                          F(R, drop_position_top),
                                          F(R, drop_position_left),
                                          F(R, drop_position_width),
                                          F(R, drop_position_time),
                                          F(R, spare_mode),
                                          F(R, spare_round_id),
                                          F(R, spare_client_id),
                                          F(R, spare_img),
                                          F(R, spare_dynamic),
                                          F(R, hide),
                                          {"spare_name", &R::spare_name, false},
                                          F(R, create_time),
                                          F(R, update_time),
                                          {"delete_time", {}}};
  return f;
}

// The two times are 32 bits wide here and 64 in the other records; reading casts to the member's
// type, so a value above 4294967295 would lose its high bits.
const std::vector<Field<KxContractSetting>>& KxContractSetting::Fields() {
  using R = KxContractSetting;
  static const std::vector<Field<R>> f = {F(R, id),
                                          F(R, acid),
                                          F(R, symbol),
                                          F(R, on_bg_music),
                                          F(R, bg_music),
                                          F(R, pc_loading_img),
                                          F(R, h5_loading_img),
                                          F(R, mode),
                                          F(R, fix),
                                          F(R, contract_img),
                                          F(R, pc),
                                          F(R, h5),
                                          F(R, create_time),
                                          F(R, update_time),
                                          {"delete_time", {}}};
  return f;
}

// The switches are strings, so they are text columns and appear in JSON as "1", not 1. An entry
// added here enters the column list at once, so an existing table must gain the column before it
// is queried, as with screen_pen_width.
const std::vector<Field<ClientSetting>>& ClientSetting::Fields() {
  using R = ClientSetting;
  static const std::vector<Field<R>> f = {F(R, id),
                                          F(R, client_name_on),
                                          F(R, netstatus_on),
                                          F(R, backbutton_on),
                                          F(R, backbutton_border_on),
                                          F(R, backbutton_color),
                                          F(R, refreshbutton_on),
                                          F(R, refreshbutton_border_on),
                                          F(R, refreshbutton_color),
                                          F(R, clearbutton_on),
                                          F(R, clearbutton_border_on),
                                          F(R, clearbutton_color),
                                          F(R, bg_img),
                                          F(R, switch_mode),
                                          F(R, sign_mode),
                                          F(R, screen_pen_width),
                                          F(R, create_time),
                                          F(R, update_time),
                                          {"delete_time", {}}};
  return f;
}

// Sets the eight switches and the two modes to "1". Colours, bg_img and screen_pen_width stay
// empty and the id and times stay 0; nothing is written to the database here.
ClientSetting ClientSetting::Defaults() {
  ClientSetting s;
  s.client_name_on = s.netstatus_on = s.backbutton_on = s.backbutton_border_on = "1";
  s.refreshbutton_on = s.refreshbutton_border_on = s.clearbutton_on = s.clearbutton_border_on = "1";
  s.switch_mode = s.sign_mode = "1";
  return s;
}

// The three settings are signed 8-bit numbers, so values outside −128 to 127 don't survive
// reading. Since ReadOne resets the record to its member defaults when it fails, a missing row
// leaves speed 30 and loop_num 2, not zeros.
const std::vector<Field<FireworksSetting>>& FireworksSetting::Fields() {
  using R = FireworksSetting;
  static const std::vector<Field<R>> f = {F(R, id),           F(R, show_on),     F(R, speed),
                                          F(R, loop_num),     F(R, create_time), F(R, update_time),
                                          {"delete_time", {}}};
  return f;
}

const std::vector<Field<Upload>>& Upload::Fields() {
  using R = Upload;
  // The second true is integer_text: the column is an integer although the member is a string. Row
  // id 7 is read as "7" and appears quoted in the JSON.
  static const std::vector<Field<R>> f = {
      {"id", &R::id, true, true}, F(R, name),        F(R, path),         F(R, type),
      F(R, create_time),          F(R, update_time), {"delete_time", {}}};
  return f;
}

#undef F

}  // namespace addons::contract::model
