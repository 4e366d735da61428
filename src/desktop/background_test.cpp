/*
 * Checks the background loops in three ways. Most tests run a loop on the test's own thread with
 * FakeTime, whose sleep returns at once, and compare what Recorder noted with the expected times.
 * Others put the program's own pass classes under the loop, over prepared databases and temporary
 * folders, and look at the stored result. The LoopThreads tests use real threads and clocks, with
 * promises to fix the order of events. Log records pile up across tests in one process, so tests
 * look for an exact text or only at the records added since a starting point.
 */
#include "desktop/background.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/test_app_handle.h"
#include "desktop/folder_watcher.h"
#include "desktop/household_sync.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/watch.h"
#include "fin_app/shared_app.h"
#include "fin_app/sync/household_sync.h"
#include "fin_core/test_folder.h"
#include "fin_sync/folder.h"

namespace vantry_desktop_lib {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// Time that passes only by sleeping (and by what a pass says it cost); the loop ends after
// `passes` passes.
class FakeTime final : public LoopTime {
 public:
  explicit FakeTime(int passes) : passes_(passes) {}

  // Holds each wait asked for, including the last one, which was refused.
  std::vector<seconds> waits;
  seconds now{0};  // since the loop began
  // The odd 123 ms at the end make a lost fraction of a second visible in the times handed to the
  // work.
  std::chrono::system_clock::time_point wall_base =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'767'225'600'123));

  bool sleep(seconds wait) override {
    waits.push_back(wait);
    now += wait;
    // The size already counts this call, so FakeTime(3) answers true three times and false on the
    // fourth: three passes, four recorded waits.
    return static_cast<int>(waits.size()) <= passes_;
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::time_point(now);
  }
  std::chrono::system_clock::time_point wall_now() override { return wall_base + now; }
  // Called from inside a pass to make it take time; it moves both clocks but adds no entry to
  // waits.
  void spend(seconds cost) { now += cost; }

 private:
  int passes_;
};

// The period appears once per pass because the loop asks to sleep after the last pass too. For {90
// s, 300 s} and 3 passes this gives 90, 300, 300, 300.
std::vector<seconds> expected_waits(LoopTiming timing, int passes) {
  std::vector<seconds> waits{timing.first_wait};
  waits.insert(waits.end(), static_cast<std::size_t>(passes), timing.period);
  return waits;
}

// Every pass of every thread writes down when it ran (seconds since the loop began).
struct Recorder final : FolderWatchWork,
                        UsageWork,
                        updates::UpdateCheckWork,
                        backups::BackupWork,
                        household_sync::HouseholdSyncWork,
                        recap_notice::RecapNoticeWork {
  // Not owned. It must point to the clock of the loop being run before the first pass, because
  // note reads it without a check.
  FakeTime* time = nullptr;
  std::vector<std::string> calls;
  void note(const std::string& what) {
    // Gives entries such as "inbox@30": the call, then the clock's seconds at that moment.
    calls.push_back(what + "@" + std::to_string(time->now.count()));
  }

  void scan_inbox(fin_app::App&) override { note("inbox"); }
  void scan_watched_folders(fin_app::App&) override { note("watched"); }
  void scan_receipt_folder(fin_app::App&) override { note("receipts"); }
  // The App comes unlocked: taking its lock here would hang if the loop still held it.
  void daily_bank_sync(fin_app::SharedApp& app) override {
    (void)app.lock();
    note("bank");
  }
  void save_usage_file() override { note("save"); }
  void send_usage_report() override { note("report"); }
  void run_due_backup() override { note("backup"); }
  void send_due_notice() override { note("notice"); }

  // The update schedule and check: due and on unless told otherwise.
  std::function<bool()> due = [] { return true; };
  std::expected<bool, std::string> on = true;
  std::expected<void, std::string> check_result;
  bool is_due(std::chrono::system_clock::time_point) override { return due(); }
  void record_check(std::chrono::system_clock::time_point at, bool failed) override {
    // The number in the text is the time handed over, counted from wall_base; the one after "@" is
    // when the call came. They differ if the clock moves between the two.
    note(std::string("recorded ") + (failed ? "failure " : "success ") +
         std::to_string(std::chrono::duration_cast<seconds>(at - time->wall_base).count()));
  }
  std::expected<bool, std::string> auto_check() override { return on; }
  std::expected<void, std::string> check_for_update() override {
    note("check");
    return check_result;
  }

  // A success without a count by default, the case in which the loop logs nothing.
  std::expected<std::optional<std::size_t>, std::string> sync_result = std::optional<std::size_t>();
  std::vector<std::int64_t> sync_times;
  std::expected<std::optional<std::size_t>, std::string> sync_now(fin_app::App&,
                                                                  std::int64_t now) override {
    note("sync");
    sync_times.push_back(now);
    return sync_result;
  }
};

