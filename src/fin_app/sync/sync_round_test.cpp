/*
 * Runs sync passes between two simulated computers, a and b, each with its own books and its own
 * copy of the household folder. A pass writes the computer's queued changes as a numbered, sealed
 * file in its own subfolder and merges what it finds in the partner's. Nothing moves between the
 * copies until a test delivers it, so each test picks what arrives, in which order and at what
 * time. The checks then read the report, the books, the stored numbers and cursors, and the files
 * left in the folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_reports_json.h"
#include "fin_app/sync/sync_take_in_snapshot.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"
#include "fin_db/import.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/record.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_sync::Hlc;
using fin_sync::Op;
using testing::SimDevice;

// Milliseconds, like every time handed to a pass. Tests add to it rather than read the real clock,
// so which of two edits is the later one is fixed by the test.
constexpr std::uint64_t kNow = 1'780'000'000'000;

// Each test gets a fresh household under its own scratch folder. The helpers read settings and
// rows straight from a computer's database, so a check sees what a pass stored and not just what
// it reported.
class SyncRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sync-round-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed leaves its folder behind, and process ids come round again. Old files
    // here would change the numbers the tests expect.
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  // Runs one pass that is expected to succeed. A failure is recorded and an empty report returned,
  // so the test goes on to its own checks; tests that want a failing pass call sync_round
  // themselves.
  SyncRunReport pass(SimDevice& d, std::uint64_t now = kNow) {
    auto report = d.app->sync_round(d.keys, now);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncRunReport{});
  }

  // The subfolder d writes to, in d's own copy. The same devices/<id> path in the other computer's
  // copy is where deliver puts files, and where that computer looks for its partner's.
  fs::path own_dir(const SimDevice& d) { return d.keys.folder / "devices" / d.id; }

  // Copies the named numbered files of d's own folder into the other computer's copy.
  void deliver(const SimDevice& d, const SimDevice& to, const std::vector<std::string>& names) {
    // Files land under the sender's id in the receiver's copy. An existing file of that name is
    // overwritten, so a damaged or forged one can be replaced by delivering the good one.
    const auto target = to.keys.folder / "devices" / d.id;
    fs::create_directories(target);
    for (const auto& name : names) {
      fs::copy_file(own_dir(d) / name, target / name, fs::copy_options::overwrite_existing);
    }
  }

  // The numbers of the change files in d's own folder. Snapshots are not among them, and tests
  // rely on ascending order: front() is the oldest file left and back() the newest.
  std::vector<std::uint64_t> numbers(const SimDevice& d) {
    return fin_sync::folder::batch_numbers(d.keys.folder, d.id).value();
  }

  // One byte under a change file's name. It can't be merged, so it suits tests of numbering and
  // pruning, where a file counts by its name, and must not be delivered to a partner.
  void write_dummy(const SimDevice& d, std::uint64_t number) {
    ASSERT_TRUE(fin_sync::folder::write_batch_file(d.keys.folder, d.id, number,
                                                   std::vector<std::uint8_t>{1})
                    .has_value());
  }

  // An absent key and a failed read both come back as nullopt.
  std::optional<std::string> setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  // A query that fails gives -1, so it can't pass for a count of 0 in the many checks that nothing
  // was written.
  std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  // Delivers every change file and snapshot of d's own folder to the other computer's copy.
  void deliver_all(const SimDevice& d, const SimDevice& to) {
    for (const auto& entry : fs::directory_iterator(own_dir(d))) {
      const auto name = entry.path().filename().string();
      // Names that are neither a change file's nor a snapshot's stay behind.
      if (fin_sync::folder::parse_batch_name(name) || fin_sync::folder::parse_snapshot_name(name)) {
        deliver(d, to, {name});
      }
    }
  }

  // a's files 1 to 3, each adding an account (One, Two, Three); b's copy gets 1 and 3.
  void three_files_on_a_the_second_held_back() {
    ASSERT_TRUE(a().set_sync_recording(true).has_value());
    for (const auto* name : {"One", "Two", "Three"}) {
      change_on_a(name);
      pass(home.a);
    }
    // File 3 without file 2 is a gap in b's copy: b can merge file 1 and then has to decide about
    // the rest.
    deliver(home.a, home.b, {"000001.qvh", "000003.qvh"});
  }

  // Both computers record and b holds what a's books held.
  void exchange_first_books() {
    // Both begin before the first pass, so a's existing books are queued and b records its own
    // later edits. Only a's files travel here; a sees nothing of b's until a test delivers it.
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.a, kNow);
    deliver_all(home.a, home.b);
    pass(home.b, kNow + 1000);
  }

  // Gives 0 where no line has this payee, which tests use as "not here". A payee must belong to
  // one line at most for the id to be a definite one.
  std::int64_t line_paid_to(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }

  // A change of a's, so that its next pass writes a file.
  void change_on_a(std::string_view name) {
    // The assertion ends this helper alone, not the test that called it.
    ASSERT_TRUE(a().add_manual_account(name, "checking", 0).has_value());
  }

  fs::path scratch;
  testing::SimHousehold home;
};

// Recording is on but nothing was changed. A pass with nothing to send must not use up a number,
// or the partner would wait for a file that was never written.
TEST_F(SyncRoundTest, AnEmptyOutboxWritesNoFileAndLeavesNumberAndClock) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  const auto report = pass(home.a);
  EXPECT_EQ(report.sent, 0u);
  EXPECT_TRUE(numbers(home.a).empty());
  EXPECT_EQ(setting(a(), "sync.seq"), std::nullopt);
  EXPECT_EQ(setting(a(), "sync.clock"), std::nullopt);
}

// The line is added before syncing begins, so it shows that begin_household_sync queues what the
// books already hold and not just later changes.
TEST_F(SyncRoundTest, TheWholeBookReachesThePartnerAndItsReadComesBack) {
  test_support::add_line(a(), test_support::add_account(a(), "Checking"), "2026-03-02", -1250,
                         "SAFEWAY");
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  const auto sent = pass(home.a);
  EXPECT_GT(sent.sent, 0u);
  EXPECT_EQ(numbers(home.a), std::vector<std::uint64_t>{1});
  // After a successful write the number is stored and the unsent list is emptied. The list is left
  // as an empty JSON array, not removed.
  EXPECT_EQ(setting(a(), "sync.seq"), "1");
  EXPECT_EQ(setting(a(), "sync.unsent"), "[]");

  deliver(home.a, home.b, {"000001.qvh"});
  const auto read = pass(home.b);
  EXPECT_EQ(read.files_read, 1u);
  // b had nothing that could win against a's changes, so each change sent must be counted as
  // applied.
  EXPECT_EQ(read.merge.applied, sent.sent);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'SAFEWAY' AND cents = -1250"), 1);
  // Applying wrote nothing into b's outbox; its own file carries only its read map.
  EXPECT_EQ(count(b(), "SELECT count(*) FROM sync_outbox"), 0);

  // The new account gives b something to send. The same file tells a how far b has read, which a
  // keeps under b's id; pruning depends on that number later.
  ASSERT_TRUE(b().add_manual_account("Joint", "savings", 0).has_value());
  pass(home.b);
  deliver(home.b, home.a, {"000001.qvh"});
  pass(home.a);
  EXPECT_EQ(setting(a(), "sync.read_by.b2b2b2b2b2b2b2b2"), "1");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM account WHERE name = 'Joint'"), 1);
}

// The next number is one more than the highest of the stored number, the change files and the
// snapshots. Stored 7 with files up to 9 gives 10, stored 12 with file 3 gives 13, and stored 2
// with a snapshot at 20 gives 21. A number used twice could be missed by a partner whose cursor
// already stands past it.
TEST_F(SyncRoundTest, TheNextNumberIsAboveEveryNumberUsedBefore) {
  struct Case {
    std::string what;
    std::optional<std::string> seq;
    std::vector<std::uint64_t> files;
    std::optional<std::uint64_t> snapshot;
    std::uint64_t next;
  };
  const std::vector<Case> cases{
      {"the stored number below the files", "7", {1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt, 10},
      {"the stored number above the files", "12", {3}, std::nullopt, 13},
      {"a snapshot above both (an older database)", "2", {1, 2}, 20, 21},
      {"nothing stored", std::nullopt, {}, std::nullopt, 1},
  };
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database, so both sources of the number, the folder and the stored
    // setting, are reset for each of them.
    fs::remove_all(own_dir(home.a));
    fs::create_directories(own_dir(home.a));
    if (c.seq) {
      test_support::put_setting(a(), "sync.seq", *c.seq);
    } else {
      ASSERT_TRUE(a().db().execute("DELETE FROM setting WHERE key = 'sync.seq'"));
    }
    for (const auto n : c.files) write_dummy(home.a, n);
    if (c.snapshot) {
      // A real snapshot of a's books, though under a number far above its files, as if the
      // database had been put back to an earlier state.
      ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, *c.snapshot));
    }
    change_on_a(c.what);
    pass(home.a);
    // The last number in the folder is the file this pass wrote, and the stored number must follow
    // it even where it was behind before.
    EXPECT_EQ(numbers(home.a).back(), c.next);
    EXPECT_EQ(setting(a(), "sync.seq"), std::to_string(c.next));
  }
}

// Fails as rename(2) does, with -1 and errno set, so the code that called it goes down its
// ordinary error path.
int failing_rename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// Changes leave the outbox for the sync.unsent list before the file is written. A write that fails
// therefore finds them already kept there, and the next pass sends them together with whatever was
// queued since.
TEST_F(SyncRoundTest, AFailedWriteKeepsTheChangesForTheNextFile) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("First");
  // The hook belongs to the process, not to this test. It is put back before the first assertion,
  // since a failing ASSERT returns at once and would leave it in place for later tests.
  const auto previous = fin_sync::folder::testing::set_rename(&failing_rename);
  const auto failed = a().sync_round(home.a.keys, kNow);
  fin_sync::folder::testing::set_rename(previous);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Couldn't write to the household folder: "))
      << failed.error();
  // The outbox is empty and the number not stored: the changes have been collected and wait in
  // sync.unsent.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_outbox"), 0);
  const auto unsent = fin_sync::read_op_list(setting(a(), "sync.unsent").value_or("")).value();
  EXPECT_FALSE(unsent.empty());
  EXPECT_EQ(setting(a(), "sync.seq"), std::nullopt);

  change_on_a("Second");
  const auto report = pass(home.a);
  // More than the unsent changes alone, because "Second" goes in the same file.
  EXPECT_GT(report.sent, unsent.size());
  // The failed attempt used up no number, so the file is number 1 and the partner sees no gap.
  EXPECT_EQ(numbers(home.a), std::vector<std::uint64_t>{1});
  EXPECT_EQ(setting(a(), "sync.unsent"), "[]");
  deliver(home.a, home.b, {"000001.qvh"});
  pass(home.b);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name IN ('First', 'Second')"), 2);
}

// Collecting stamps the queued changes, keeps their fields and stores the clock as one step. When
// storing the clock fails, all of it must be undone, or changes would be gone from the outbox
// without having been sent.
TEST_F(SyncRoundTest, AFailedCollectionKeepsTheOutboxWhole) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("First");
  const auto queued = count(a(), "SELECT count(*) FROM sync_outbox");
  // The trigger refuses the first write of sync.clock, which comes in the middle of collecting.
  // Being TEMP, it lives on this connection and leaves the database's own schema alone.
  ASSERT_TRUE(a().db().execute(
      "CREATE TEMP TRIGGER refuse_clock BEFORE INSERT ON setting WHEN NEW.key = 'sync.clock' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(a().sync_round(home.a.keys, kNow).has_value());
  // The same count as before the pass, with no field kept, no clock stored and no file written.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_outbox"), queued);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_field"), 0);
  EXPECT_EQ(setting(a(), "sync.clock"), std::nullopt);
  EXPECT_TRUE(numbers(home.a).empty());
}

// Stopped after its file is written, a pass leaves the changes unsent; the next file carries
// them again and the partner passes over what it already took.
TEST_F(SyncRoundTest, AStopAfterTheWriteSendsAgainAndThePartnerIgnoresTheRepeat) {
  // Both record here, so b could also show a conflict if the repeated changes were taken for new
  // edits.
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  ASSERT_TRUE(b().set_sync_recording(true).has_value());
  change_on_a("First");
  // The number is stored after the file is in place, so refusing it stops the pass exactly between
  // the two.
  ASSERT_TRUE(a().db().execute(
      "CREATE TEMP TRIGGER refuse_seq BEFORE INSERT ON setting WHEN NEW.key = 'sync.seq' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(a().sync_round(home.a.keys, kNow).has_value());
  // Without this the next pass would fail at the same point.
  ASSERT_TRUE(a().db().execute("DROP TRIGGER refuse_seq"));
  EXPECT_EQ(numbers(home.a), std::vector<std::uint64_t>{1});
  const auto unsent = fin_sync::read_op_list(setting(a(), "sync.unsent").value_or("")).value();
  ASSERT_FALSE(unsent.empty());

  const auto again = pass(home.a, kNow + 1000);
  // Nothing was queued in between, so the second file carries just the unsent changes again.
  EXPECT_EQ(again.sent, unsent.size());
  // Number 1 is taken by the file already in the folder, although it was never stored. Using it
  // again would overwrite a file the partner may have read.
  EXPECT_EQ(numbers(home.a), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(setting(a(), "sync.seq"), "2");
  deliver(home.a, home.b, {"000001.qvh", "000002.qvh"});
  const auto read = pass(home.b);
  EXPECT_EQ(read.files_read, 2u);
  // File 1 brings each change once. File 2 brings the same changes with the same stamps, which are
  // not newer, so the same count is ignored and no conflict is recorded.
  EXPECT_EQ(read.merge.applied, unsent.size());
  EXPECT_EQ(read.merge.ignored, unsent.size());
  EXPECT_EQ(read.merge.conflicts, 0u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'First'"), 1);
}

// Files are merged strictly by number. With 1 and 3 delivered, b merges 1, names 2 as missing and
// leaves its cursor at 1; once 2 comes, both 2 and 3 are merged in a single pass and the cursor
// goes to 3.
TEST_F(SyncRoundTest, ALaterFileWaitsForTheOneBeforeIt) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  for (const auto* name : {"One", "Two", "Three"}) {
    change_on_a(name);
    pass(home.a);
  }
  deliver(home.a, home.b, {"000001.qvh", "000003.qvh"});
  auto report = pass(home.b);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_EQ(report.problems, std::vector<std::string>{
                                 "A partner file (a1a1a1a1a1a1a1a1/2) hasn't arrived yet; later "
                                 "files wait."});
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 1);
  deliver(home.a, home.b, {"000002.qvh"});
  report = pass(home.b);
  EXPECT_EQ(report.files_read, 2u);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 3);
}

// A snapshot numbered 3 stands for everything up to file 3. b takes it, goes on with file 4 and
// ends with its cursor at 4; the missing files 1 to 3 are no gap and no problem line is given.
TEST_F(SyncRoundTest, ASnapshotCatchesUpWhereFilesAreGone) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  for (const auto* name : {"One", "Two", "Three", "Four"}) {
    change_on_a(name);
    pass(home.a);
  }
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 3).has_value());
  // Files 1 to 3 were pruned before b came to read them.
  deliver(home.a, home.b, {"snap-000003.qvh", "000004.qvh"});
  const auto report = pass(home.b);
  // The snapshot counts as a file read, next to file 4.
  EXPECT_EQ(report.files_read, 2u);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 4);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name IN ('One','Two','Three','Four')"),
            4);
}

// With more files than the limit, a snapshot is written and the files that the slowest partner has
// read are removed. Reads of 30 and 45 remove 1 to 30, so 31 is the first left. A partner that
// never said what it read keeps them all, and with no partner all 51 go.
TEST_F(SyncRoundTest, OwnFilesGoOnlyOnceEveryPartnerHasReadThem) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::optional<std::string>>> partners;
    std::uint64_t first_left;
  };
  const std::vector<Case> cases{
      {"partners at 30 and 45", {{"b2b2b2b2b2b2b2b2", "30"}, {"c3c3c3c3c3c3c3c3", "45"}}, 31},
      {"one partner without a read", {{"b2b2b2b2b2b2b2b2", "30"}, {"c3c3c3c3c3c3c3c3", {}}}, 1},
      {"no partner", {}, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's snapshot as well as its files; otherwise the check for
    // snap-000051.qvh could be met by an old one.
    fs::remove_all(own_dir(home.a));
    auto keys = home.a.keys;
    keys.partners.clear();
    ASSERT_TRUE(a().db().execute("DELETE FROM setting WHERE key LIKE 'sync.read_by.%'"));
    for (const auto& [partner, read] : c.partners) {
      // Every partner gets b's public key; the cases differ in the partners' ids and in what they
      // have read.
      keys.partners[partner] = home.b.keys.signer.public_key();
      if (read) test_support::put_setting(a(), "sync.read_by." + partner, *read);
    }
    test_support::put_setting(a(), "sync.seq", "51");
    for (std::uint64_t n = 1; n <= 51; ++n) write_dummy(home.a, n);
    ASSERT_TRUE(a().prune_own_batches(keys.folder, keys, kOwnBatchLimit).has_value());
    EXPECT_TRUE(fs::exists(own_dir(home.a) / "snap-000051.qvh"));
    const auto left = numbers(home.a);
    // No file left is shown as 52, one past the last number, so the case without partners fits the
    // same comparison.
    EXPECT_EQ(left.empty() ? 52 : left.front(), c.first_left);
  }
  // At the limit nothing is written or removed.
  fs::remove_all(own_dir(home.a));
  test_support::put_setting(a(), "sync.seq", "50");
  for (std::uint64_t n = 1; n <= 50; ++n) write_dummy(home.a, n);
  ASSERT_TRUE(a().prune_own_batches(home.a.keys.folder, home.a.keys, kOwnBatchLimit).has_value());
  EXPECT_EQ(numbers(home.a).size(), 50u);
  EXPECT_FALSE(fs::exists(own_dir(home.a) / "snap-000050.qvh"));
}

// Files a partner reads as they come (it said how far it has read, or its own files are read
// here), more than the limit past the slowest one's read: no snapshot is written beside them
// and none goes; once read, the next pass writes the snapshot and prunes them.
TEST_F(SyncRoundTest, NoSnapshotBesideMoreFilesThanTheLimitAPartnerIsStillToRead) {
  // b has read all 60 files, so the other partner decides. With a read of 5 it still has 55 to go,
  // more than the limit, and everything stays. With a read of 20 it has 40 to go, so the snapshot
  // is written and files 1 to 20 are removed.
  const std::string other = "c3c3c3c3c3c3c3c3";
  struct Case {
    std::string what;
    std::optional<std::string> read;  // the other partner's
    std::int64_t cursor;              // how far its files were read here
  };
  const std::vector<Case> cases{{"it said it read 5", "5", 0}, {"its files read here", {}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(own_dir(home.a));
    auto keys = home.a.keys;
    keys.partners[other] = home.b.keys.signer.public_key();
    // The partner's folder has to exist: one whose files were read here and whose folder is gone
    // counts as having left, and would hold nothing back.
    fs::create_directories(keys.folder / "devices" / other);
    ASSERT_TRUE(a().db().execute("DELETE FROM setting WHERE key LIKE 'sync.read_by.%'"));
    ASSERT_TRUE(a().db().execute("DELETE FROM sync_cursor WHERE device = ?1", {other}));
    test_support::put_setting(a(), "sync.read_by." + home.b.id, "60");
    if (c.read) test_support::put_setting(a(), "sync.read_by." + other, *c.read);
    // A cursor of 0 stands for no row at all. In the second case the partner never said what it
    // read, and its own files read here are the one sign that it takes part.
    if (c.cursor > 0) {
      ASSERT_TRUE(fin_db::sync_apply::advance_cursor(a().db(), other, c.cursor).has_value());
    }
    test_support::put_setting(a(), "sync.seq", "60");
    for (std::uint64_t n = 1; n <= 60; ++n) write_dummy(home.a, n);
    ASSERT_TRUE(a().prune_own_batches(keys.folder, keys, kOwnBatchLimit).has_value());
    EXPECT_FALSE(fs::exists(own_dir(home.a) / "snap-000060.qvh"));
    EXPECT_EQ(numbers(home.a).size(), 60u);

    // Read up to 20: fewer than the limit are left past it.
    test_support::put_setting(a(), "sync.read_by." + other, "20");
    ASSERT_TRUE(a().prune_own_batches(keys.folder, keys, kOwnBatchLimit).has_value());
    EXPECT_TRUE(fs::exists(own_dir(home.a) / "snap-000060.qvh"));
    // The smaller of the two reads, 60 and 20, decides, so 21 is the oldest file left.
    EXPECT_EQ(numbers(home.a).front(), 21u);
  }
}

TEST_F(SyncRoundTest, AChangeAColumnRefusesIsLeftOutAloneAndTheRestOfTheFileLands) {
  // A validly sealed file whose account kind, line side and side_by the store's checks refuse:
  // each of those is left out with its own problem line, and the rest lands.
  const auto stamp = [&](std::uint64_t ms, std::uint32_t n) { return Hlc{ms, n, home.a.id}; };
  // Eight changes making one account and one line. The stamps rise through the list, and no field
  // is set twice, so whether a change lands depends on its value alone.
  auto batch = fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, 1,
      {Op::set("account", "a:9", "name", fin_json::Value("Odd"), stamp(10, 0)),
       Op::set("account", "a:9", "kind", fin_json::Value("bogus"), stamp(10, 1)),
       Op::set("txn", "t:9", "account", fin_json::Value("a:9"), stamp(11, 0)),
       Op::set("txn", "t:9", "day", fin_json::Value("2026-03-02"), stamp(11, 1)),
       Op::set("txn", "t:9", "cents", fin_json::Value(std::int64_t{-500}), stamp(11, 2)),
       Op::set("txn", "t:9", "memo", fin_json::Value("kept"), stamp(11, 3)),
       Op::set("txn", "t:9", "side", fin_json::Value("weekly"), stamp(11, 4)),
       Op::set("txn", "t:9", "side_by", fin_json::Value("manual"), stamp(11, 5))});
  // Written straight into b's copy under a's id, sealed and signed with a's own keys, so b accepts
  // the file and the refusals come from the single changes.
  ASSERT_TRUE(fin_sync::folder::write_batch_file(
      home.b.keys.folder, home.a.id, 1,
      fin_sync::seal::seal_batch(batch, home.a.keys.household_key, home.a.keys.signer)));
  // An empty folder of a device that is not among the partners gets its own problem line, after
  // those of the merged file.
  fs::create_directories(home.b.keys.folder / "devices" / "c3c3c3c3c3c3c3c3");
  const auto report = pass(home.b);
  const std::string file = "A change in a partner file (a1a1a1a1a1a1a1a1/1) was not applied: ";
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{
                file + "an account's kind \"bogus\".", file + "a line's side \"weekly\".",
                file + "a line's side_by \"manual\".",
                "Files from an unknown device (c3c3c3c3c3c3c3c3) were left alone."}));
  EXPECT_EQ(report.files_read, 1u);
  // Name, account, day, cents and memo are applied. The three refused values count as ignored, and
  // the cursor still moves past the file, so it isn't read again at every pass.
  EXPECT_EQ(report.merge.applied, 5u);
  EXPECT_EQ(report.merge.ignored, 3u);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 1);
  // The account exists although its kind was refused: it has the kind "other". The line's side and
  // side_by are left null, shown here as "-".
  EXPECT_EQ(b().db()
                .query_row("SELECT a.name || ' ' || a.kind || ' ' || t.memo || ' ' || "
                           "coalesce(t.side, '-') || ' ' || coalesce(t.side_by, '-') FROM txn t "
                           "JOIN account a ON a.id = t.account_id WHERE t.gid = 't:9'",
                           {}, [](const fin_db::Row& r) { return r.text(0); })
                .value_or("(no line)"),
            "Odd other kept - -");
}

// A partner's clock may run ahead, here by two days. An edit made on top of its value must still
// get a later stamp, or it would lose to the very value it replaced when the computers next
// compare.
TEST_F(SyncRoundTest, ALocalEditLandsAboveAStampFromFarAhead) {
  ASSERT_TRUE(b().set_sync_recording(true).has_value());
  const Hlc ahead{kNow + 2 * 86'400'000ull, 0, home.a.id};
  ASSERT_TRUE(b().apply_partner_batch(
      {Op::set("account", "a:7", "name", fin_json::Value("Joint"), ahead),
       Op::set("account", "a:7", "kind", fin_json::Value("savings"), ahead)},
      kNow));
  const auto row = fin_db::row_of_gid(b().db(), "account", "a:7").value();
  ASSERT_TRUE(row.has_value());
  // Recording is on, so a plain UPDATE is queued like any edit made through the app.
  ASSERT_TRUE(b().db().execute("UPDATE account SET name = 'Ours' WHERE id = ?1", {*row}));
  // Collecting directly, rather than running a pass, gives the test the stamped changes to look
  // at. The time handed in is far below the partner's stamp, so the clock alone could not put the
  // edit above it.
  const auto ops = b().collect_outgoing_ops(kNow + 1000);
  ASSERT_TRUE(ops.has_value()) << ops.error();
  const auto name =
      std::find_if(ops->begin(), ops->end(), [](const Op& op) { return op.field == "name"; });
  // Has to hold before the iterator is used below.
  ASSERT_NE(name, ops->end());
  EXPECT_GT(name->at, ahead);
  EXPECT_EQ(name->at.dev, home.b.id);
  // The base names the stamp of the value the edit was made on, which shows that the partner's
  // value had been seen and this is no clash.
  EXPECT_EQ(name->base, ahead);
}

// a deletes a line into its trash while b edits it later: the edit brings the line back on a
// from what was last exchanged. Once back, a's next edit sends only what it changed, so b's
// edit of another field stands.
TEST_F(SyncRoundTest, ALaterEditBringsBackADeletedLineAndLaterSendsOnlyChanges) {
  test_support::add_line(a(), test_support::add_account(a(), "Checking"), "2026-03-02", -1250,
                         "SAFEWAY");
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  // Copies both computers' own folders into each other's copies, repeats included. Both folders
  // must exist by the first call, since iterating over a missing one throws.
  const auto exchange = [&] {
    for (const auto* d : {&home.a, &home.b}) {
      const auto* to = d == &home.a ? &home.b : &home.a;
      for (const auto& entry : fs::directory_iterator(own_dir(*d))) {
        deliver(*d, *to, {entry.path().filename().string()});
      }
    }
  };
  pass(home.a);
  exchange();
  pass(home.b);
  const auto line_of = [&](App& app) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = 'SAFEWAY'", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  ASSERT_NE(line_of(b()), 0);
  // Neither has seen the other's change when it makes its own. The passes at +1000 and +2000 stamp
  // them, so b's note is later than a's deletion and wins.
  ASSERT_TRUE(a().delete_transactions({line_of(a())}).has_value());
  ASSERT_TRUE(b().set_note_tags(line_of(b()), "ours", "").has_value());
  pass(home.a, kNow + 1000);
  pass(home.b, kNow + 2000);
  exchange();
  const auto back = pass(home.a, kNow + 3000);
  // The line is made again from what a kept of it, so nothing is left waiting for missing fields.
  EXPECT_EQ(back.merge.waiting, 0u);
  pass(home.b, kNow + 3000);
  // There is no WHERE, so the comparison also fails if the line came back twice.
  const std::string_view row_sql =
      "SELECT payee || ' ' || cents || ' ' || note || ' ' || hidden FROM txn";
  const auto row = [&](App& app) {
    return app.db()
        .query_list(std::string(row_sql), {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or(std::vector<std::string>{"(unreadable)"});
  };
  EXPECT_EQ(row(a()), std::vector<std::string>{"SAFEWAY -1250 ours 0"});
  EXPECT_EQ(row(b()), row(a()));
  // The line is back in the books, so it must have left the trash; otherwise it would be held in
  // both places.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn_trash"), 0);

  // b hides the line first; a, not having seen that, edits the note later.
  ASSERT_TRUE(b().set_hidden(line_of(b()), true).has_value());
  pass(home.b, kNow + 4000);
  ASSERT_TRUE(a().set_note_tags(line_of(a()), "theirs", "").has_value());
  pass(home.a, kNow + 5000);
  exchange();
  pass(home.a, kNow + 6000);
  pass(home.b, kNow + 6000);
  // Both edits stand. Had a sent the whole line again, its hidden value of 0, stamped at +5000,
  // would have beaten b's 1 from +4000.
  EXPECT_EQ(row(a()), std::vector<std::string>{"SAFEWAY -1250 theirs 1"});
  EXPECT_EQ(row(b()), row(a()));
}

// A partner's line kept here that can't be made yet (its account isn't here) is tried again at
// every pass, not only when a file of the partner's comes: a pass that reads no file makes it
// once its account is here. The account is given the id by hand, standing in for whatever
// brings it.
TEST_F(SyncRoundTest, ARowWaitingToBeMadeIsTriedAgainAtEveryPass) {
  exchange_first_books();
  // Stamps under b's id, so that a takes the changes as its partner's and not as its own.
  const auto at = [&](std::uint32_t n) { return Hlc{kNow + 10, n, home.b.id}; };
  const auto waited = a().apply_partner_batch(
      {Op::set("txn", "t:late", "account", fin_json::Value(std::string("a:late")), at(0)),
       Op::set("txn", "t:late", "day", fin_json::Value(std::string("2026-03-02")), at(1)),
       Op::set("txn", "t:late", "cents", fin_json::Value(std::int64_t{-350}), at(2)),
       Op::set("txn", "t:late", "payee", fin_json::Value(std::string("KIOSK")), at(3))},
      kNow + 10);
  ASSERT_TRUE(waited.has_value()) << waited.error();
  // Counts rows, not changes: four changes wait here, for one line.
  EXPECT_EQ(waited->waiting, 1u);
  // Nothing was delivered, yet the row is still reported, since the pass tried it again and its
  // account is still missing.
  EXPECT_EQ(pass(home.a, kNow + 2000).merge.waiting, 1u);
  EXPECT_EQ(line_paid_to(a(), "KIOSK"), 0);

  ASSERT_TRUE(a().add_manual_account("Cash", "checking", 0).has_value());
  ASSERT_TRUE(a().db().execute("UPDATE account SET gid = 'a:late' WHERE name = 'Cash'"));
  const auto made = pass(home.a, kNow + 3000);
  // The line was made without any file being read, so the retry does not hang on a delivery.
  EXPECT_EQ(made.files_read, 0u);
  EXPECT_EQ(made.problems, std::vector<std::string>{});
  EXPECT_NE(line_paid_to(a(), "KIOSK"), 0);
  // What was kept for the waiting row goes once the row exists, so it is not made a second time.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_rowless"), 0);
}

// Pins the key names and their order. Counts that are zero are written too, so a reader can expect
// every key to be there.
TEST_F(SyncRoundTest, ReportsAreWrittenWithTheirOwnKeys) {
  SyncRunReport report;
  report.sent = 2;
  report.files_read = 1;
  report.merge.applied = 3;
  report.merge.settings_changed = {"goals"};
  report.problems = {"x"};
  EXPECT_EQ(fin_json::json_to_text(report),
            R"({"sent":2,"files_read":1,"merge":{"applied":3,"ignored":0,"conflicts":0,)"
            R"("too_new":0,"waiting":0,"settings_changed":["goals"]},"problems":["x"]})");
}

// A new database has no id until it is first asked for one. The id is 16 lowercase hex digits, the
// form used in folder names and stamps, and it must not change, because partners keep cursors and
// reads under it.
TEST_F(SyncRoundTest, TheDeviceIdIsMadeOnceAndKept) {
  App fresh = test_support::app_over(test_support::prepared_db());
  const auto first = fresh.device_id().value();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fresh.device_id().value(), first);
}

// --- A partner that left, lost and odd files ---------------------------------------------------

constexpr std::uint64_t kDay = 86'400'000;

// Pruning looks at b's read of 45 alone, so 46 is the first file left. If the other computer still
// counted, its read of 20 would keep files from 21 on for good.
TEST_F(SyncRoundTest, AComputerThatLeftHoldsBackNoPruning) {
  // b has read up to 45; another computer read up to 20 and then left with its folder.
  const std::string left = "c3c3c3c3c3c3c3c3";
  auto keys = home.a.keys;
  keys.partners[left] = home.b.keys.signer.public_key();
  // b gets a folder and the other computer does not. That one's files were read here up to 3, so
  // its missing folder means it left, not that it is still to come.
  fs::create_directories(keys.folder / "devices" / home.b.id);
  test_support::put_setting(a(), "sync.read_by." + home.b.id, "45");
  test_support::put_setting(a(), "sync.read_by." + left, "20");
  ASSERT_TRUE(fin_db::sync_apply::advance_cursor(a().db(), left, 3).has_value());
  test_support::put_setting(a(), "sync.seq", "51");
  for (std::uint64_t n = 1; n <= 51; ++n) write_dummy(home.a, n);
  ASSERT_TRUE(a().prune_own_batches(keys.folder, keys, kOwnBatchLimit).has_value());
  EXPECT_EQ(numbers(home.a).front(), 46u);
}

// Each odd entry takes the place of file 2 in b's copy, between two good files. The pass must name
// it, leave the cursor at 1 and neither hang nor fail.
TEST_F(SyncRoundTest, OddEntriesInThePartnersFolderAreProblemLinesAndThePassGoesOn) {
  three_files_on_a_the_second_held_back();
  const auto at = home.b.keys.folder / "devices" / home.a.id;
  const auto file = [&](std::string_view what) {
    return fmt::format("A partner file ({}/{}) was not merged: {}.", home.a.id, 2, what);
  };
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string problem;
  };
  // Opening a pipe for reading would block until something writes to it, and /dev/zero has no end,
  // so what an entry is has to be checked before its contents are read.
  const std::vector<Case> cases{
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       file("not a regular file")},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       file("not a regular file")},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, file("not a regular file")},
      {"a sparse file above the cap",
       [](const fs::path& p) {
         // The temporary stream creates an empty file and closes it at once, as resize_file needs
         // one that exists. The added length is a hole that takes almost no disk space.
         std::ofstream{p};
         fs::resize_file(p, fin_sync::folder::kMaxFileBytes + 1);
       },
       file("too large for a household file")},
      // Refused from its first bytes, not read whole first.
      {"a sparse file of 1.5 GB",
       [](const fs::path& p) {
         std::ofstream{p};
         // 3 << 29 is 1.5 GiB. The size is allowed here, as the problem line shows: it complains
         // of the contents, which read as zeros, and not of the length.
         fs::resize_file(p, std::uint64_t{3} << 29);
       },
       file("not a Vantry change file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's entry whatever its kind. For the link this removes the link
    // itself and not what it points to.
    fs::remove_all(at / "000002.qvh");
    c.make(at / "000002.qvh");
    const auto report = pass(home.b);
    // One line for the odd file and none about file 3 waiting behind it.
    EXPECT_EQ(report.problems, std::vector<std::string>{c.problem});
    EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 1);
  }
  // A folder named like a snapshot is named too, and the files still come in.
  fs::remove_all(at / "000002.qvh");
  deliver(home.a, home.b, {"000002.qvh"});
  // Its number is higher than that of any real file, so it would come first as the newest snapshot
  // if its kind were not checked.
  fs::create_directory(at / "snap-999999.qvh");
  const auto report = pass(home.b);
  // Files 2 and 3; file 1 was merged in the first case above.
  EXPECT_EQ(report.files_read, 2u);
  EXPECT_EQ(
      report.problems,
      std::vector<std::string>{fmt::format(
          "A partner file ({}/snap-999999.qvh) was not merged: not a regular file.", home.a.id)});
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name IN ('One','Two','Three')"), 3);
}

// File 2 of a's is deleted from the cloud folder, so from both copies: b waits a day for it and
// then merges the files after it; a names it too and writes a snapshot in its place.
TEST_F(SyncRoundTest, AFileLostFromTheFolderHoldsBackLaterOnesForADayAtMost) {
  // The wait starts with the pass that first finds the gap, at kNow. One millisecond short of a
  // day b still waits, and at exactly a day it moves on to file 3.
  three_files_on_a_the_second_held_back();
  fs::remove(own_dir(home.a) / "000002.qvh");
  const std::vector<std::string> waiting{
      "A partner file (a1a1a1a1a1a1a1a1/2) hasn't arrived yet; later files wait."};
  EXPECT_EQ(pass(home.b, kNow).problems, waiting);
  EXPECT_EQ(pass(home.b, kNow + kDay - 1).problems, waiting);
  const auto later = pass(home.b, kNow + kDay);
  EXPECT_EQ(later.problems, std::vector<std::string>{
                                "A partner file (a1a1a1a1a1a1a1a1/2) was passed over after a day "
                                "of waiting; the files after it were merged without it."});
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name IN ('One','Three')"), 2);
  // What file 2 held is missing from b's books until the snapshot brings it.
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'Two'"), 0);

  // a finds the gap by looking at its own folder. It can't write file 2 again, so a snapshot of
  // its whole books takes its place.
  const auto own = pass(home.a, kNow + kDay);
  EXPECT_EQ(own.problems, std::vector<std::string>{
                              "This computer's change file (a1a1a1a1a1a1a1a1/2) went missing "
                              "from the household folder; a snapshot was written in its place."});
  deliver_all(home.a, home.b);
  const auto healed = pass(home.b, kNow + kDay);
  // The snapshot covers the number that was passed over, so b has nothing left to report, and the
  // two passes at the end show that neither computer repeats its message.
  EXPECT_TRUE(healed.problems.empty());
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'Two'"), 1);
  EXPECT_TRUE(pass(home.a, kNow + kDay).problems.empty());
  EXPECT_TRUE(pass(home.b, kNow + kDay).problems.empty());
}

// File 2 reaches b only after b passed it over: it is merged then, and until then b reports
// having read only file 1, so that a keeps it.
TEST_F(SyncRoundTest, AFilePassedOverIsMergedWhenItArrivesLate) {
  // b keeps two positions for a. The device cursor says how far it has gone through the files, and
  // the read cursor says how far it has read without a gap, which is what it tells a.
  three_files_on_a_the_second_held_back();
  pass(home.b, kNow);
  pass(home.b, kNow + kDay);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 3);
  // Had b claimed 3 here, a could prune file 2 before it ever arrived.
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 1u);
  // a's own copy is whole: a says nothing.
  EXPECT_TRUE(pass(home.a, kNow + kDay).problems.empty());

  deliver(home.a, home.b, {"000002.qvh"});
  const auto late = pass(home.b, kNow + kDay + 1);
  // Just the late file is read; file 3 was merged when the gap was passed over.
  EXPECT_EQ(late.files_read, 1u);
  EXPECT_TRUE(late.problems.empty());
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name IN ('One','Two','Three')"), 3);
  // With the gap filled, the read cursor jumps over file 3 as well.
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 3u);
}

// A snapshot carries no bases: a value of b's that a had read before replacing it is no clash;
// one a had not read is.
TEST_F(SyncRoundTest, CatchingUpFromASnapshotReportsOnlyRealClashes) {
  test_support::add_line(a(), test_support::add_account(a(), "Checking"), "2026-03-02", -1250,
                         "SAFEWAY");
  exchange_first_books();
  const auto line = [&](App& app) { return line_paid_to(app, "SAFEWAY"); };
  const auto note = [](App& app) {
    return app.db()
        .query_row("SELECT note FROM txn WHERE payee = 'SAFEWAY'", {},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  };
  // First half: b's note reaches a before a changes it, so the replacement was made knowingly.
  ASSERT_TRUE(b().set_note_tags(line(b()), "b's", "").has_value());
  pass(home.b, kNow + 2000);
  deliver_all(home.b, home.a);
  pass(home.a, kNow + 3000);
  ASSERT_EQ(note(a()), "b's");
  // a edits it with b's note in view; b catches up from a's snapshot, the file gone.
  ASSERT_TRUE(a().set_note_tags(line(a()), "a's, seen b's", "").has_value());
  pass(home.a, kNow + 4000);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 2).has_value());
  // Only the snapshot is delivered, so b has no change file that could tell it what a's edit was
  // based on.
  deliver(home.a, home.b, {"snap-000002.qvh"});
  pass(home.b, kNow + 5000);
  EXPECT_EQ(note(b()), "a's, seen b's");
  EXPECT_TRUE(b().household_conflicts().value().empty());

  // Now both edit it, neither having seen the other's.
  ASSERT_TRUE(b().set_note_tags(line(b()), "b's again", "").has_value());
  pass(home.b, kNow + 6000);
  ASSERT_TRUE(a().set_note_tags(line(a()), "a's again", "").has_value());
  pass(home.a, kNow + 7000);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 3).has_value());
  deliver(home.a, home.b, {"snap-000003.qvh"});
  pass(home.b, kNow + 8000);
  EXPECT_EQ(note(b()), "a's again");
  const auto conflicts = b().household_conflicts().value();
  // One conflict, recorded on b, where the value was lost. a's note from +7000 is later than b's
  // from +6000 and is the one kept.
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].kept, fin_json::Value("a's again"));
  EXPECT_EQ(conflicts[0].lost, fin_json::Value("b's again"));
}

// a makes a line private while b, not yet knowing, files it elsewhere: a's line keeps its own
// category, and a's conflict list says so.
TEST_F(SyncRoundTest, APartnersEditOfALineJustMadePrivateIsListedAsWhatHappened) {
  test_support::add_line(a(), test_support::add_account(a(), "Checking"), "2026-03-02", -1250,
                         "SAFEWAY", "Groceries");
  // The category must exist in b's books before a line can be filed under it.
  test_support::add_category(b(), "Dining");
  exchange_first_books();
  const auto line = [&](App& app) { return line_paid_to(app, "SAFEWAY"); };
  ASSERT_TRUE(a().set_txn_private(line(a()), true).has_value());
  // a's pass comes before b's edit, but its file is not delivered, so b still sees a shared line.
  pass(home.a, kNow + 2000);
  ASSERT_TRUE(b().set_category(line(b()), "Dining", false).has_value());
  pass(home.b, kNow + 3000);
  deliver_all(home.b, home.a);
  pass(home.a, kNow + 4000);
  // b's edit at +3000 is later than a's at +2000 and would win by its stamp. The line is private
  // by now, so it keeps its category regardless.
  EXPECT_EQ(count(a(),
                  "SELECT count(*) FROM txn t JOIN category c ON c.id = t.category_id "
                  "WHERE c.name = 'Groceries'"),
            1);
  const auto conflicts = a().household_conflicts().value();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].field, "category");
  EXPECT_EQ(conflicts[0].kept, fin_json::Value("Groceries"));
  EXPECT_EQ(conflicts[0].lost, fin_json::Value("Dining"));
}

TEST_F(SyncRoundTest, AClosedAccountAndItsLinesTravelLikeTheOthers) {
  const auto card = test_support::add_account(a(), "Old card", "credit");
  test_support::add_line(a(), card, "2026-03-02", -1250, "SAFEWAY");
  exchange_first_books();
  // Closed after the first exchange, so both the closing and the later note on one of its lines
  // have to travel as changes of their own.
  ASSERT_TRUE(a().db().execute("UPDATE account SET closed = 1 WHERE id = ?1", {card}));
  ASSERT_TRUE(a().set_note_tags(line_paid_to(a(), "SAFEWAY"), "paid off", "").has_value());
  pass(home.a, kNow + 2000);
  deliver_all(home.a, home.b);
  pass(home.b, kNow + 3000);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'Old card' AND closed = 1"), 1);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE note = 'paid off'"), 1);
}

// a's books of `count` lines, recorded and sent once, so that their fields are kept (about 2 kB
// of a snapshot a line).
void books_on_a(App& a, const SimDevice& device, int count) {
  // Recording has to be on before the import, since the lines are meant to be queued like any
  // other change.
  ASSERT_TRUE(a.begin_household_sync().has_value());
  const auto account = test_support::add_account(a, "Checking");
  std::vector<fin_db::ledger::NewTxn> lines;
  for (int i = 0; i < count; ++i) {
    fin_db::ledger::NewTxn line;
    line.account_id = account;
    line.day = fin_core::Day{std::chrono::year{2026}, std::chrono::month{1u + i % 12u},
                             std::chrono::day{1u + i % 28u}};
    line.cents = -100 - i;
    line.payee = fmt::format("PAYEE {}", i % 97);
    lines.push_back(std::move(line));
  }
  ASSERT_TRUE(fin_db::ledger::import_txns(a.db(), lines).has_value());
  ASSERT_TRUE(a.sync_round(device.keys, kNow).has_value());
}

// At namespace scope because the read observer is a plain function pointer and can't carry state.
// A test sets it to 0 before its pass.
std::size_t largest_part = 0;
void note_part(const fs::path&, std::uint64_t, std::size_t bytes) {
  largest_part = std::max(largest_part, bytes);
}

// However large a partner's snapshot, the pass reads it in parts of a megabyte at most.
TEST_F(SyncRoundTest, APartnersSnapshotIsReadInParts) {
  // A thousand lines make a snapshot of more than 2 MiB, which the size check confirms. Reading it
  // whole would therefore show up as a part above the limit of 1 MiB.
  books_on_a(a(), home.a, 1000);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 1).has_value());
  deliver(home.a, home.b, {"snap-000001.qvh"});
  ASSERT_GT(fs::file_size(home.b.keys.folder / "devices" / home.a.id / "snap-000001.qvh"),
            std::uintmax_t{2} << 20);
  largest_part = 0;
  // Put back right after the pass and before any check, for the observer would otherwise watch the
  // reads of later tests.
  const auto previous = fin_sync::folder::testing::set_read_observer(&note_part);
  const auto report = pass(home.b, kNow + 1000);
  fin_sync::folder::testing::set_read_observer(previous);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 1000);
  EXPECT_LE(largest_part, std::size_t{1} << 20);
}

// A snapshot that fails part way through, its earlier chunks already decided and its rows
// written, leaves nothing of it; the same books in a good snapshot then come in whole.
TEST_F(SyncRoundTest, ASnapshotThatFailsPartWayLeavesNothing) {
  books_on_a(a(), home.a, 300);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 2).has_value());
  // The forged snapshot starts from a good one: opened, changed in one place, then sealed and
  // signed again with a's keys. It passes the signature and the tag, and fails only once its
  // changes are being read.
  const auto good = fin_sync::folder::read_snapshot_file(home.a.keys.folder, home.a.id, 2).value();
  const auto household = fin_sync::seal::snapshot_household(home.a.keys.household);
  auto batch = fin_sync::seal::open_batch(good, household, home.a.id, 2, home.a.keys.household_key,
                                          home.a.keys.signer.public_key());
  ASSERT_TRUE(batch.has_value());
  // Near the end of the changes, one that doesn't read, sealed and signed as a's own.
  std::string text = fin_json::json_to_text(*batch);
  // The last change in the text. The broken one goes in just before it, so that nearly all of the
  // good changes are handled first.
  const auto last = text.rfind(R"(,{"schema":1,"table":)");
  ASSERT_NE(last, std::string::npos);
  text.insert(last, R"(,{"schema":1,"gid":"x"})");
  // The sealing is bound to the label, the household, the device and the number, joined in this
  // order. Another number or order would fail the tag check before any change was applied.
  const auto associated =
      fmt::format("{}|{}|{}|2", fin_sync::pair::kSyncLabel, household, home.a.id);
  auto forged = fin_sync::pair::seal(
      fin_sync::folder::kChangeFileMagic, home.a.keys.household_key,
      std::span(reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The signature covers the sealed bytes and follows them, so it has to be made after sealing and
  // before anything is appended.
  const auto signature = home.a.keys.signer.sign(forged);
  forged.insert(forged.end(), signature.begin(), signature.end());
  const auto target = home.b.keys.folder / "devices" / home.a.id;
  fs::create_directories(target);
  {
    std::ofstream out(target / "snap-000002.qvh", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(forged.data()),
              static_cast<std::streamsize>(forged.size()));
  }

  // Small chunks split even 300 lines into several, so some are already written when the broken
  // change is met. With one large chunk there would be nothing to roll back.
  testing::set_snapshot_chunks(200, 50);
  const auto refused = pass(home.b, kNow + 1000);
  testing::set_snapshot_chunks(0, 0);
  EXPECT_EQ(refused.files_read, 0u);
  EXPECT_NE(std::find(refused.problems.begin(), refused.problems.end(),
                      fmt::format("A partner snapshot ({}) was not merged: contents don't match "
                                  "the file's name.",
                                  home.a.id)),
            refused.problems.end());
  // Lines, their kept fields and their history must all be gone. Fields left behind would make the
  // good snapshot's equal stamps look already taken.
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM sync_field WHERE gid LIKE 't:%'"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn_history"), 0);
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 0u);

  // Overwrites the forged file under the same name and number. b tries that number again because
  // its read cursor stayed at 0.
  deliver(home.a, home.b, {"snap-000002.qvh"});
  testing::set_snapshot_chunks(200, 50);
  const auto report = pass(home.b, kNow + 2000);
  testing::set_snapshot_chunks(0, 0);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 300);
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 2u);
}

// The snapshot grows once its reader has read this much of it: into the read that applies it,
// after its signature and its tag were checked whole.
struct Growing {
  // The one file to watch, the count of bytes after which it grows, and the bytes read so far. An
  // `after` of 0 means it has grown already, or that nothing is to happen.
  fs::path file;
  std::uint64_t after = 0;
  std::uint64_t read = 0;
};
// Shared with the observer below, which as a plain function can't be handed it.
Growing growing;
// Adds up the parts read of the watched file and appends to it once the sum passes the mark.
// Clearing the mark first makes it happen a single time, and lets the test see that it did.
void grow_while_applied(const fs::path& file, std::uint64_t, std::size_t bytes) {
  if (file != growing.file || growing.after == 0) return;
  growing.read += bytes;
  if (growing.read > growing.after) {
    growing.after = 0;
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
  }
}

// A snapshot that changes in the folder while its changes are being applied, its signature and
// tag having held, leaves nothing of it: the chunks decided before are rolled back with it.
TEST_F(SyncRoundTest, ASnapshotThatChangesWhileItIsAppliedLeavesNothing) {
  books_on_a(a(), home.a, 1000);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 1).has_value());
  deliver(home.a, home.b, {"snap-000001.qvh"});
  const auto delivered = home.b.keys.folder / "devices" / home.a.id / "snap-000001.qvh";
  const auto size = fs::file_size(delivered);
  // The size matters for the timing. The mark lies 1.5 MiB into the third read: with parts of 1
  // MiB, the first part stays below it and the second passes it, while the file still has more to
  // read.
  ASSERT_GT(size, std::uintmax_t{2} << 20);
  // Two reads whole (the signature, then the tag and the read map) and two parts of the third.
  growing = Growing{delivered, 2 * size + (std::uint64_t{3} << 19), 0};
  const auto previous = fin_sync::folder::testing::set_read_observer(&grow_while_applied);
  testing::set_snapshot_chunks(200, 50);
  const auto refused = pass(home.b, kNow + 1000);
  testing::set_snapshot_chunks(0, 0);
  fin_sync::folder::testing::set_read_observer(previous);
  // Without this check the test could pass for the wrong reason, with the snapshot refused before
  // the growth ever happened.
  EXPECT_EQ(growing.after, 0u) << "the snapshot never grew";
  EXPECT_EQ(refused.files_read, 0u);
  EXPECT_NE(std::find(refused.problems.begin(), refused.problems.end(),
                      fmt::format("A partner snapshot ({}) was not merged: changed while it was "
                                  "read.",
                                  home.a.id)),
            refused.problems.end())
      << ::testing::PrintToString(refused.problems);
  // The chunks decided before the change was noticed had written lines, fields and history, and
  // none of it may remain.
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM sync_field WHERE gid LIKE 't:%'"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn_history"), 0);
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 0u);

  // Cut short, it no longer holds its signature; whole again, it comes in.
  const auto whole = own_dir(home.a) / "snap-000001.qvh";
  // Half of the size measured before the growth, so the end of the file, where the signature
  // stands, is gone.
  fs::resize_file(delivered, size / 2);
  const auto cut = pass(home.b, kNow + 2000);
  EXPECT_EQ(cut.files_read, 0u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 0);
  // Copied from a's own folder, which the growth did not touch. The number is the one refused
  // twice before, and it is accepted now because neither refusal moved b's cursor.
  fs::copy_file(whole, delivered, fs::copy_options::overwrite_existing);
  const auto report = pass(home.b, kNow + 3000);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 1000);
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 1u);
}

}  // namespace
}  // namespace fin_app
