// Traces of the seeded two-computer household that once did not settle, each kept here as the
// fixed script of its events: what the drive delivered when, what each computer did between its
// passes and what its clock read. The seeded generator changes as it learns new events, and a
// seed names a trace only for one version of it; a script keeps the trace whatever the generator
// draws.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup.h"
#include "fin_app/books/categorize.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"
#include "fin_db/sync_apply.h"
#include "fin_db/trash.h"
#include "fin_json/writer.h"
#include "fin_sync/folder.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
// b's clock runs this far ahead of a's.
constexpr std::uint64_t kAhead = 20 * 60'000;

class SyncTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-traces-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  std::vector<std::string> pass(SimDevice& d) {
    now += 60'000;
    auto report = d.app->sync_round(d.keys, &d == &home.b ? now + ahead : now);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report ? report->problems : std::vector<std::string>{};
  }

  // What the drive carries of one computer's own folder to the other's copy of it.
  void carry(const SimDevice& from, const SimDevice& to) {
    const auto own = from.keys.folder / "devices" / from.id;
    const auto there = to.keys.folder / "devices" / from.id;
    fs::create_directories(there);
    for (const auto& entry : fs::directory_iterator(own)) {
      fs::copy_file(entry.path(), there / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }

  // Passes, the drive delivering everything between them, until neither computer sends or
  // takes in anything more.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      testing::exchange_files(home);
      pass(home.a);
      testing::exchange_files(home);
      pass(home.b);
    }
  }

  std::int64_t line_at(App& app, const std::string& gid) {
    return fin_db::row_of_gid(app.db(), "txn", gid).value_or(std::nullopt).value_or(0);
  }

  // The line as a computer shows it: payee, note and its private mark.
  std::string shown(App& app, const std::string& gid) {
    return app.db()
        .query_row("SELECT payee || '|' || note || '|' || private FROM txn WHERE gid = ?1",
                   {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }

  // Every field's stamp and the value exchanged of it, and the delete stamp.
  std::string kept(App& app, const std::string& gid) {
    std::string out;
    const auto values = fin_db::sync_apply::field_values(app.db(), "txn", gid).value();
    const auto clocks = fin_db::sync_apply::field_clocks(app.db(), "txn", gid).value();
    for (const auto& [field, at] : clocks) {
      const auto value = values.find(field);
      out +=
          fmt::format("{} {} {}\n", field, at,
                      value == values.end() ? "-" : fin_json::json_value_to_string(value->second));
    }
    return out + fin_db::sync_apply::tomb_clock(app.db(), "txn", gid).value().value_or("no tomb");
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::uint64_t ahead = kAhead;
};

// a marks a line of its own private and clears the mark again; the file that clears it is lost
// from the folder before b read it, and the snapshot a writes in its place finds the account
// shared as its balance only, so it holds nothing of the line. a deletes the line and shares the
// account again. b, whose clock runs ahead, had written a note on the line before the mark
// reached it: that note is stamped after a's delete and brings the line back on both, in one of
// b's files, or in the snapshot b writes when that file is lost too. b held the line under the
// mark a cleared, and a had forgotten what it sent of the line when the account narrowed. The
// line comes back to a whole from its trash, and goes out again: both end with the same line,
// unmarked, a's payee and b's note. (The seeded trace 10677 of the sharing events.)
TEST_F(SyncTraceTest, AMarkClearedInALostFileAndALineDeletedComeBackTheSameOnBoth) {
  for (const bool notes_file_lost : {false, true}) {
    SCOPED_TRACE(notes_file_lost ? "b's snapshot" : "b's file");
    home = testing::make_household(scratch / (notes_file_lost ? "snapshot" : "file"));
    const auto checking = test_support::add_account(a(), "Checking");
    const auto line =
        test_support::add_line(a(), checking, "2026-02-06", -1075, "SHOP 3", "Groceries");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.a);
    carry(home.a, home.b);
    pass(home.b);
    const std::string gid = fin_db::gid_of_row(a().db(), "txn", line).value().value();
    ASSERT_EQ(shown(b(), gid), "SHOP 3||0");

    // a marks the line; b writes its note before the mark reaches it, and its files reach a
    // only at the end.
    ASSERT_TRUE(a().set_txn_private(line, true).has_value());
    pass(home.a);
    ASSERT_TRUE(b().set_note_tags(line_at(b(), gid), "b's note", "").has_value());
    pass(home.b);
    if (notes_file_lost) {
      const auto numbers = fin_sync::folder::batch_numbers(home.b.keys.folder, home.b.id).value();
      ASSERT_FALSE(numbers.empty());
      fs::remove(home.b.keys.folder / "devices" / home.b.id /
                 fin_sync::folder::batch_file_name(numbers.back()));
    }
    carry(home.a, home.b);
    const auto of_b = pass(home.b);
    if (notes_file_lost) {
      ASSERT_EQ(of_b.size(), 1u);
      EXPECT_NE(of_b[0].find("went missing from the household folder"), std::string::npos);
    }
    ASSERT_EQ(shown(b(), gid), "Private|b's note|1");

    // a clears the mark; that file is lost before b read it.
    ASSERT_TRUE(a().set_txn_private(line, false).has_value());
    pass(home.a);
    const auto numbers = fin_sync::folder::batch_numbers(home.a.keys.folder, home.a.id).value();
    ASSERT_FALSE(numbers.empty());
    fs::remove(home.a.keys.folder / "devices" / home.a.id /
               fin_sync::folder::batch_file_name(numbers.back()));
    // The account shared as its balance only; a's pass writes a snapshot in the lost file's
    // place.
    ASSERT_TRUE(a().set_account_visibility(checking, "balance").has_value());
    const auto problems = pass(home.a);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("went missing from the household folder"), std::string::npos);
    // a deletes the line and shares the account again.
    ASSERT_TRUE(a().delete_transactions({line}).has_value());
    pass(home.a);
    ASSERT_TRUE(a().set_account_visibility(checking, "shared").has_value());
    pass(home.a);

    settle();
    EXPECT_EQ(shown(a(), gid), "SHOP 3|b's note|0");
    EXPECT_EQ(shown(b(), gid), "SHOP 3|b's note|0");
    EXPECT_EQ(kept(a(), gid), kept(b(), gid));
  }
}