// GoogleTest builds a new fixture for each test, so every test starts with its own App and an
// empty Recorder.
class Loops : public ::testing::Test {
 protected:
  // Has to come before any loop runs, as several tests read back what the loops logged.
  void SetUp() override { testing::ensure_log_started(); }

  fin_app::SharedApp app{fin_app::test_support::app_over(fin_app::test_support::prepared_db())};
  Recorder work;
};

TEST_F(Loops, EachThreadFirstWaitsThenWaitsItsPeriodAfterEveryPass) {
  struct Case {
    const char* name;
    LoopTiming timing;
    std::function<void(LoopTime&)> run;
    std::string first_call;
  };
  // The timings are written out here instead of taken from the header's constants, so changing a
  // constant by mistake fails the test.
  const Case cases[] = {
      {"folder watcher",
       {30s, 30s},
       [&](LoopTime& t) { folder_watch_loop(app, work, t); },
       "inbox@30"},
      {"usage", {90s, 300s}, [&](LoopTime& t) { usage_loop(work, t); }, "save@90"},
      {"update",
       {60s, 300s},
       [&](LoopTime& t) { updates::update_check_loop(work, t); },
       "check@60"},
      {"backup", {30s, 60s}, [&](LoopTime& t) { backups::backup_loop(work, t); }, "backup@30"},
      {"household",
       {60s, 180s},
       [&](LoopTime& t) { household_sync::sync_loop(app, work, t); },
       "sync@60"},
      {"recap",
       {120s, 3600s},
       [&](LoopTime& t) { recap_notice::notice_loop(work, t); },
       "notice@120"},
  };
  for (const Case& c : cases) {
    FakeTime time(3);
    // Each round has its own clock, which is gone when the round ends, so the pointer is set again
    // before the loop runs.
    work.time = &time;
    work.calls.clear();
    c.run(time);
    EXPECT_EQ(time.waits, expected_waits(c.timing, 3)) << c.name;
    ASSERT_FALSE(work.calls.empty()) << c.name;
    EXPECT_EQ(work.calls.front(), c.first_call) << c.name;
  }
}

TEST_F(Loops, WaitsRunFromTheEndOfOnePassSoPassesDrift) {
  FakeTime time(3);
  work.time = &time;
  struct Slow final : backups::BackupWork {
    FakeTime& time;
    Recorder& work;
    Slow(FakeTime& t, Recorder& w) : time(t), work(w) {}
    void run_due_backup() override {
      // Noted before the time is spent, so the entry carries the start of the pass.
      work.note("backup");
      time.spend(7s);
    }
  } slow(time, work);
  backups::backup_loop(slow, time);
  // The first pass runs from 30 to 37, so the next starts at 37 + 60 = 97 and ends at 104, and the
  // third starts at 164. A fixed schedule would have given 30, 90 and 150.
  EXPECT_EQ(work.calls, (std::vector<std::string>{"backup@30", "backup@97", "backup@164"}));
}

