/*
 * Checks that the symbol helper links and turns "main" into "contract".
 */
#include <gtest/gtest.h>

#include "util/symbol.hpp"

TEST(Smoke, Builds) {
  EXPECT_EQ(util::SymbolFromPath("main"), "contract");
}