// a keeps its account private and deletes a line of it; b, before either reached it, marks
// its copy of the line private. b's mark is stamped after a's delete, but a keeps that account
// to itself: the mark is no change a takes, and it brings nothing back. a's line stays in its
// trash as a deleted it, its texts its own, and a shows no line paid to "Private" of its own.
// (The seeded trace 17590 of the sharing events, once a line deleted here came back from its
// trash for any later change of the partner's.)
TEST_F(SyncTraceTest, APartnersMarkOfALineDeletedInAnAccountKeptPrivateBringsNothingBack) {
  const auto card = test_support::add_account(a(), "Card", "credit");
  const auto line = test_support::add_line(a(), card, "2026-02-06", -1075, "SHOP 3", "Groceries");
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  pass(home.a);
  carry(home.a, home.b);
  pass(home.b);
  const std::string gid = fin_db::gid_of_row(a().db(), "txn", line).value().value();
  ASSERT_EQ(shown(b(), gid), "SHOP 3||0");

  ASSERT_TRUE(a().set_account_visibility(card, "private").has_value());
  pass(home.a);
  ASSERT_TRUE(a().delete_transactions({line}).has_value());
  pass(home.a);
  ASSERT_TRUE(b().set_txn_private(line_at(b(), gid), true).has_value());
  pass(home.b);

  settle();
  EXPECT_EQ(shown(a(), gid), "(none)");
  EXPECT_EQ(a().db()
                .query_row("SELECT count(*) FROM txn WHERE payee = 'Private'", {},
                           [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            0);
  const auto trash = a().recently_deleted();
  ASSERT_TRUE(trash.has_value());
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_EQ(trash->front().payee, "SHOP 3");
}

// a notes a line of its own that b sees whole, writes a backup, marks the line private and
// deletes it, then restores the backup it wrote before the mark. b, whose clock runs ahead, hides
// its copy, and that edit is stamped after a's delete. The line the backup names is the one in
// a's trash: it comes back from there, as itself and marked, not as a second line of the
// backup's unmarked texts beside it, and b never gets the note a wrote. (The seeded trace 32770
// of the sharing events.)
TEST_F(SyncTraceTest, ABackupWrittenBeforeAMarkRestoredAfterTheLineWasDeletedMakesNoSecondLine) {
  const auto checking = test_support::add_account(a(), "Checking");
  const auto line =
      test_support::add_line(a(), checking, "2026-02-04", -1025, "SHOP 1", "Groceries");
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  ASSERT_TRUE(a().set_note_tags(line, "late note", "late").has_value());
  pass(home.a);
  carry(home.a, home.b);
  pass(home.b);
  const std::string gid = fin_db::gid_of_row(a().db(), "txn", line).value().value();
  ASSERT_EQ(shown(b(), gid), "SHOP 1|late note|0");

  const auto backup = a().backup_json();
  ASSERT_TRUE(backup.has_value()) << backup.error();
  ASSERT_TRUE(a().set_txn_private(line, true).has_value());
  pass(home.a);
  carry(home.a, home.b);
  pass(home.b);
  ASSERT_EQ(shown(b(), gid), "Private||1");
  ASSERT_TRUE(b().set_hidden(line_at(b(), gid), true).has_value());
  pass(home.b);
  ASSERT_TRUE(a().delete_transactions({line}).has_value());
  pass(home.a);
  const auto restored = a().restore_backup(*backup);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->added, 1u);

  settle();
  const auto lines_of = [&](App& app) {
    return app.db()
        .query_row("SELECT count(*) FROM txn WHERE cents = -1025", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  };
  EXPECT_EQ(lines_of(a()), 1);
  EXPECT_EQ(lines_of(b()), 1);
  EXPECT_EQ(shown(a(), gid), "SHOP 1|late note|1");
  EXPECT_EQ(shown(b(), gid), "Private||1");
  EXPECT_EQ(b().db()
                .query_row("SELECT count(*) FROM txn WHERE note = 'late note' OR tags = 'late'", {},
                           [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            0);
}

// A mark of a's that b clears behind a's back, as an earlier version can: the clearing reaches a
// while a holds the line in its trash, deleted (b's clock kept time until then), and b's later
// edit brings the line back from there. The clearing is refused as it is for a line here: the line
// comes back with its mark and its texts, the mark goes back to b, and b ends with the masked copy
// again. (The seeded trace 35127 of the sharing events.)
TEST_F(SyncTraceTest, AMarkClearedBehindItsOwnersBackWhileTheLineLayInTheTrashStays) {
  const auto checking = test_support::add_account(a(), "Checking");
  const auto line =
      test_support::add_line(a(), checking, "2026-02-06", -1075, "SHOP 3", "Groceries");
  ASSERT_TRUE(a().set_note_tags(line, "a's note", "").has_value());
  ASSERT_TRUE(a().set_txn_private(line, true).has_value());
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  pass(home.a);
  carry(home.a, home.b);
  pass(home.b);
  const std::string gid = fin_db::gid_of_row(a().db(), "txn", line).value().value();
  ASSERT_EQ(shown(b(), gid), "Private||1");

  ahead = 0;
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {line_at(b(), gid)}));
  pass(home.b);
  ASSERT_TRUE(a().delete_transactions({line}).has_value());
  pass(home.a);
  carry(home.b, home.a);
  pass(home.a);
  ASSERT_EQ(shown(a(), gid), "(none)");
  // b's later edit, stamped after a's delete, brings the line back.
  ahead = kAhead;
  ASSERT_TRUE(b().set_hidden(line_at(b(), gid), true).has_value());
  pass(home.b);

  settle();
  EXPECT_EQ(shown(a(), gid), "SHOP 3|a's note|1");
  EXPECT_EQ(shown(b(), gid), "Private||1");
  EXPECT_EQ(kept(a(), gid), kept(b(), gid));
  const auto listed = a().household_conflicts();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(std::ranges::any_of(*listed, [](const auto& c) { return c.field == "private"; }));
}

// A mark of a's that b clears behind a's back (as an earlier version can) before filing its copy
// under a category: a refuses both and keeps its mark, and before its next pass clears the mark
// itself. That clearing is a's own and goes out as such, with the line's real texts, though what
// was exchanged of the mark reads cleared already (b's refused clearing): b takes them, and both
// end with a's line, unfiled. (The seeded trace 20075 of the sharing events.)
TEST_F(SyncTraceTest, TheOwnersClearingAfterARefusedOneReachesThePartner) {
  const auto checking = test_support::add_account(a(), "Checking");
  const auto line = test_support::add_line(a(), checking, "2026-02-10", -1500, "STATEMENT 2.0");
  ASSERT_TRUE(a().set_txn_private(line, true).has_value());
  ASSERT_TRUE(a().begin_household_sync().has_value());
  ASSERT_TRUE(b().begin_household_sync().has_value());
  pass(home.a);
  carry(home.a, home.b);
  pass(home.b);
  const std::string gid = fin_db::gid_of_row(a().db(), "txn", line).value().value();
  ASSERT_EQ(shown(b(), gid), "Private||1");

  const auto theirs = line_at(b(), gid);
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {theirs}));
  ASSERT_TRUE(b().set_category(theirs, "Groceries", false).has_value());
  pass(home.b);
  carry(home.b, home.a);
  pass(home.a);
  ASSERT_EQ(shown(a(), gid), "STATEMENT 2.0||1");
  // a clears its mark before the pass that would send it back.
  ASSERT_TRUE(a().set_txn_private(line, false).has_value());

  settle();
  const auto category = [&](App& app) {
    return app.db()
        .query_row(
            "SELECT coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "WHERE t.gid = ?1",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  };
  EXPECT_EQ(shown(a(), gid), "STATEMENT 2.0||0");
  EXPECT_EQ(shown(b(), gid), "STATEMENT 2.0||0");
  EXPECT_EQ(category(a()), "");
  EXPECT_EQ(category(b()), "");
  EXPECT_EQ(kept(a(), gid), kept(b(), gid));
  // The mark's state both hold is its owner's clearing, not b's refused one, which b would go on
  // taking for a clearing its partner never took (and keep the partner's texts off its own).
  const auto mark_stamp = sync::parse_hlc_text(
      fin_db::sync_apply::field_clock(b().db(), "txn", gid, "private").value());
  ASSERT_TRUE(mark_stamp.has_value());
  EXPECT_EQ(mark_stamp->dev, home.a.id);
}

}  // namespace
}  // namespace fin_app