TEST_F(Loops, TheFolderWatcherCountsItsPasses) {
  // Thirty passes end at 900 s, far short of a day, so no bank sync belongs in the expected list.
  FakeTime time(30);
  work.time = &time;
  folder_watch_loop(app, work, time);
  std::vector<std::string> expected;
  // Counts passes from 1, while the loop's counter starts at 0; pass 2 here is the loop's counter
  // value 1. The order of the lines matters: at 300 s it is inbox, watched, receipts.
  for (int pass = 1; pass <= 30; ++pass) {
    const std::string at = "@" + std::to_string(30 * pass);
    expected.push_back("inbox" + at);
    if (pass % 2 == 0) expected.push_back("watched" + at);
    if (pass % 10 == 0) expected.push_back("receipts" + at);
  }
  EXPECT_EQ(work.calls, expected);
}

// The program's Inbox pass under the loop: an aged file in the Inbox is filed by the first pass.
TEST_F(Loops, TheFolderWatcherFilesTheInbox) {
  struct InboxOnly final : InboxFolderWatchWork {
    void scan_watched_folders(fin_app::App&) override {}
    void scan_receipt_folder(fin_app::App&) override {}
    void daily_bank_sync(fin_app::SharedApp&) override {}
  } inbox_work;
  const fin_core::testing::TestFolder library;
  // The temporary guard is released at the end of the statement. Keeping it in a variable would
  // block the loop below, which locks the App for its pass.
  app.lock()->with_library_folder(library.path());
  const auto file = library.path() / "Inbox" / "list.txt";
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is written before the
  // file is aged; a later write would renew its modification time.
  std::ofstream(file) << "Shopping list";
  // Access time, then modification time, both at a fixed moment long past.
  const timespec old[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  // A single pass, so nothing but the first scan can have filed the file.
  FakeTime time(1);
  folder_watch_loop(app, inbox_work, time);
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto log = app.lock()->filing_log().value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].source, "Inbox");
  EXPECT_EQ(log[0].original, "list.txt");
}

TEST_F(Loops, TheBankSyncWaitsADayOnTheThreadsOwnClock) {
  // Passes every 30 s: the tenth passes fall on multiples of 300 s, and 86,400 s is one of
  // them (pass 2,880), so the first sync comes exactly then and the next a day later.
  FakeTime time(5760);
  work.time = &time;
  folder_watch_loop(app, work, time);
  std::vector<std::string> banks;
  std::ranges::copy_if(work.calls, std::back_inserter(banks),
                       [](const std::string& c) { return c.starts_with("bank"); });
  // 5,760 passes of 30 s end at 172,800 s, which makes the second sync fall on the very last pass.
  EXPECT_EQ(banks, (std::vector<std::string>{"bank@86400", "bank@172800"}));

  // The clock starts with the thread, before its first wait: a thread that started late in
  // the process still waits a whole day of its own.
  FakeTime late(2880);
  // Set before the loop starts, so the loop's bank clock begins at 1,000,000. Were it counted from
  // 0, the first sync would already come on the tenth pass, at 1,000,300.
  late.now = 1'000'000s;
  work.time = &late;
  work.calls.clear();
  folder_watch_loop(app, work, late);
  // 1,000,000 + 2,880 * 30 = 1,086,400, exactly a day after this loop began.
  EXPECT_EQ(std::ranges::count(work.calls, std::string("bank@1086400")), 1);
  // One pass fewer ends at 1,086,370, 30 s short of the day. Assigning to the same object keeps
  // its address, so work.time still points to it.
  late = FakeTime(2879);
  late.now = 1'000'000s;
  work.calls.clear();
  folder_watch_loop(app, work, late);
  EXPECT_EQ(
      std::ranges::count_if(work.calls, [](const std::string& c) { return c.starts_with("bank"); }),
      0);
}

TEST_F(Loops, TheUsageThreadReportsEveryTwelfthPass) {
  // The loop numbers its passes from 0, so 25 passes reach number 24, the third to report.
  FakeTime time(25);
  work.time = &time;
  usage_loop(work, time);
  std::vector<std::string> reports;
  std::ranges::copy_if(work.calls, std::back_inserter(reports),
                       [](const std::string& c) { return c.starts_with("report"); });
  // Passes 0, 12 and 24: 90 s, then 90 + 12 * 300 and 90 + 24 * 300.
  EXPECT_EQ(reports, (std::vector<std::string>{"report@90", "report@3690", "report@7290"}));
  // Saving isn't tied to the report: it happens on all 25 passes.
  EXPECT_EQ(
      std::ranges::count_if(work.calls, [](const std::string& c) { return c.starts_with("save"); }),
      25);
}

