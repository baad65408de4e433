#pragma once
#include <filesystem>

#include "db/database.hpp"

namespace db {

// Prepares the store: data folder, first-run copy of the template, opening (status 1 on
// failure), then the two schema statements whose failures are ignored.
void InitStore();
// The same with explicit paths; returns false when the store could not be opened.
bool InitStoreAt(const std::filesystem::path& data_dir, const std::filesystem::path& template_file);
void CloseStore();
// The open store, or nullptr while it is unopened.
Database* SqliteDB();
// The same, with err set to kStoreNotOpen when it is unopened.
Database* OpenStore(util::Error& err);

inline const char* kStoreNotOpen =
    "database is not open: the first-run copy of the template failed";

}  // namespace db
