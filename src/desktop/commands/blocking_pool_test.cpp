/*
 * Tests the pool of threads that runs blocking jobs, and the text made from a job's failure. The
 * pool tests submit bodies with a sink from Outcomes, which records each result and the thread it
 * came on, then wait for a known number of entries and check them. Latches hold jobs at a chosen
 * point, so the pool can be looked at without relying on timing. A pool is declared before the
 * Outcomes its jobs write to and so outlives it, which is why a test waits for all its outcomes
 * before it ends.
 */
#include "desktop/commands/blocking_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantry_desktop_lib {
namespace {

// Outcomes as they arrive, from whatever thread.
template <class R>
class Outcomes {
 public:
  // The sink keeps only a pointer to this object, so the object must stay in place until the last
  // job given a sink has answered.
  auto sink() {
    return [this](JoinOutcome<R> outcome) {
      std::lock_guard lock(mutex_);
      got_.push_back({std::move(outcome), std::this_thread::get_id()});
      // Notified with the lock still held: a waiter can go on only once the lock is let go, and by
      // then this call has finished with changed_.
      changed_.notify_all();
    };
  }
  // Waits (at most ten seconds) for `count` outcomes.
  auto wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= count; });
    // A copy, made under the lock. After a timeout it is short, so the caller's size check fails
    // and the test does not hang.
    return got_;
  }

  struct Entry {
    JoinOutcome<R> outcome;
    std::thread::id thread;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> got_;
};

TEST(JoinFailureText, QuotesThePanicTextAsALiteral) {
  const struct {
    std::string message;
    std::string literal;
  } cases[] = {
      {"boom", R"("boom")"},
      {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
      {"C:\\x\r\t", R"("C:\\x\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"next\xc2\x85line", R"("next\u{85}line")"},  // a C1 control
      {"it's caf\xc3\xa9 \xe2\x80\xa8", "\"it's caf\xc3\xa9 \xe2\x80\xa8\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(quoted_literal(c.message), c.literal);
  }
  EXPECT_EQ(join_failure_text({JoinFailure::Kind::panicked_with_text, 7, "say \"hi\"\n"}),
            R"(task 7 panicked with message "say \"hi\"\n")");
  EXPECT_EQ(join_failure_text({JoinFailure::Kind::panicked, 8, {}}), "task 8 panicked");
  EXPECT_EQ(join_failure_text({JoinFailure::Kind::cancelled, 9, {}}), "task 9 was cancelled");
}

TEST(BlockingPool, NumbersEachJobAndJoinsItsOutcomeOnTheBodysThread) {
  BlockingPool pool;
  Outcomes<int> outcomes;
  std::vector<std::uint64_t> numbers;
  numbers.push_back(pool.submit([] { return 41 + 1; }, outcomes.sink()));
  numbers.push_back(
      pool.submit([]() -> int { throw std::runtime_error("boom"); }, outcomes.sink()));
  // An int carries no text, unlike the runtime_error above, so this outcome names the task but
  // quotes no message.
  numbers.push_back(pool.submit([]() -> int { throw 42; }, outcomes.sink()));
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));

  auto got = outcomes.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& entry : got) {
    EXPECT_NE(entry.thread, std::this_thread::get_id());
    seen.push_back(entry.outcome ? std::to_string(*entry.outcome)
                                 : join_failure_text(entry.outcome.error()));
  }
  // The jobs may end in any order. Sorting gives one order to compare, with "42" first because
  // digits come before letters.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"42", R"(task 2 panicked with message "boom")",
                                            "task 3 panicked"}));
}

TEST(BlockingPool, GrowsWhileAllAreBusyUpToItsCapAndIdleThreadsLeave) {
  BlockingPool pool({.max_threads = 3, .keep_alive = std::chrono::milliseconds(0)});
  std::latch started(3);
  std::latch release(1);
  std::atomic<int> ran{0};
  Outcomes<void> outcomes;
  for (int i = 0; i < 4; ++i) {
    pool.submit(
        [&] {
          ++ran;
          started.count_down();
          release.wait();
        },
        outcomes.sink());
  }
  started.wait();  // three run at once: the pool grew to its cap
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_EQ(ran.load(), 3) << "the fourth job waits for a thread to come free";
  release.count_down();
  // The bodies use the latches and the counter by reference, so all four must be done before these
  // go out of scope.
  EXPECT_EQ(outcomes.wait_for(4).size(), 4u);
  EXPECT_EQ(ran.load(), 4);

  // With no keep-alive, threads leave once the queue is empty; a later job gets a new one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(pool.threads(), 0u);
  Outcomes<int> later;
  pool.submit([] { return 5; }, later.sink());
  const auto got = later.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome.value_or(0), 5);
}

TEST(BlockingPool, ShutdownCancelsQueuedJobsAndLetsRunningOnesFinish) {
  BlockingPool pool({.max_threads = 1});
  std::latch running(1);
  std::latch release(1);
  Outcomes<std::string> outcomes;
  pool.submit(
      [&] {
        running.count_down();
        release.wait();
        return std::string("finished");
      },
      outcomes.sink());
  // Once the first job is known to hold the only thread, the next one can only be queued.
  running.wait();
  pool.submit([] { return std::string("never"); }, outcomes.sink());  // queued behind the cap

  // On a thread of its own, because release is counted down further on: a shutdown that waits for
  // the running job would never return here.
  std::thread stopper([&] { pool.shutdown(); });
  // The queued job hears "cancelled" while the running one still holds its thread.
  auto got = outcomes.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].outcome.has_value());
  EXPECT_EQ(join_failure_text(got[0].outcome.error()), "task 2 was cancelled");
  release.count_down();
  stopper.join();
  got = outcomes.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].outcome.value_or(""), "finished");

  // After shutdown a job is answered at once, on the caller's thread.
  bool body_ran = false;
  const std::thread::id caller = std::this_thread::get_id();
  // A refused job still uses up a number, so this one is task 3. Its callback has run by the time
  // submit returns.
  const std::uint64_t task =
      pool.submit([&] { body_ran = true; },
                  [&](JoinOutcome<void> outcome) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    ASSERT_FALSE(outcome.has_value());
                    EXPECT_EQ(join_failure_text(outcome.error()), "task 3 was cancelled");
                  });
  EXPECT_EQ(task, 3u);
  EXPECT_FALSE(body_ran);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace vantry_desktop_lib