TEST_F(Loops, TheUpdateThreadChecksOnlyWhenDueAndOn) {
  // Pass 1 due and on, failing; pass 2 not due; pass 3 due but off; pass 4 settings unreadable;
  // pass 5 due and on again, succeeding.
  int pass = 0;
  // The loop asks is_due first in each pass, so this call also counts the passes, and the other
  // answers of the script can go by the same number.
  work.due = [&] { return ++pass != 2; };
  FakeTime time(5);
  work.time = &time;
  // Answers by pass number and hands the noting to the Recorder, so one list of calls holds the
  // whole run.
  struct Script final : updates::UpdateCheckWork {
    Recorder& inner;
    int& pass;
    Script(Recorder& r, int& p) : inner(r), pass(p) {}
    bool is_due(std::chrono::system_clock::time_point at) override { return inner.is_due(at); }
    void record_check(std::chrono::system_clock::time_point at, bool failed) override {
      inner.record_check(at, failed);
    }
    std::expected<bool, std::string> auto_check() override {
      if (pass == 3) return false;
      if (pass == 4) return std::unexpected(std::string("database is locked"));
      return true;
    }
    std::expected<void, std::string> check_for_update() override {
      inner.note("check");
      if (pass == 1) return std::unexpected(std::string("no connection"));
      return {};
    }
  } script(work, pass);
  // The five passes come at 60, 360, 660, 960 and 1,260 s. Passes 2, 3 and 4 must leave no entry,
  // neither a check nor a record of one.
  updates::update_check_loop(script, time);
  // Each check is recorded at the wall-clock time the pass asked about.
  EXPECT_EQ(work.calls, (std::vector<std::string>{"check@60", "recorded failure 60@60",
                                                  "check@1260", "recorded success 1260@1260"}));
  const auto records = testing::log_records();
  // The failure of pass 1 is both logged and recorded, and it doesn't end the loop: pass 5 still
  // checks.
  EXPECT_EQ(
      std::ranges::count(records, std::string("INFO  vantry_desktop_lib::updates automatic update "
                                              "check: no connection")),
      1);
}

