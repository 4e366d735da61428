/*
 * Checks in child processes that the message reaches the current handler before the abort.
 */
#include "fin_core/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fin_core {
namespace {

void recording_handler(std::string_view message) {
  std::fprintf(stderr, "recorded: %.*s\n", static_cast<int>(message.size()), message.data());
}

TEST(FatalDeathTest, CallsTheInstalledHandlerThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_fatal_handler(&recording_handler);
        fatal("broken invariant");
      },
      "recorded: broken invariant");
  // The handler set above lived only in that child, so the default one answers here.
  EXPECT_DEATH(fatal("plain"), "fatal: plain");
}

}  // namespace
}  // namespace fin_core
