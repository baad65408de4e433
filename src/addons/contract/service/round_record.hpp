#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/error.hpp"
#include "websocket/journal.hpp"

// A finished round kept as a record: its export as one zip (the stored images, an animated SVG
// per signature from the ink journal, a manifest of SHA-256 sums), and its timeline for the big
// screen's replay. Both run on the blocking pool and read the round's ink one pad at a time.
namespace addons::contract::service {

struct RoundExport {
  std::filesystem::path zip;      // a temporary file in the data folder
  std::shared_ptr<void> remover;  // removes the zip once released
  std::string file_name;          // ASCII: "round-<id>.zip"
  std::string title;              // "<activity>-<round>.zip", for the browser's save dialog
  std::uint64_t bytes = 0;
};

// Errors are plain words for the operator (conf::msg).
util::Error ExportRound(websocket::Journal& journal, std::uint64_t round_id, RoundExport& out);

// The round's strokes with their timing, as the replay draws them: {round_id, duration_ms,
// pads: [{client_id, start_ms, end_ms, area, strokes: [{t, c, w, p}]}]}, times in ms from the
// round's first stroke, points as the pieces carry them.
util::Error RoundTimeline(websocket::Journal& journal, std::uint64_t round_id, std::string& json);

}  // namespace addons::contract::service
