#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "addons/contract/model/record_mapping.hpp"

namespace addons::contract::model {

// Activities.
struct Active {
  std::int64_t id = 0;
  std::string active_name, customer_id, begin_time;
  std::int64_t end_time = 0;
  std::string status, img;
  std::string round_num, active_no;  // computed
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_active"; }
  static const std::vector<Field<Active>>& Fields();
};

// Signing rounds of an activity.
struct KxContractRound {
  std::uint32_t id = 0, acid = 0;
  std::uint8_t sort = 0;
  std::string round_name, bg_img, contract_img;
  std::uint8_t status = 0, hide = 0;
  std::int64_t client_num = 0;  // computed
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_contract_round"; }
  static const std::vector<Field<KxContractRound>>& Fields();
};

// Signing pads.
struct KxContractClient {
  std::uint32_t id = 0, acid = 0, round_id = 0;
  std::uint8_t sort = 0;
  std::string sign_img, client_name, bg_img;
  std::uint8_t mode = 0;
  std::uint32_t follow_client_id = 0;
  std::uint8_t font_size = 0;
  std::string pen_color;
  float pc_pen_zoom = 0;
  std::uint32_t pc_pen_width = 0, pc_pen_height = 0, pc_pen_top = 0, pc_pen_left = 0;
  std::uint8_t on_drop = 0;
  std::uint32_t drop_position_top = 0, drop_position_left = 0, drop_position_width = 0,
                drop_position_time = 0;
  std::uint8_t spare_mode = 0;
  std::uint32_t spare_round_id = 0, spare_client_id = 0;
  std::string spare_img, spare_dynamic, hide;
  std::string spare_name;  // computed
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_contract_client"; }
  static const std::vector<Field<KxContractClient>>& Fields();
};

// Display settings of one activity (read only).
struct KxContractSetting {
  std::uint32_t id = 0, acid = 0;
  std::string symbol;
  std::uint8_t on_bg_music = 0;
  std::string bg_music, pc_loading_img, h5_loading_img;
  std::uint8_t mode = 0, fix = 0;
  std::string contract_img, pc, h5;
  std::uint32_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_contract_setting"; }
  static const std::vector<Field<KxContractSetting>>& Fields();
};

// Settings of the pad pages.
struct ClientSetting {
  std::int64_t id = 0;
  std::string client_name_on, netstatus_on, backbutton_on, backbutton_border_on, backbutton_color,
      refreshbutton_on, refreshbutton_border_on, refreshbutton_color, clearbutton_on,
      clearbutton_border_on, clearbutton_color, bg_img, switch_mode, sign_mode;
  // The pen's widest line on the big screen, in percent of its box's height; empty: the pages'
  // default. Added after the first installations: EnsureColumns adds it to an older file.
  std::string screen_pen_width;
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_client_setting"; }
  static const std::vector<Field<ClientSetting>>& Fields();
  static ClientSetting Defaults();
};

// Settings of the closing fireworks effect.
struct FireworksSetting {
  std::int64_t id = 0;
  std::int8_t show_on = 0;
  std::int8_t speed = 30, loop_num = 2;  // what a new database starts with
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_fireworks_setting"; }
  static const std::vector<Field<FireworksSetting>>& Fields();
};

// Uploaded media.
struct Upload {
  std::string id, name, path, type;
  std::int64_t create_time = 0, update_time = 0;

  static const char* TableName() { return "qz_kx_upload"; }
  static const std::vector<Field<Upload>>& Fields();
};

}  // namespace addons::contract::model
