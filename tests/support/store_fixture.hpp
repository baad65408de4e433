/*
 * Gives each test case a temporary folder and a store opened in it, with Sql to run a statement
 * and One to read a single value.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/store.hpp"
#include "support/server_process.hpp"
#include "util/files.hpp"

namespace testing_support {

// A fresh database copied from the template of the runnable folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = util::TempFilePath("contract-store-");
    std::filesystem::create_directories(dir_);
    db::CloseStore();
    ASSERT_TRUE(db::InitStoreAt(dir_, StageDir() / "sqlite" / "contract.db"));
  }
  void TearDown() override {
    // The store is closed first so that its database file is not still open when the folder is
    // removed.
    db::CloseStore();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A failed ASSERT returns from Sql only, so the test body carries on after it.
  static void Sql(const std::string& sql) {
    auto c = db::SqliteDB()->Acquire();
    auto err = c->Exec(sql);
    ASSERT_FALSE(err) << err.Text() << " in " << sql;
  }
  static std::string One(const std::string& sql) {
    auto c = db::SqliteDB()->Acquire();
    util::Error err;
    std::string out;
    auto s = c->Prepare(sql, err);
    // An error and a missing row both give the empty string.
    if (!err && s.Step(err)) out = s.Text(0);
    return out;
  }
  std::filesystem::path dir_;
};

}  // namespace testing_support
