#pragma once
#include <gtest/gtest.h>

#include "support/server_process.hpp"

namespace testing_support {

// One server with plain (unencrypted) frames, shared by the cases of a suite.
class PlainServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerProcess::Options o;
    o.no_encrypt = true;
    server_ = new ServerProcess(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static unsigned short port() { return server_->port(); }
  static inline ServerProcess* server_ = nullptr;
};

}  // namespace testing_support
