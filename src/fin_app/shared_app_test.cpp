/*
 * Checks that SharedApp gives up its lock however a call ends, and that calls from several threads
 * run one at a time. The release is tested from a second thread, since a thread may not lock a
 * std::mutex it already holds; a lock left held would hang the test at the join instead of failing
 * it.
 */
#include "fin_app/shared_app.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;

std::expected<void, std::string> failing_call(App& app) {
  auto value = app.read_setting("x");
  if (!value) return std::unexpected(value.error());
  return std::unexpected(std::string("Something went wrong."));
}

// A later caller gets the lock, on another thread, after a holder that failed.
bool lock_from_another_thread(SharedApp& shared) {
  bool got = false;
  std::thread other([&] {
    auto guard = shared.lock();
    got = true;
  });
  // The join also makes reading `got` free of a race.
  other.join();
  return got;
}

TEST(SharedApp, AFailedCallNeverBlocksTheNext) {
  SharedApp shared(app_over(prepared_db()));

  EXPECT_FALSE(shared.with(failing_call).has_value());
  EXPECT_TRUE(lock_from_another_thread(shared));

  EXPECT_THROW(shared.with([](App&) -> int { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_TRUE(lock_from_another_thread(shared));

  {
    // The guard lives only to the end of this block, which the check after it depends on.
    auto guard = shared.lock();
    EXPECT_EQ(guard->today(), kToday);
  }
  EXPECT_TRUE(lock_from_another_thread(shared));
}

TEST(SharedApp, CallsDoNotInterleave) {
  SharedApp shared(app_over(prepared_db()));
  shared.with([](App& app) { put_setting(app, "counter", "0"); });

  // Each call reads, then writes: without mutual exclusion some increments would be lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        shared.with([](App& app) {
          const int n = std::stoi(app.read_setting("counter").value());
          // Invites another thread in between the read and the write.
          std::this_thread::yield();
          put_setting(app, "counter", std::to_string(n + 1));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads of 50 increments each.
  EXPECT_EQ(shared.lock()->read_setting("counter").value(), "200");
}

}  // namespace
}  // namespace fin_app