TEST_F(Loops, TheHouseholdThreadLogsFailuresAndUnmergedFiles) {
  // The same moment as FakeTime's wall_base, in milliseconds.
  const std::int64_t base_ms = 1'767'225'600'123;
  struct Case {
    std::expected<std::optional<std::size_t>, std::string> result;
    std::optional<std::string> record;
  };
  // An error and a count above 0 each give a warning; a count of 0 and no count at all give none.
  const Case cases[] = {
      {std::unexpected(std::string("the partner's file is damaged #1")),
       "WARN  household Household sync failed: the partner's file is damaged #1"},
      {std::optional<std::size_t>(3), "WARN  household Household sync: 3 file(s) not merged"},
      {std::optional<std::size_t>(0), std::nullopt},
      {std::optional<std::size_t>(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto before = testing::log_records();
    FakeTime time(2);
    work.time = &time;
    work.sync_times.clear();
    work.sync_result = c.result;
    household_sync::sync_loop(app, work, time);
    // Two passes, at 60 s and at 60 + 180 = 240 s, each handing over the wall clock with its 123
    // ms kept.
    EXPECT_EQ(work.sync_times, (std::vector<std::int64_t>{base_ms + 60'000, base_ms + 240'000}));
    const auto after = testing::log_records();
    // The log holds the records of earlier cases and tests as well, so those already there before
    // this loop are skipped.
    std::vector<std::string> added(after.begin() + static_cast<long>(before.size()), after.end());
    std::erase_if(added, [](const std::string& r) { return !r.starts_with("WARN  household"); });
    if (c.record) {
      // The warning comes twice because each pass reports for itself; a repeated failure is not
      // held back.
      EXPECT_EQ(added, (std::vector<std::string>{*c.record, *c.record}));
    } else {
      EXPECT_TRUE(added.empty()) << added.front();
    }
  }
}

// The program's pass under the loop, on a real household: silent outside one, then a partner
// file that doesn't open and a file that can't be written each give their warning.
TEST_F(Loops, TheProgramsHouseholdPassWarnsOfUnmergedFilesAndFailures) {
  household_sync::ProgramHouseholdSyncWork program;
  // Runs exactly one pass and returns only the household warnings which that pass added.
  const auto household_warnings = [&] {
    const auto before = testing::log_records();
    FakeTime time(1);
    household_sync::sync_loop(app, program, time);
    const auto after = testing::log_records();
    std::vector<std::string> added(after.begin() + static_cast<long>(before.size()), after.end());
    std::erase_if(added, [](const std::string& r) { return !r.starts_with("WARN  household"); });
    return added;
  };
  EXPECT_TRUE(household_warnings().empty());
  // Being in no household is not a sync, so the status shows no last one either.
  EXPECT_FALSE(app.lock()->household_status().value().last.has_value());

  const fin_core::testing::TestFolder shared;
  // A second App over its own database plays the partner's computer; the two meet only in the
  // shared folder.
  fin_app::App partner = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
  const auto invite =
      partner.start_household(shared.path().string(), fin_app::test_support::kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  ASSERT_TRUE(
      app.lock()
          ->join_household(shared.path().string(), invite->code, fin_app::test_support::kToday)
          .has_value());
  // Needed twice: the partner accepts this id, and this App's folder under "devices" is named
  // after it.
  const std::string own = app.lock()->device_id().value();
  ASSERT_TRUE(partner.accept_household_partner(own).has_value());
  const std::string partner_id = partner.device_id().value();
  const std::filesystem::path folder(invite->folder);
  ASSERT_TRUE(
      fin_sync::folder::write_batch_file(folder, partner_id, 1, std::vector<std::uint8_t>{1, 2, 3})
          .has_value());
  // A file that can't be merged doesn't make the sync fail: the pass ends normally and gives the
  // count, here 1.
  EXPECT_EQ(household_warnings(),
            std::vector<std::string>{"WARN  household Household sync: 1 file(s) not merged"});

  std::filesystem::rename(folder / "devices" / own, shared.path() / "moved");
  // A plain file now stands where this App's own folder was, so nothing can be written below that
  // path.
  std::ofstream(folder / "devices" / own) << "not a folder";
  // Made after the folder was blocked, so the books have changed since the last sync.
  ASSERT_TRUE(app.lock()->add_manual_account("Savings", "savings", 0).has_value());
  const auto failed = household_warnings();
  // Exactly one, as the loop logs either the failure or the unmerged count of a pass, not both.
  ASSERT_EQ(failed.size(), 1u);
  // Only the beginning is compared; what follows the colon is left open.
  EXPECT_TRUE(failed[0].starts_with(
      "WARN  household Household sync failed: Couldn't write to the household folder: "))
      << failed[0];
  // The failure is not just logged: the household status keeps it as the last sync's error.
  const auto last = app.lock()->household_status().value().last;
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->error.has_value());
}

TEST(UnixMillis, WholeSecondsAndTheMillisecondsOfTheFraction) {
  using std::chrono::system_clock;
  using namespace std::chrono;
  EXPECT_EQ(unix_millis(system_clock::time_point()), 0);
  // 1,999,999 microseconds are 1,999.999 ms; the rest is cut off, not rounded up to 2,000.
  EXPECT_EQ(unix_millis(system_clock::time_point(1999999us)), 1999);
  EXPECT_EQ(unix_millis(system_clock::time_point(1'767'225'600'123'999us)), 1'767'225'600'123);
  EXPECT_EQ(unix_millis(system_clock::time_point(-1us)), 0);
  // The case that needs the test for times before 1970: the plain conversion would give
  // -34,560,000,000. For -1 microsecond it would cut to 0 anyway.
  EXPECT_EQ(unix_millis(system_clock::time_point(-days(400))), 0);
}

TEST(Loop, APassThatThrowsEndsOnlyItsOwnLoop) {
  testing::ensure_log_started();
  // The start-up error file is looked for in the home folder, so HOME points to a temporary one
  // while the loops run.
  fin_core::testing::TestFolder home;
  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the text getenv pointed to; after this, saved is only
  // compared with null.
  const std::string saved_home = saved != nullptr ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);

  // Two loops on two threads: one throws on its second pass, the other goes on to its end.
  std::atomic<int> failing_passes = 0;
  std::atomic<int> other_passes = 0;
  std::thread failing([&] {
    // Each thread has a clock of its own, as FakeTime has no lock.
    FakeTime time(5);
    run_loop("failing", {1s, 1s}, time, [&] {
      // The clock would allow five passes, so a count of 2 at the end shows that the exception
      // ended the loop.
      if (++failing_passes == 2) throw std::runtime_error("card 4111111111111111 was refused");
    });
  });
  std::thread other([&] {
    FakeTime time(5);
    run_loop("other", {1s, 1s}, time, [&] { ++other_passes; });
  });
  // Both joins come before HOME is put back: the failing thread writes its file under the
  // temporary folder, and the environment must not change while threads may read it.
  failing.join();
  other.join();
  if (saved != nullptr) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  EXPECT_EQ(failing_passes, 2);
  EXPECT_EQ(other_passes, 5);
  const std::string file = fin_core::testing::read_file(home.path() / "Vantry-startup-error.txt");
  EXPECT_TRUE(file.starts_with("Vantry crashed: the failing thread stopped: card ")) << file;
  // The sentence around the number stays readable, but the number itself must be gone, since the
  // sanitiser runs before the file is written.
  EXPECT_EQ(file.find("4111111111111111"), std::string::npos) << "the number reached the file";
  const auto records = testing::log_records();
  // The log gets the thread's name and none of the exception's text, which this exact match
  // confirms.
  EXPECT_EQ(std::ranges::count(records, std::string("ERROR vantry_desktop_lib the failing thread "
                                                    "stopped on an internal error")),
            1);

  // The App lock left by a pass that threw is free for the next user.
  fin_app::SharedApp app{fin_app::test_support::app_over(fin_app::test_support::prepared_db())};
  FakeTime time(3);
  run_loop("locking", {1s, 1s}, time, [&] {
    auto locked = app.lock();
    // Thrown while the guard is a local of the pass, so unwinding has to release it.
    throw std::runtime_error("inside the lock");
  });
  EXPECT_NO_THROW({ auto again = app.lock(); });
}

// Stopping wakes a loop asleep for an hour at once, lets a pass in progress run to its end, and
// starts nothing later.
TEST(LoopThreads, StopWakesTheSleepersAndWaitsForAPassInProgress) {
  LoopThreads loops;
  std::atomic<int> sleeper_passes = 0;
  loops.start("sleeper", [&](LoopTime& time) {
    // An hour before its first pass, so within the test it can only end by being woken.
    run_loop("sleeper", {3600s, 3600s}, time, [&] { ++sleeper_passes; });
  });
  std::promise<void> began;
  std::promise<void> release;
  std::atomic<bool> pass_ended = false;
  // The future is shared because a std::function needs a body that can be copied, and a plain
  // future can't be.
  loops.start("working", [&, go = release.get_future().share()](LoopTime& time) {
    // No first wait, so the pass begins at once. The long period keeps a second pass from
    // starting, which would set the promise again and throw.
    run_loop("working", {0s, 3600s}, time, [&] {
      began.set_value();
      go.wait();
      pass_ended = true;
    });
  });
  // Without this, stop could come before the pass had begun, and the loop would end without
  // running it.
  began.get_future().wait();

  // stop blocks until the pass ends, so it runs on another thread while this one holds the
  // release.
  auto stopped = std::async(std::launch::async, [&] { return loops.stop(60s); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "the pass was cut short";
  release.set_value();
  // An empty list means both loops ended within the limit and were joined.
  EXPECT_EQ(stopped.get(), std::vector<std::string>{});
  EXPECT_TRUE(pass_ended);
  // Waking the sleeper ends its loop; it doesn't bring its pass forward.
  EXPECT_EQ(sleeper_passes, 0);

  bool ran_late = false;
  // Dropped without an error, as the stop above is final; the next stop has no loops to wait for
  // and returns at once.
  loops.start("late", [&](LoopTime&) { ran_late = true; });
  EXPECT_TRUE(loops.stop(1s).empty());
  EXPECT_FALSE(ran_late);
}

// A pass that outlasts the limit is named and left to end on its own; a later stop does not wait
// for it again.
TEST(LoopThreads, APassPastTheLimitIsNamedAndLeftRunning) {
  struct Held {
    std::promise<void> began;
    std::promise<void> release;
    std::promise<void> ended;
  };
  // Shared with the thread's body, so the promises stay alive for as long as the left-over thread
  // uses them.
  auto held = std::make_shared<Held>();
  auto ended = held->ended.get_future();
  {
    LoopThreads loops;
    // Captures by value, because this body goes on after the block and its LoopThreads are gone.
    loops.start("stuck", [held, go = held->release.get_future().share()](LoopTime& time) {
      run_loop("stuck", {0s, 1s}, time, [&] {
        held->began.set_value();
        go.wait();
      });
      // Reached only after run_loop has returned, so the future tells that the whole loop ended
      // and not just its pass.
      held->ended.set_value();
    });
    held->began.get_future().wait();
    // The pass waits for a release that comes only after the block, so it is sure to outlast the
    // 50 ms.
    EXPECT_EQ(loops.stop(50ms), std::vector<std::string>{"stuck"});
    // The first stop detached the thread, so the second neither waits for it nor names it again.
    // The destructor's own stop passes it by in the same way.
    EXPECT_TRUE(loops.stop(60s).empty());
  }
  // The LoopThreads is destroyed by now. The pass ends, the loop asks its clock to sleep, and the
  // shared Control still says stopping, so it returns after this one pass.
  held->release.set_value();
  EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
}

// The program's passes under the loop: a watched folder's file on the second pass, the receipt
// folder's on the tenth (each loop below starts counting anew).
TEST_F(Loops, TheProgramsFolderWatcherTakesEachFolderOnItsOwnPass) {
  const fin_core::testing::TestFolder library;
  const fin_core::testing::TestFolder outside;
  const auto watched = outside.path() / "watched";
  const auto receipts = outside.path() / "receipts";
  std::filesystem::create_directories(watched);
  std::filesystem::create_directories(receipts);
  // Both files get a modification time long past, set after their text is written, like the Inbox
  // file above.
  const timespec old[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  std::ofstream(watched / "note.pdf") << "A note to self";
  std::ofstream(receipts / "coffee.txt") << "Corner Cafe\nTotal 4.50\n";
  for (const auto& file : {watched / "note.pdf", receipts / "coffee.txt"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  }
  {
    // The guard lives in its own block: the loops below lock the App themselves.
    auto books = app.lock();
    books->with_library_folder(library.path());
    ASSERT_TRUE(books->add_watched_folder(watched.string(), fin_app::WatchMode::copy, false));
    ASSERT_TRUE(books->save_receipt_folder(fin_app::ReceiptFolder{.path = receipts.string()}));
  }
  // Locks the App for this one call, so it may be used between the loops but not while a guard is
  // held.
  const auto stored = [&] { return app.lock()->vault_list("").value().size(); };
  const ManagedStates states;
  ProgramFolderWatchWork program(states);
  // Passes to run, then documents stored in total afterwards. The App is the same throughout, so
  // the totals carry over: one pass scans only the Inbox, the second takes the note, nine passes
  // scan the watched folder four more times without adding it again, and the tenth brings the
  // receipt.
  const std::vector<std::pair<int, std::size_t>> passes_and_documents = {
      {1, 0}, {2, 1}, {9, 1}, {10, 2}};
  for (const auto& [passes, documents] : passes_and_documents) {
    FakeTime time(passes);
    folder_watch_loop(app, program, time);
    EXPECT_EQ(stored(), documents) << passes << " passes";
  }
  EXPECT_EQ(app.lock()->receipt_folder().value()->last_added, 1u);
}

}  // namespace
}  // namespace vantry_desktop_lib
