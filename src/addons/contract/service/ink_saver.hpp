#pragma once
#include <boost/asio/io_context.hpp>

#include "util/error.hpp"
#include "websocket/journal.hpp"

// Moves the ink journal's changes to the database: in batches on the blocking pool, so that the
// stroke path never waits for the disk.
namespace addons::contract::service {

// Creates the journal's table when missing and loads the ink of every unfinished round.
void LoadInk(websocket::Journal& journal);
// Saves the changes every JournalLimits::save_every, one batch at a time, timed on `loop`.
void StartInkSaver(websocket::Journal& journal, boost::asio::io_context& loop);
// Saves what is waiting on the calling thread, in order with the batches: at an orderly stop,
// and before the database's copy of a round is read whole (an export).
util::Error SaveInkNow(websocket::Journal& journal);

}  // namespace addons::contract::service
