/*
 * Checks the recovery of an interrupted re-save, the separation of entries and the wait notice,
 * all against keychains in memory. The recovery runs as a table: each row seeds a MemoryKeychain,
 * may make one operation fail through its fail hook, and states both the answer and the entries
 * that must remain. The wait-notice tests put WaitNoticeKeychain around a keychain that answers
 * only after its notice, then around one that answers at once, so neither relies on a tuned sleep.
 */
#include "desktop/keychain.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/keychain_test_support.h"
#include "fin_log/sanitize.h"

namespace vantry_desktop_lib {
namespace {

using testing::found;
using testing::none;

constexpr std::string_view kService = "app.vantry.desktop.test";

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// One row of the table, filled by position, so a field added in the middle shifts the values of
// every row. `after` is the whole content of the keychain, which makes a leftover or lost entry
// fail the row even when the answer is right.
struct ResaveCase {
  const char* name;
  Entries before;
  // Fails the nth call (1-based) of one operation on one account.
  std::string fail_operation;
  std::string fail_account;
  // Counts only calls that match both the operation and the account. "reading back fails" uses 2:
  // the first read of "k" finds no entry, the spare is written back, and the second read of "k"
  // fails, leaving both entries in place.
  int fail_call = 1;
  bool drop_writes = false;
  std::expected<std::optional<std::string>, std::string> expected;
  Entries after;
};

// Files every account under kService, the service the table's call asks for. An account listed
// twice keeps its last value.
Entries entries(std::initializer_list<std::pair<const char*, const char*>> list) {
  Entries out;
  for (const auto& [account, value] : list) out[{std::string(kService), account}] = value;
  return out;
}

TEST(KeychainGetWithResave, RecoversAnInterruptedResave) {
  const std::vector<ResaveCase> cases = {
      {"entry present: returned as it is, spare left alone",
       entries({{"k", "current"}, {"k.resaving", "spare"}}), "", "", 1, false, found("current"),
       entries({{"k", "current"}, {"k.resaving", "spare"}})},
      {"nothing stored", {}, "", "", 1, false, none(), {}},
      {"only the spare: written back and the spare deleted", entries({{"k.resaving", "spare"}}), "",
       "", 1, false, found("spare"), entries({{"k", "spare"}})},
      {"write lost: the value is still returned and the spare kept",
       entries({{"k.resaving", "spare"}}), "", "", 1, true, found("spare"),
       entries({{"k.resaving", "spare"}})},
      {"reading the entry fails", entries({{"k.resaving", "spare"}}), "read", "k", 1, false,
       std::unexpected(std::string("read k failed")), entries({{"k.resaving", "spare"}})},
      {"reading the spare fails", entries({{"k.resaving", "spare"}}), "read", "k.resaving", 1,
       false, std::unexpected(std::string("read k.resaving failed")),
       entries({{"k.resaving", "spare"}})},
      {"writing back fails", entries({{"k.resaving", "spare"}}), "write", "k", 1, false,
       std::unexpected(std::string("write k failed")), entries({{"k.resaving", "spare"}})},
      {"reading back fails", entries({{"k.resaving", "spare"}}), "read", "k", 2, false,
       std::unexpected(std::string("read k failed")),
       entries({{"k", "spare"}, {"k.resaving", "spare"}})},
      {"deleting the spare fails: ignored", entries({{"k.resaving", "spare"}}), "erase",
       "k.resaving", 1, false, found("spare"), entries({{"k", "spare"}, {"k.resaving", "spare"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeychain keychain;
    keychain.entries = c.before;
    keychain.drop_writes = c.drop_writes;
    int calls = 0;
    keychain.fail = [&](std::string_view operation,
                        std::string_view account) -> std::optional<std::string> {
      if (operation != c.fail_operation || account != c.fail_account) return std::nullopt;
      // The count rises only after the filter above, so reading "k.resaving" does not use up a
      // call meant for "k". The test is for equality, so a later matching call goes through again.
      if (++calls != c.fail_call) return std::nullopt;
      return std::string(operation) + " " + std::string(account) + " failed";
    };

    EXPECT_EQ(keychain_get_with_resave(keychain, kService, "k"), c.expected);
    EXPECT_EQ(keychain.entries, c.after);
  }
}

// Both services use the account "x", so a key made of the account alone would let the second write
// replace "1". The repeated delete runs with the entry already gone and must still succeed.
TEST(MemoryKeychain, KeepsEntriesApartByServiceAndAccount) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain_set(keychain, "a", "x", "1"));
  ASSERT_TRUE(keychain_set(keychain, "b", "x", "2"));
  EXPECT_EQ(keychain_get(keychain, "a", "x"), found("1"));
  EXPECT_EQ(keychain_get(keychain, "a", "y"), none());
  ASSERT_TRUE(keychain_delete(keychain, "a", "x"));
  ASSERT_TRUE(keychain_delete(keychain, "a", "x"));
  EXPECT_EQ(keychain_get(keychain, "a", "x"), none());
  EXPECT_EQ(keychain_get(keychain, "b", "x"), found("2"));
}

// A keychain that answers each call only once the wait notice of that call has run, the way a
// locked keyring answers only once someone has unlocked it.
class AnswersAfterTheNotice final : public Keychain {
 public:
  MemoryKeychain inner;

  void noticed() {
    const std::lock_guard lock(mutex_);
    ++notices_;
    changed_.notify_all();
  }
  int notices() {
    const std::lock_guard lock(mutex_);
    return notices_;
  }

  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view account) override {
    wait_for_notice();
    return inner.read(service, account);
  }
  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view value) override {
    wait_for_notice();
    return inner.write(service, account, value);
  }
  std::expected<void, std::string> erase(std::string_view service,
                                         std::string_view account) override {
    wait_for_notice();
    return inner.erase(service, account);
  }

 private:
  // Ties each call to a notice of its own. The first call takes number 0 and waits for one notice,
  // the third takes 2 and waits for three, so a notice left from an earlier call cannot release a
  // later one. There is no time limit: a missing notice hangs the test.
  void wait_for_notice() {
    std::unique_lock lock(mutex_);
    const int call = calls_++;
    changed_.wait(lock, [&] { return notices_ > call; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int notices_ = 0;
};

// Three calls must give exactly three notices; a repeated notice would raise the count. `slow` is
// declared first because the wrapper and its notice both refer to it.
TEST(WaitNoticeKeychain, ACallThatHasNotAnsweredIsNoticedOnceAndStillAnswered) {
  AnswersAfterTheNotice slow;
  WaitNoticeKeychain keychain(slow, std::chrono::milliseconds(1), [&slow] { slow.noticed(); });
  ASSERT_TRUE(keychain.write(kService, "database-key", "k1"));
  EXPECT_EQ(keychain.read(kService, "database-key"), found("k1"));
  ASSERT_TRUE(keychain.erase(kService, "database-key"));
  EXPECT_EQ(slow.notices(), 3);
  EXPECT_TRUE(slow.inner.entries.empty());
}

TEST(WaitNoticeKeychain, APromptAnswerIsNotNoticedAndDoesNotWaitForTheDelay) {
  MemoryKeychain fast;
  fast.fail = [](std::string_view operation, std::string_view) -> std::optional<std::string> {
    if (operation == "erase") return "Prompt dismissed";
    return std::nullopt;
  };
  // A plain int is enough, since run_with_wait_notice returns only after a notice that started has
  // finished.
  int notices = 0;
  // A watcher left waiting out its delay would hold this test for an hour.
  WaitNoticeKeychain keychain(fast, std::chrono::hours(1), [&notices] { ++notices; });
  ASSERT_TRUE(keychain.write(kService, "a", "1"));
  EXPECT_EQ(keychain.read(kService, "a"), found("1"));
  EXPECT_EQ(keychain.read(kService, "b"), none());
  EXPECT_EQ(keychain.erase(kService, "a").error(), "Prompt dismissed");
  EXPECT_EQ(notices, 0);
}

// The captured text must be the message plus one newline and nothing more. The second check holds
// the message to wording that the log's sanitizer leaves unchanged.
TEST(WaitNoticeKeychain, TheNoticeIsOneLineThatTheLogKeepsWhole) {
  ::testing::internal::CaptureStderr();
  report_keychain_wait();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kKeychainWaitMessage) + "\n");
  EXPECT_EQ(fin_log::sanitize::sanitize(kKeychainWaitMessage), kKeychainWaitMessage);
}

}  // namespace
}  // namespace vantry_desktop_lib
