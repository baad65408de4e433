// Build step: creates the template database from the schema, so that staging needs no shell and
// no sqlite3 program (Windows builds have neither).
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_template_db schema.sql out.db\n");
    return 2;
  }
  std::ifstream in(std::filesystem::u8path(argv[1]), std::ios::binary);
  std::stringstream schema;
  schema << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove(std::filesystem::u8path(argv[2]), ec);
  sqlite3* db = nullptr;
  char* error = nullptr;
  int rc = sqlite3_open(argv[2], &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK)
    std::fprintf(stderr, "%s: %s\n", argv[2], error ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}
