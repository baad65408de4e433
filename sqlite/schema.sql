-- Template database: every table of the store, no rows.
CREATE TABLE "qz_active" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "active_name" text NOT NULL DEFAULT '',
  "customer_id" integer(11) NOT NULL DEFAULT 0,
  "begin_time" integer(11) NOT NULL DEFAULT 0,
  "end_time" integer(11) NOT NULL DEFAULT 0,
  "status" text NOT NULL DEFAULT '1',
  "img" text NOT NULL DEFAULT '',
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE TABLE "qz_kx_contract_round" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "acid" integer(11) NOT NULL DEFAULT 0,
  "sort" integer(11) NOT NULL DEFAULT 0,
  "round_name" text NOT NULL DEFAULT '',
  "bg_img" text NOT NULL DEFAULT '',
  "contract_img" text NOT NULL DEFAULT '',
  "status" integer(1) NOT NULL DEFAULT 0,
  "hide" integer(1) NOT NULL DEFAULT 0,
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE INDEX "idx_round_acid" ON "qz_kx_contract_round" ("acid");
CREATE TABLE "qz_kx_contract_client" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "acid" integer(11) NOT NULL DEFAULT 0,
  "round_id" integer(11) NOT NULL DEFAULT 0,
  "sort" integer(11) NOT NULL DEFAULT 0,
  "sign_img" text NOT NULL DEFAULT '',
  "client_name" text NOT NULL DEFAULT '',
  "bg_img" text NOT NULL DEFAULT '',
  "mode" integer(1) NOT NULL DEFAULT 0,
  "follow_client_id" integer(11) NOT NULL DEFAULT 0,
  "font_size" integer(1) NOT NULL DEFAULT 0,
  "pen_color" text NOT NULL DEFAULT '',
  "pc_pen_zoom" float NOT NULL DEFAULT 0,
  "pc_pen_width" integer(5) NOT NULL DEFAULT 0,
  "pc_pen_height" integer(5) NOT NULL DEFAULT 0,
  "pc_pen_top" integer(5) NOT NULL DEFAULT 0,
  "pc_pen_left" integer(5) NOT NULL DEFAULT 0,
  "on_drop" integer(1) NOT NULL DEFAULT 0,
  "drop_position_top" integer(11) NOT NULL DEFAULT 0,
  "drop_position_left" integer(11) NOT NULL DEFAULT 0,
  "drop_position_width" integer(11) NOT NULL DEFAULT 0,
  "drop_position_time" integer(11) NOT NULL DEFAULT 0,
  "spare_mode" integer(1) NOT NULL DEFAULT 0,
  "spare_round_id" integer(11) NOT NULL DEFAULT 0,
  "spare_client_id" integer(11) NOT NULL DEFAULT 0,
  "spare_img" text NOT NULL DEFAULT '',
  "spare_dynamic" text NOT NULL DEFAULT '',
  "hide" text NOT NULL DEFAULT '0',
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE INDEX "idx_client_round" ON "qz_kx_contract_client" ("round_id");
CREATE INDEX "idx_client_acid" ON "qz_kx_contract_client" ("acid");
CREATE TABLE "qz_kx_contract_setting" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "acid" integer(11) NOT NULL DEFAULT 0,
  "symbol" text NOT NULL DEFAULT '',
  "on_bg_music" integer(1) NOT NULL DEFAULT 0,
  "bg_music" text NOT NULL DEFAULT '',
  "pc_loading_img" text NOT NULL DEFAULT '',
  "h5_loading_img" text NOT NULL DEFAULT '',
  "mode" integer(1) NOT NULL DEFAULT 0,
  "fix" integer(1) NOT NULL DEFAULT 0,
  "contract_img" text NOT NULL DEFAULT '',
  "pc" text NOT NULL DEFAULT '',
  "h5" text NOT NULL DEFAULT '',
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE TABLE "qz_kx_client_setting" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "client_name_on" text NOT NULL DEFAULT '',
  "netstatus_on" text NOT NULL DEFAULT '',
  "backbutton_on" text NOT NULL DEFAULT '',
  "backbutton_border_on" text NOT NULL DEFAULT '',
  "backbutton_color" text NOT NULL DEFAULT '',
  "refreshbutton_on" text NOT NULL DEFAULT '',
  "refreshbutton_border_on" text NOT NULL DEFAULT '',
  "refreshbutton_color" text NOT NULL DEFAULT '',
  "clearbutton_on" text NOT NULL DEFAULT '',
  "clearbutton_border_on" text NOT NULL DEFAULT '',
  "clearbutton_color" text NOT NULL DEFAULT '',
  "bg_img" text NOT NULL DEFAULT '',
  "switch_mode" text NOT NULL DEFAULT '',
  "sign_mode" text NOT NULL DEFAULT '',
  "screen_pen_width" text NOT NULL DEFAULT '',
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE TABLE "qz_kx_upload" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "name" text NOT NULL DEFAULT '',
  "path" text NOT NULL DEFAULT '',
  "type" text NOT NULL DEFAULT '',
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
CREATE TABLE "qz_kx_fireworks_setting" (
  "id" integer NOT NULL DEFAULT 0 PRIMARY KEY AUTOINCREMENT,
  "show_on" integer(11) NOT NULL DEFAULT 0,
  "loop_num" INTEGER(11) NOT NULL DEFAULT 2,
  "speed" integer(11) NOT NULL DEFAULT 30,
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
);
