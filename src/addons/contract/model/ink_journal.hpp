#pragma once
#include <vector>

#include "util/error.hpp"
#include "websocket/journal.hpp"

// The ink journal in the database: a table of its own, created when missing, so that a
// database file from before it keeps working.
namespace addons::contract::model::ink_journal {

util::Error EnsureTable();
// The changes in one transaction, in order: all of them or none.
util::Error Save(const std::vector<websocket::JournalChange>& changes);
// The finished rounds, and the saved ink of every other round, into an empty journal.
util::Error Load(websocket::Journal& journal);

}  // namespace addons::contract::model::ink_journal
