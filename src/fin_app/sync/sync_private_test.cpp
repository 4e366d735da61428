// A private line stays its owner's: what two paired computers do with a line one of them keeps
// private, whichever road the partner's changes take to it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/splits.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/filing/filing.h"
#include "fin_app/plan/goals.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_core/text.h"
#include "fin_db/documents.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/trash.h"
#include "fin_json/reader.h"
#include "fin_plan/tax/tax_records.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

class PrivateLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-private-line-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    checking = test_support::add_account(a(), "Checking");
    mine = test_support::add_line(a(), checking, "2026-03-02", -4200, "PHARMACY", "Health");
    ASSERT_TRUE(a().set_note_tags(mine, "for mum", "gift").has_value());
    ASSERT_TRUE(a().db().execute("UPDATE txn SET memo = 'card 1234' WHERE id = ?1", {mine}));
    ASSERT_TRUE(a().set_txn_private(mine, true).has_value());
    more_books();
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    ASSERT_EQ(texts(b(), gid_of(a(), mine)), "Private||||");
  }
  void TearDown() override { fs::remove_all(scratch); }
  // What a fixture adds to the books before the first pass.
  virtual void more_books() {}

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  SyncRunReport pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncRunReport{});
  }

  void exchange() { testing::exchange_files(home); }

  // b writes, a reads.
  void b_to_a() {
    pass(home.b);
    exchange();
    pass(home.a);
  }

  // a writes, b reads and writes, a reads.
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static std::string gid_of_table(App& app, std::string_view table, std::int64_t id) {
    return app.db()
        .query_row(fmt::format("SELECT gid FROM {} WHERE id = ?1", table), {id},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }
  static std::string gid_of(App& app, std::int64_t id) { return gid_of_table(app, "txn", id); }

  // The line's own texts: payee, memo, note, tags and category, "(gone)" without the line.
  static std::string texts(App& app, const std::string& gid) {
    return app.db()
        .query_row(
            "SELECT t.payee || '|' || t.memo || '|' || t.note || '|' || t.tags || '|' || "
            "coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "WHERE t.gid = ?1",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  }

  static std::optional<std::string> setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  static std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  // What b does when it leaves and comes back: its sync state starts again, and its first pass
  // sends every row it holds under fresh stamps, the masked copy of a's line among them.
  void b_sends_everything_again() {
    ASSERT_TRUE(fin_db::sync_apply::reset_sync(b().db()).has_value());
    test_support::put_setting(b(), "sync.device", home.b.id);
    ASSERT_TRUE(b().begin_household_sync().has_value());
    b_to_a();
  }

  static constexpr std::string_view kOwnTexts = "PHARMACY|card 1234|for mum|gift|Health";

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t mine = 0;
};

// However the partner's masked copy comes back to the computer that owns the line, the line
// keeps its own texts, and nothing is asked of anyone for it.
TEST_F(PrivateLineTest, TheMaskedCopyNeverReplacesTheOwnersTexts) {
  const std::string gid = gid_of(a(), mine);
  struct Road {
    std::string what;
    std::function<void()> run;
  };
  const std::vector<Road> roads{
      {"the partner's whole book sent again", [&] { b_sends_everything_again(); }},
      {"an edit of the partner's after its whole book",
       [&] {
         b_sends_everything_again();
         const auto theirs =
             b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                [](const fin_db::Row& r) { return r.int64(0); });
         ASSERT_TRUE(theirs.has_value());
         ASSERT_TRUE(b().set_hidden(*theirs, true).has_value());
         b_to_a();
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    road.run();
    EXPECT_EQ(texts(a(), gid), kOwnTexts);
    EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict WHERE settled = 0"), 0);
    // The partner still sees only that it happened.
    EXPECT_EQ(texts(b(), gid), "Private||||");
  }
}

// A private line deleted here that a later edit of the partner's brings back comes back as it
// was: its own texts are only in the trash, never in what was exchanged.
TEST_F(PrivateLineTest, ALineBroughtBackFromTheTrashKeepsItsOwnTexts) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  pass(home.a);
  // b hides its copy before a's delete reaches it: the later edit keeps the line.
  ASSERT_TRUE(b().set_hidden(*theirs, true).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1 AND hidden = 1"), 1);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn_trash"), 0);
  exchange();
  pass(home.b);
  EXPECT_EQ(texts(b(), gid), "Private||||");
}

// Two private lines deleted here together, each in its own trash entry, that later edits of the
// partner's bring back in one batch: each comes back whole, none is made from what was exchanged.
TEST_F(PrivateLineTest, TwoLinesBroughtBackInOneBatchComeBackWhole) {
  const std::int64_t other =
      test_support::add_line(a(), checking, "2026-03-03", -1500, "CLINIC", "Health");
  ASSERT_TRUE(a().set_txn_private(other, true).has_value());
  both_pass();
  const std::string first = gid_of(a(), mine);
  const std::string second = gid_of(a(), other);
  ASSERT_TRUE(a().delete_transactions({mine, other}).has_value());
  ASSERT_EQ(count(a(), "SELECT count(*) FROM txn_trash"), 2);
  pass(home.a);
  for (const std::string& gid : {first, second}) {
    const auto theirs =
        b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                           [](const fin_db::Row& r) { return r.int64(0); });
    ASSERT_TRUE(theirs.has_value()) << gid;
    ASSERT_TRUE(b().set_hidden(*theirs, true).has_value());
  }
  b_to_a();
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn_trash"), 0);
  EXPECT_EQ(texts(a(), first), kOwnTexts);
  EXPECT_EQ(texts(a(), second).substr(0, 7), "CLINIC|");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1 AND hidden = 1"), 2);
}

// A mark belongs to the computer that set it. The partner can't clear it: its own computer
// refuses, and a clearing that comes anyway (from an earlier version) is refused here, listed,
// and the mark goes back. Once the owner clears it, both computers hold the real texts.
TEST_F(PrivateLineTest, OnlyTheComputerThatMarkedALineCanClearTheMark) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  const auto refused = b().set_txn_private(*theirs, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Your partner marked this line private, so only their computer can clear the mark.");

  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {*theirs}));
  b_to_a();
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 1);
  const auto listed = a().household_conflicts();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().field, "private");
  EXPECT_EQ(listed->front().kept, fin_json::Value(std::int64_t{1}));
  EXPECT_EQ(listed->front().lost, fin_json::Value(std::int64_t{0}));
  // a's next note stays masked: nothing of it reaches b, and the mark is back there.
  ASSERT_TRUE(a().set_note_tags(mine, "still mine", "gift").has_value());
  both_pass();
  EXPECT_EQ(texts(b(), gid), "Private||||");
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE private = 1"), 1);

  ASSERT_TRUE(a().set_txn_private(mine, false).has_value());
  both_pass();
  EXPECT_EQ(texts(a(), gid), "PHARMACY|card 1234|still mine|gift|Health");
  EXPECT_EQ(texts(b(), gid), texts(a(), gid));
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE private = 1"), 0);
}

// The owner clears its mark while the partner, on an earlier version, clears it too before the
// owner's clearing reached it: the partner holds only the placeholders, and its clearing sends
// what it wrote, never the placeholders as texts that would outweigh the owner's.
TEST_F(PrivateLineTest, APartnersClearingOfTheMarkCrossingTheOwnersKeepsTheOwnersTexts) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(a().set_txn_private(mine, false).has_value());
  pass(home.a);
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {*theirs}));
  ASSERT_TRUE(b().set_note_tags(*theirs, "seen it", "").has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), "PHARMACY|card 1234|seen it|gift|Health");
  EXPECT_EQ(texts(b(), gid), texts(a(), gid));
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 0);
}

// The partner's earlier version clears the mark while the owner deletes the line: the clearing
// outweighs the delete and brings the owner's line back from its trash, and the partner, whose
// copy the delete met, sends the line whole again. What it holds of the hidden fields is the
// owner's placeholders, which must not come back as texts over the owner's own.
TEST_F(PrivateLineTest, APartnersCopySentWholeAgainAfterTheOwnersDeleteKeepsTheOwnersTexts) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {*theirs}));
  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  pass(home.a);
  pass(home.b);
  for (int i = 0; i < 3; ++i) {
    exchange();
    pass(home.a);
    pass(home.b);
  }
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
}

// The partner's copy put back from its trash goes out whole under its stamps, the owner's mark
// among them; the owner then clears her mark while the partner's earlier version clears it too.
// The mark is still the owner's on the partner's computer, as noted when it came: its clearing
// there sends no placeholders as texts, which under its newer stamps would replace the owner's.
TEST_F(PrivateLineTest, APartnersCopyPutBackFromItsTrashAndClearedThereKeepsTheOwnersTexts) {
  const std::string gid = gid_of(a(), mine);
  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  both_pass();
  const auto copy = b().recently_deleted();
  ASSERT_TRUE(copy.has_value() && copy->size() == 1u);
  ASSERT_TRUE(b().restore_transaction(copy->front().id).has_value());
  b_to_a();
  ASSERT_EQ(texts(a(), gid), kOwnTexts);
  const auto own = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                      [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(a().set_txn_private(*own, false).has_value());
  pass(home.a);
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE gid = ?1", {gid}));
  pass(home.b);
  exchange();
  pass(home.a);
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(texts(b(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
}

// The partner's copy, still under the owner's mark, deleted there and put back from the trash
// while the owner clears her mark: sent whole again, it carries neither the placeholders as
// texts nor the owner's mark under the partner's stamps, which would outweigh the real texts her
// clearing sent, and both computers end with her texts.
TEST_F(PrivateLineTest, APartnersMarkedCopyPutBackFromItsTrashSendsNoPlaceholdersOverTheOwners) {
  const std::string gid = gid_of(a(), mine);
  const auto copy_on_b =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy_on_b.has_value());
  ASSERT_TRUE(b().delete_transactions({*copy_on_b}).has_value());
  pass(home.b);
  const auto copy = b().recently_deleted();
  ASSERT_TRUE(copy.has_value() && copy->size() == 1u);
  ASSERT_TRUE(b().restore_transaction(copy->front().id).has_value());
  ASSERT_TRUE(a().set_txn_private(mine, false).has_value());
  pass(home.a);
  exchange();
  pass(home.b);
  exchange();
  pass(home.a);
  both_pass();
  both_pass();
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(texts(b(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
}

// The owner marks a line private, stops sharing its account (what she kept of the line's
// exchanges is forgotten), deletes the line and shares the account again; the partner, before
// any of it reached it, edits the line. Its edit brings her line back out of her trash, and its
// copy, made again past her withdrawal, is sent whole, but for her placeholders and mark, which
// it keeps as she sent them. Both computers end with the same state of every field of the line,
// she with her texts and her mark, the partner with the placeholders.
TEST_F(PrivateLineTest, AnOwnLineTheCrossingEditBringsBackFromTheTrashEndsTheSameOnBoth) {
  const auto line = test_support::add_line(a(), checking, "2026-03-04", -1800, "BAKERY", "Health");
  ASSERT_TRUE(a().set_note_tags(line, "birthday", "cake").has_value());
  both_pass();
  const std::string gid = gid_of(a(), line);
  const auto copy_on_b =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy_on_b.has_value());
  ASSERT_TRUE(a().set_txn_private(line, true).has_value());
  pass(home.a);
  ASSERT_TRUE(a().set_account_visibility(checking, "private").has_value());
  pass(home.a);
  ASSERT_TRUE(a().delete_transactions({line}).has_value());
  pass(home.a);
  ASSERT_TRUE(a().set_account_visibility(checking, "shared").has_value());
  pass(home.a);
  ASSERT_TRUE(b().set_category(*copy_on_b, "Dining", false).has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  pass(home.b);
  both_pass();
  both_pass();
  const auto states = [&](App& app) {
    return app.db()
        .query_list(
            "SELECT field || '=' || at FROM sync_field WHERE tbl = 'txn' AND gid = ?1 "
            "ORDER BY field",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or(std::vector<std::string>{"(unreadable)"});
  };
  EXPECT_EQ(states(a()), states(b()));
  EXPECT_EQ(texts(a(), gid), "BAKERY||birthday|cake|Health");
  // What the partner wrote itself before the mark reached it stays there.
  EXPECT_EQ(texts(b(), gid), "Private||||Dining");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1 AND gid = '" + gid + "'"), 1);
}

// The owner clears her mark and deletes her line before a pass sends the clearing; the partner
// hides its masked copy meanwhile, under a later stamp than her delete, which keeps the line.
// Put back from her trash, her line keeps its texts, not the placeholders it last went out with,
// and the partner gets them with the clearing: nowhere is it an unmarked "Private" line.
TEST_F(PrivateLineTest, ALineClearedAndDeletedBeforeAPassKeepsItsTextsWhenThePartnerKeepsIt) {
  const std::string gid = gid_of(a(), mine);
  const auto copy = b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_txn_private(mine, false).has_value());
  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  pass(home.a);
  ASSERT_TRUE(b().set_hidden(*copy, true).has_value());
  now += 60'000;
  pass(home.b);
  exchange();
  pass(home.b);
  for (int i = 0; i < 3; ++i) both_pass();
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(texts(b(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 0);
}

// Both computers import the joint account's statement before the next pass (a laptop closed
// over a weekend): each statement line is one line, what the imports gave it is no edit, and
// what either computer did to a line stands on both, with nothing asked of anyone.
TEST_F(PrivateLineTest, TheSameStatementImportedOnBothComputersKeepsWhatEachDidToItsLines) {
  const std::string csv =
      "Date,Description,Amount\n2026-03-10,CORNER DELI,-12.50\n2026-03-11,STREAMING CO,-9.99\n"
      "2026-03-12,HARDWARE,-40.00\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  for (App* app : {&a(), &b()}) {
    const auto imported = app->import_statement(bytes, "Checking", "checking");
    ASSERT_TRUE(imported.has_value()) << imported.error();
  }
  const auto line_of = [](App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  const auto deli = line_of(a(), "CORNER DELI");
  const auto streaming = line_of(a(), "STREAMING CO");
  ASSERT_TRUE(a().set_txn_private(deli, true).has_value());
  ASSERT_TRUE(a().set_note_tags(streaming, "cancel after Feb", "").has_value());
  const std::string deli_gid = gid_of(a(), deli);
  const std::string streaming_gid = gid_of(a(), streaming);
  ASSERT_EQ(gid_of(b(), line_of(b(), "CORNER DELI")), deli_gid);

  // b passes first this time, so that its copies are the later ones.
  pass(home.b);
  exchange();
  pass(home.a);
  exchange();
  pass(home.b);
  exchange();
  pass(home.a);

  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(count(*app,
                    "SELECT count(*) FROM txn WHERE payee IN ('CORNER DELI', 'STREAMING CO', "
                    "'HARDWARE')"),
              3);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_conflict"), 0);
    EXPECT_EQ(texts(*app, streaming_gid), "STREAMING CO||cancel after Feb||");
    EXPECT_EQ(count(*app, "SELECT private FROM txn WHERE gid = '" + deli_gid + "'"), 1);
  }
  // The mark is a's: its next note on the line stays on a.
  ASSERT_TRUE(a().set_note_tags(deli, "mine alone", "").has_value());
  both_pass();
  EXPECT_EQ(texts(a(), deli_gid), "CORNER DELI||mine alone||");
  EXPECT_EQ(texts(b(), deli_gid), "CORNER DELI||||");
}

// The partner deleting the placeholder of a line private here sends the owner's whole line to
// her trash: she can bring it back, and so can the partner's restore of its copy.
TEST_F(PrivateLineTest, APartnersDeleteOfAPrivateLinePutsTheWholeLineInTheOwnersTrash) {
  const std::string gid = gid_of(a(), mine);
  const auto copy_on_b = [&] {
    return b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                              [](const fin_db::Row& r) { return r.int64(0); });
  };
  const auto deleted_on_a = [&] {
    const auto listed = a().recently_deleted();
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<fin_db::trash::DeletedTxn>{});
  };
  for (const std::string road : {"the partner restores its copy", "the owner restores hers"}) {
    SCOPED_TRACE(road);
    const auto theirs = copy_on_b();
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(b().delete_transactions({*theirs}).has_value());
    b_to_a();
    EXPECT_EQ(texts(a(), gid), "(gone)");
    const auto trash = deleted_on_a();
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash.front().payee, "PHARMACY");
    if (road == "the partner restores its copy") {
      const auto own_trash = b().recently_deleted();
      ASSERT_TRUE(own_trash.has_value() && own_trash->size() == 1u);
      ASSERT_TRUE(b().restore_transaction(own_trash->front().id).has_value());
      b_to_a();
    } else {
      ASSERT_TRUE(a().restore_transaction(trash.front().id).has_value());
      both_pass();
    }
    EXPECT_EQ(texts(a(), gid), kOwnTexts);
    EXPECT_TRUE(deleted_on_a().empty());
    exchange();
    pass(home.b);
    EXPECT_EQ(texts(b(), gid), "Private||||");
  }
}

// The partner's backup holds the owner's private line as the partner's: its household id and
// mark beside the placeholders. Restored, it never makes a line of its own: not while the line
// is here, nor once its owner deleted it, when putting it back is the owner's.
TEST_F(PrivateLineTest, ThePartnersBackupKeepsAMaskedLineAsThePartners) {
  const std::string gid = gid_of(a(), mine);
  const auto backup = b().backup_json();
  ASSERT_TRUE(backup.has_value()) << backup.error();
  const auto read = fin_json::json_read_value(*backup);
  ASSERT_TRUE(read.has_value());
  const fin_json::Value* entry = nullptr;
  for (const auto& line : read->find("transactions")->as_array()) {
    if (line.find("payee")->as_string() == "Private") entry = &line;
  }
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->find("householdId"), nullptr);
  EXPECT_EQ(entry->find("householdId")->as_string(), gid);
  ASSERT_NE(entry->find("partnersMark"), nullptr);
  EXPECT_TRUE(entry->find("partnersMark")->as_bool());

  const std::string lines =
      "SELECT count(*) FROM txn t JOIN account a ON a.id = t.account_id WHERE a.name = "
      "'Checking'";
  const auto restored = b().restore_backup(*backup);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->added, 0u);

  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  both_pass();
  ASSERT_EQ(texts(b(), gid), "(gone)");
  const auto after_delete = b().restore_backup(*backup);
  ASSERT_TRUE(after_delete.has_value()) << after_delete.error();
  EXPECT_EQ(after_delete->added, 0u);
  both_pass();
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(count(*app, lines), 0);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
  }

  // The owner puts her line back: one line on each computer, hers in full, his masked.
  const auto trash = a().recently_deleted();
  ASSERT_TRUE(trash.has_value() && trash->size() == 1u);
  ASSERT_TRUE(a().restore_transaction(trash->front().id).has_value());
  both_pass();
  for (App* app : {&a(), &b()}) EXPECT_EQ(count(*app, lines), 1);
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(texts(b(), gid), "Private||||");
}

// Both computers import one statement and the owner marks a line of it private before her first
// pass: the partner keeps its own import's texts under the mark, and its note written there sends
// no placeholder for the payee it never changed, which under its newer stamp would outweigh the
// owner's texts once she clears the mark.
TEST_F(PrivateLineTest, ANoteUnderThePartnersMarkSendsNoPlaceholderForTheTextsHeldHere) {
  const std::string csv = "Date,Description,Amount\n2026-03-10,CORNER DELI,-12.50\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  for (App* app : {&a(), &b()}) {
    const auto imported = app->import_statement(bytes, "Checking", "checking");
    ASSERT_TRUE(imported.has_value()) << imported.error();
  }
  const auto line_of = [](App& app) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = 'CORNER DELI'", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  const auto deli = line_of(a());
  const std::string gid = gid_of(a(), deli);
  ASSERT_TRUE(a().set_txn_private(deli, true).has_value());
  both_pass();
  const auto theirs = line_of(b());
  ASSERT_NE(theirs, 0);
  ASSERT_TRUE(b().set_note_tags(theirs, "split with Sam", "").has_value());
  pass(home.b);
  const auto sent = fin_db::sync_apply::field_values(b().db(), "txn", gid);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->at("payee"), fin_json::Value("CORNER DELI"));
}

// The same once an earlier version on the partner's computer cleared the mark of its copy: the
// copy showing the placeholders is still the owner's line, and the backup keeps it as such.
TEST_F(PrivateLineTest, ThePartnersBackupKeepsAMaskedLineWhoseMarkWasClearedThereAsThePartners) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {*theirs}));
  const auto backup = b().backup_json();
  ASSERT_TRUE(backup.has_value()) << backup.error();
  // Gone from the partner's books before the restore: the backup alone could bring it back.
  ASSERT_TRUE(b().delete_transactions({*theirs}).has_value());
  const auto restored = b().restore_backup(*backup);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->added, 0u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
}

// An account shared as its balance only is its owner's alone to change: the partner's computer
// refuses the writes, and one that comes anyway (from an earlier version) is not kept, is listed
// on both computers, and both end with the owner's balance.
TEST_F(PrivateLineTest, AnAccountSharedAsItsBalanceOnlyIsChangedByItsOwnerAlone) {
  const auto savings = test_support::add_account(a(), "Savings", "savings");
  ASSERT_TRUE(a().set_opening_balance(savings, 612344).has_value());
  ASSERT_TRUE(a().set_account_visibility(savings, "balance").has_value());
  both_pass();
  const std::string gid = gid_of_table(a(), "account", savings);
  const auto theirs =
      b().db().query_row("SELECT id FROM account WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  const std::string refusal =
      "Your partner shares this account with you as its balance only, so it can't be changed "
      "here.";
  const auto added = b().add_transaction(*theirs, "2026-03-05", -9999, "KIOSK", std::nullopt, "");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), refusal);
  const auto opening = b().set_opening_balance(*theirs, -9999);
  ASSERT_FALSE(opening.has_value());
  EXPECT_EQ(opening.error(), refusal);
  const std::string csv = "Date,Description,Amount\n2026-03-06,KIOSK,-99.99\n";
  const auto imported = b().import_statement(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()),
      "Savings", "savings");
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error(), refusal);

  // A partner on an earlier version writes anyway: a line into the account and a new opening.
  const auto line = test_support::add_line(b(), *theirs, "2026-03-05", -9999, "KIOSK");
  ASSERT_TRUE(
      b().db().execute("UPDATE account SET opening_cents = -9999 WHERE id = ?1", {*theirs}));
  pass(home.b);
  exchange();
  const auto on_a = pass(home.a);
  EXPECT_EQ(on_a.problems,
            (std::vector<std::string>{
                "Your partner changed Savings, which you share with your partner as its balance "
                "only; the change wasn't kept here.",
                "Your partner added a line to Savings (2026-03-05, -$99.99), which you share with "
                "your partner as its balance only; it wasn't kept in that account. It is in "
                "Recently deleted."}));
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'KIOSK'"), 0);
  // An earlier version keeps no copy of the line it is told to delete: the owner's trash does.
  const auto kept_on_a = a().recently_deleted();
  ASSERT_TRUE(kept_on_a.has_value());
  ASSERT_EQ(kept_on_a->size(), 1u);
  EXPECT_EQ(kept_on_a->front().payee, "KIOSK");
  EXPECT_EQ(kept_on_a->front().account, "Savings");
  pass(home.a);  // tells b to delete its line, and sends the account as it is shared
  exchange();
  const auto on_b = pass(home.b);
  EXPECT_EQ(on_b.problems,
            std::vector<std::string>{
                "Your partner didn't keep a line of Savings (2026-03-05, -$99.99, KIOSK): they "
                "share that account with you as its balance only. It is in Recently deleted."});
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE id = " + std::to_string(line)), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn_trash"), 1);
  both_pass();
  const auto balance_of = [](App& app, std::string_view gid) {
    return app.db()
        .query_row(
            "SELECT a.opening_cents + coalesce((SELECT sum(cents) FROM txn t WHERE "
            "t.account_id = a.id), 0) FROM account a WHERE a.gid = ?1",
            {gid}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  };
  EXPECT_EQ(balance_of(b(), gid), 612344);
  EXPECT_EQ(balance_of(a(), gid), 612344);
  // Put back by the owner, the line is hers: the partner sees the balance with it.
  ASSERT_TRUE(a().restore_transaction(kept_on_a->front().id).has_value());
  both_pass();
  EXPECT_EQ(balance_of(a(), gid), 612344 - 9999);
  EXPECT_EQ(balance_of(b(), gid), 612344 - 9999);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'KIOSK'"), 0);
}

// The owner deletes her private line, which takes the partner's masked copy to its trash, and
// stops sharing the account in full; the partner, before it saw that, puts its copy back. What
// the partner sends is refused, and the owner's trash keeps her line with her own texts: the
// placeholders are never written over them, and put back it is her line as it was.
TEST_F(PrivateLineTest, APartnersCopyPutBackAfterTheOwnersDeleteLeavesHerTextsInHerTrash) {
  const std::string gid = gid_of(a(), mine);
  for (const std::string_view narrowed : {"balance", "private"}) {
    SCOPED_TRACE(narrowed);
    ASSERT_TRUE(a().delete_transactions({mine}).has_value());
    both_pass();
    const auto copy = b().recently_deleted();
    ASSERT_TRUE(copy.has_value() && copy->size() == 1u);
    ASSERT_TRUE(a().set_account_visibility(checking, narrowed).has_value());
    pass(home.a);
    ASSERT_TRUE(b().restore_transaction(copy->front().id).has_value());
    b_to_a();
    both_pass();
    const auto trash = a().recently_deleted();
    ASSERT_TRUE(trash.has_value());
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ(trash->front().payee, "PHARMACY");
    ASSERT_TRUE(a().restore_transaction(trash->front().id).has_value());
    EXPECT_EQ(texts(a(), gid), kOwnTexts);
    EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'Private'"), 0);
    ASSERT_TRUE(a().set_account_visibility(checking, "shared").has_value());
    both_pass();
    both_pass();
    EXPECT_EQ(texts(a(), gid), kOwnTexts);
    EXPECT_EQ(texts(b(), gid), "Private||||");
    // Put back, the line keeps its household id.
    mine = count(a(), "SELECT id FROM txn WHERE gid = '" + gid + "'");
  }
}

// A partner's edit of a line that crosses the owner's making its account private is not kept,
// and the partner is told so.
TEST_F(PrivateLineTest, APartnersEditOfAnAccountMadePrivateMeanwhileIsToldItWasNotKept) {
  const auto shared = test_support::add_line(a(), checking, "2026-03-07", -2500, "GARAGE");
  both_pass();
  const std::string gid = gid_of(a(), shared);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(b().set_note_tags(*theirs, "for the car", "").has_value());
  pass(home.b);  // b's note is written, but not yet in a's copy of the folder
  ASSERT_TRUE(a().set_account_visibility(checking, "private").has_value());
  pass(home.a);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), "GARAGE||||");
  exchange();
  const auto on_b = pass(home.b);
  EXPECT_EQ(on_b.problems,
            std::vector<std::string>{"Your change to a line of Checking (2026-03-07, -$25.00) "
                                     "wasn't kept: your partner stopped sharing that account."});
  EXPECT_EQ(texts(b(), gid), "(gone)");
}

// The partner's mark on a line this computer already holds, set however long after the line
// came, masks here what came from the partner (its payee, tags, category and split parts);
// what this computer wrote itself (its note) stays. While it stands the mark is the partner's
// alone to clear, and once cleared both computers hold the real texts.
TEST_F(PrivateLineTest, ALateMarkMasksWhatCameFromTheMarkingComputer) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  ASSERT_TRUE(
      b().set_splits(theirs, {{"Books", -500, std::nullopt}, {"Gifts", -400, std::nullopt}}, false)
          .has_value());
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const std::string parts =
      "SELECT count(*) FROM split s JOIN txn t ON t.id = s.txn_id WHERE t.gid = '" + gid + "'";
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  ASSERT_EQ(count(a(), parts), 2);
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_note_tags(*copy, "from a", "gift").has_value());
  both_pass();
  ASSERT_EQ(texts(b(), gid), "BOOKSHOP||from a|gift|Books");

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "Private||from a||");
  EXPECT_EQ(count(a(), parts), 0);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 2);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict WHERE settled = 0"), 0);
  // Here the mark is b's: a can't clear it, and its own note on the line stays here.
  const auto cleared = a().set_txn_private(*copy, false);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(),
            "Your partner marked this line private, so only their computer can clear the mark.");
  ASSERT_TRUE(a().set_note_tags(*copy, "from a, again", "").has_value());
  both_pass();
  EXPECT_EQ(texts(b(), gid), "BOOKSHOP||from a|gift|Books");
  EXPECT_EQ(texts(a(), gid), "Private||from a, again||");

  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "BOOKSHOP||from a|gift|Books");
  EXPECT_EQ(count(a(), parts), 2);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 1);
}

// A late mark masks the partner's texts in the line's history here too: the rows its note, tags
// and category changes wrote go, and what this computer changed itself stays recorded.
TEST_F(PrivateLineTest, ALateMarkLeavesNoTextOfThePartnerInTheLinesHistory) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  exchange();
  both_pass();
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  ASSERT_TRUE(b().set_category(theirs, "Gifts", false).has_value());
  b_to_a();
  const std::string gid = gid_of(b(), theirs);
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Gifts");
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().db().execute("UPDATE txn SET hidden = 1 WHERE id = ?1", {*copy}));
  const auto history = [&](std::string_view who) {
    return count(a(), fmt::format("SELECT count(*) FROM txn_history WHERE txn_id = {} AND who = "
                                  "'{}' AND field IN ('note', 'tags', 'category')",
                                  *copy, who));
  };
  const auto holding = [&](std::string_view text) {
    return count(a(), fmt::format("SELECT count(*) FROM txn_history WHERE txn_id = {} AND "
                                  "(before LIKE '%{}%' OR after LIKE '%{}%')",
                                  *copy, text, text));
  };
  ASSERT_GT(history("partner"), 0);
  ASSERT_EQ(holding("birthday"), 1);

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "Private||||");
  EXPECT_EQ(history("partner"), 0);
  EXPECT_EQ(holding("birthday"), 0);
  EXPECT_EQ(holding("gift"), 0);
  EXPECT_EQ(count(a(), fmt::format("SELECT count(*) FROM txn_history WHERE txn_id = {} AND "
                                   "field = 'hidden' AND who = 'you'",
                                   *copy)),
            1);
}

// What this computer wrote over the partner's texts stays its own under a late mark, but not
// the partner's texts it replaced: neither its history row's "before" nor either side of a
// conflict on the line keeps one.
TEST_F(PrivateLineTest, ALateMarkLeavesNoTextOfThePartnerBesideWhatThisComputerWrote) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_note_tags(*copy, "from a", "").has_value());
  both_pass();
  // Both change the note between two passes: a conflict, one side of it b's text.
  ASSERT_TRUE(a().set_note_tags(*copy, "from a, again", "").has_value());
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday, again", "gift").has_value());
  both_pass();
  const auto holding = [&](std::string_view text) {
    return count(a(), fmt::format("SELECT count(*) FROM txn_history WHERE txn_id = {0} AND "
                                  "(before LIKE '%{1}%' OR after LIKE '%{1}%')",
                                  *copy, text)) +
           count(a(), fmt::format("SELECT count(*) FROM sync_conflict WHERE gid = '{0}' AND "
                                  "(kept LIKE '%{1}%' OR lost LIKE '%{1}%')",
                                  gid, text));
  };
  ASSERT_GT(holding("birthday"), 0);
  ASSERT_GT(count(a(), "SELECT count(*) FROM sync_conflict WHERE field = 'note'"), 0);

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  b_to_a();
  EXPECT_EQ(holding("birthday"), 0);
  EXPECT_EQ(holding("gift"), 0);
  // a's own edits stay recorded, and so does what it lost of its own.
  EXPECT_EQ(count(a(), fmt::format("SELECT count(*) FROM txn_history WHERE txn_id = {} AND "
                                   "field = 'note' AND who = 'you' AND after = 'from a'",
                                   *copy)),
            1);
  EXPECT_GT(holding("from a, again"), 0);
}

// A note or tag list this computer wrote after the partner's texts reached it (an edit that
// wrote the partner's note again, a tag added to its list) keeps, under a late mark, only what
// this computer added: nothing of the partner's stays in the line, its history, its conflicts
// or what was exchanged of it, and both computers end with the same exchanged values.
TEST_F(PrivateLineTest, ALateMarkLeavesOnlyWhatThisComputerAddedToThePartnersTexts) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "present").has_value());
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_note_tags(*copy, "birthday", "present,mine").has_value());
  both_pass();
  ASSERT_EQ(texts(b(), gid), "BOOKSHOP||birthday|present,mine|Books");

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  b_to_a();
  both_pass();
  EXPECT_EQ(texts(a(), gid), "Private|||mine|");
  const auto holding = [&](App& app, std::string_view text) {
    return count(app, fmt::format("SELECT count(*) FROM txn_history WHERE before LIKE '%{0}%' OR "
                                  "after LIKE '%{0}%'",
                                  text)) +
           count(app,
                 fmt::format("SELECT count(*) FROM sync_field WHERE value LIKE '%{}%'", text)) +
           count(app, fmt::format("SELECT count(*) FROM sync_conflict WHERE kept LIKE '%{0}%' OR "
                                  "lost LIKE '%{0}%'",
                                  text));
  };
  EXPECT_EQ(holding(a(), "birthday"), 0);
  EXPECT_EQ(holding(a(), "present"), 0);
  const auto exchanged = [&](App& app) {
    return app.db()
        .query_list(
            "SELECT field || ' ' || at || ' ' || value FROM sync_field WHERE gid = ?1 "
            "ORDER BY field",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(exchanged(a()), exchanged(b()));
  EXPECT_EQ(texts(b(), gid), "BOOKSHOP||birthday|present,mine|Books");

  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "BOOKSHOP||birthday|present,mine|Books");
}

// A conflict listed on the partner's line while it was shared keeps no text of the partner's
// when the line comes back masked: marked private while its account was kept to the partner,
// it was withdrawn from here and made again from the placeholders.
TEST_F(PrivateLineTest, ALineMadeAgainMaskedKeepsNoTextOfThePartnerInItsConflicts) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_note_tags(*copy, "from a", "").has_value());
  both_pass();
  // Both change the note between two passes: a conflict, one side of it b's text.
  ASSERT_TRUE(a().set_note_tags(*copy, "from a, again", "").has_value());
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "").has_value());
  both_pass();
  const std::string holding =
      "SELECT count(*) FROM sync_conflict WHERE kept LIKE '%birthday%' OR lost LIKE '%birthday%'";
  ASSERT_EQ(count(a(), holding), 1);

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  ASSERT_TRUE(b().set_account_visibility(own, "private").has_value());
  b_to_a();
  ASSERT_EQ(texts(a(), gid), "(gone)");
  ASSERT_TRUE(b().set_account_visibility(own, "shared").has_value());
  b_to_a();
  both_pass();
  EXPECT_EQ(texts(a(), gid), "Private||||");
  EXPECT_EQ(count(a(), holding), 0);
}

// A backup this computer wrote while the partner's line was shared with it holds the line's
// texts; restored once the partner has marked the line private (or deleted it), it makes no
// second line of it, with those texts, on either computer: the household's line stays its
// owner's.
TEST_F(PrivateLineTest, ABackupWrittenBeforeALateMarkMakesNoLineOfThePartners) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  const auto gone = test_support::add_line(b(), own, "2026-03-05", -300, "NEWSAGENT", "Books");
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  const auto backup = a().backup_json();
  ASSERT_TRUE(backup.has_value()) << backup.error();

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  ASSERT_TRUE(b().delete_transactions({gone}).has_value());
  b_to_a();
  ASSERT_EQ(texts(a(), gid), "Private||||");
  const std::string lines =
      "SELECT count(*) FROM txn t JOIN account a ON a.id = t.account_id WHERE a.name = "
      "'Savings'";
  ASSERT_EQ(count(a(), lines), 1);
  const auto restored = a().restore_backup(*backup);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->added, 0u);
  both_pass();
  for (App* app : {&a(), &b()}) EXPECT_EQ(count(*app, lines), 1);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE note = 'birthday'"), 0);
  EXPECT_EQ(texts(b(), gid), "BOOKSHOP||birthday|gift|Books");
}

// A line withdrawn from here when its owner narrows the account's sharing takes its history
// along: the rows of the texts the partner gave it, which nothing would show again, don't stay
// in the store (a line made later under the same number would show them as its own).
TEST_F(PrivateLineTest, ALineWithdrawnFromHereLeavesNoHistoryBehind) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  exchange();
  both_pass();
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  b_to_a();
  const std::string gid = gid_of(b(), theirs);
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  const std::string holding =
      "SELECT count(*) FROM txn_history WHERE before LIKE '%birthday%' OR after LIKE "
      "'%birthday%'";
  ASSERT_EQ(count(a(), holding), 1);

  ASSERT_TRUE(b().set_account_visibility(own, "balance").has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "(gone)");
  EXPECT_EQ(count(a(), holding), 0);
}

// And a line deleted here that a later edit of the partner's brings back, made again from what
// was exchanged: the history its trash entry kept goes with the entry.
TEST_F(PrivateLineTest, ALineMadeAgainOutOfTheTrashLeavesNoHistoryBehind) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  exchange();
  both_pass();
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  b_to_a();
  const std::string gid = gid_of(b(), theirs);
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().delete_transactions({*copy}).has_value());
  pass(home.a);
  exchange();
  // b's edit is stamped after a's delete: it keeps the line, which goes back to a whole.
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday, again", "gift").has_value());
  b_to_a();
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday, again|gift|Books");
  // The line made again may take the number it had: it shows none of the old entry's rows.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn_history WHERE after = 'birthday'"), 0);
  EXPECT_EQ(count(a(),
                  "SELECT count(*) FROM txn_history WHERE txn_id NOT IN (SELECT id FROM "
                  "txn) AND txn_id NOT IN (SELECT id FROM txn_trash)"),
            0);
}

// So does a line that leaves with its account, when the owner keeps the account to herself.
TEST_F(PrivateLineTest, ALineThatLeavesWithItsAccountLeavesNoHistoryBehind) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  exchange();
  both_pass();
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  b_to_a();
  const std::string gid = gid_of(b(), theirs);
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  const std::string holding =
      "SELECT count(*) FROM txn_history WHERE before LIKE '%birthday%' OR after LIKE "
      "'%birthday%'";
  ASSERT_EQ(count(a(), holding), 1);

  ASSERT_TRUE(b().set_account_visibility(own, "private").has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "(gone)");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM account WHERE name = 'Savings'"), 0);
  EXPECT_EQ(count(a(), holding), 0);
}

// What this computer writes on a line while the partner's mark stands goes out as the
// placeholders, under stamps of their own. When those stamps come after the partner's clearing
// (it crossed them on the way), the partner first takes the placeholders; once the clearing
// lands here, the real values follow, and both computers show the line alike.
TEST_F(PrivateLineTest, WhatWasWrittenUnderThePartnersMarkFollowsItsClearing) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  test_support::add_category(a(), "Dining");
  test_support::add_category(a(), "Gifts");
  test_support::add_category(a(), "Groceries");
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const auto copy = a().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(a().set_note_tags(*copy, "from a", "gift").has_value());
  ASSERT_TRUE(a().set_category(*copy, "Dining", false).has_value());
  both_pass();
  exchange();
  pass(home.b);
  ASSERT_EQ(texts(b(), gid), "BOOKSHOP||from a|gift|Dining");

  // b marks the line; a's edit crosses the mark, so that what a wrote outweighs its
  // placeholders.
  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  pass(home.b);
  ASSERT_TRUE(a().set_note_tags(*copy, "crossing", "gift").has_value());
  ASSERT_TRUE(a().set_category(*copy, "Groceries", false).has_value());
  pass(home.a);
  exchange();
  pass(home.a);
  ASSERT_EQ(texts(a(), gid), "Private||crossing||Groceries");
  ASSERT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 2);
  // b clears its mark and sends that; before it arrives, a writes on the line, still private
  // there, and sends its pass.
  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  pass(home.b);
  ASSERT_TRUE(a().set_note_tags(*copy, "from a, later", "gift").has_value());
  ASSERT_TRUE(a().set_category(*copy, "Gifts", false).has_value());
  pass(home.a);
  exchange();
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1"), 1);
  EXPECT_EQ(texts(a(), gid), "BOOKSHOP||from a, later|gift|Gifts");

  both_pass();
  exchange();
  pass(home.b);
  EXPECT_EQ(texts(b(), gid), texts(a(), gid));
}

// A copy this computer deleted and put back from its trash goes out again under new stamps of
// its own, but what it brought back it didn't write: the partner's late mark masks the payee,
// note and tags that came from the partner, in the line and in the conflicts the mark meets,
// and the category this computer gave the line stays.
TEST_F(PrivateLineTest, ALateMarkMasksWhatALinePutBackFromTheTrashBroughtBack) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const auto copy_of = [&] {
    return a().db()
        .query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  ASSERT_TRUE(a().set_category(copy_of(), "Gifts", false).has_value());
  both_pass();
  ASSERT_EQ(texts(b(), gid), "BOOKSHOP||birthday|gift|Gifts");

  // a's delete goes out before it puts the line back.
  ASSERT_TRUE(a().delete_transactions({copy_of()}).has_value());
  pass(home.a);
  const auto trash = a().recently_deleted();
  ASSERT_TRUE(trash.has_value() && trash->size() == 1);
  ASSERT_TRUE(a().restore_transaction(trash->front().id).has_value());
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Gifts");
  // a's restore and b's mark cross: each sends before it has read the other.
  pass(home.a);
  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), "Private||||Gifts");
  const auto holding = [&](std::string_view text) {
    return count(a(), fmt::format("SELECT count(*) FROM sync_conflict WHERE gid = '{0}' AND "
                                  "(kept LIKE '%{1}%' OR lost LIKE '%{1}%')",
                                  gid, text));
  };
  EXPECT_EQ(holding("birthday"), 0);
  EXPECT_EQ(holding("gift"), 0);
  EXPECT_EQ(holding("BOOKSHOP"), 0);

  exchange();
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(b(), gid), "BOOKSHOP||birthday|gift|Gifts");
  EXPECT_EQ(texts(a(), gid), "Private||||Gifts");

  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Gifts");
}

// Both computers imported the statement: the partner's late mark on one of its lines masks here
// what the partner wrote (its note), and leaves what this computer wrote itself (its own
// import's payee, its category) as it is.
TEST_F(PrivateLineTest, ALateMarkLeavesThisComputersOwnImportOfTheLine) {
  const std::string csv = "Date,Description,Amount\n2026-03-10,CORNER DELI,-12.50\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  for (App* app : {&a(), &b()}) {
    const auto imported = app->import_statement(bytes, "Checking", "checking");
    ASSERT_TRUE(imported.has_value()) << imported.error();
  }
  const auto deli_of = [](App& app) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = 'CORNER DELI'", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  const auto theirs = deli_of(b());
  const std::string gid = gid_of(b(), theirs);
  both_pass();
  ASSERT_TRUE(b().set_note_tags(theirs, "lunch with Jo", "").has_value());
  ASSERT_TRUE(a().set_category(deli_of(a()), "Dining", false).has_value());
  both_pass();
  exchange();
  pass(home.b);
  ASSERT_EQ(texts(a(), gid), "CORNER DELI||lunch with Jo||Dining");
  ASSERT_EQ(texts(b(), gid), texts(a(), gid));

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "CORNER DELI||||Dining");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict WHERE settled = 0"), 0);

  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  b_to_a();
  EXPECT_EQ(texts(a(), gid), "CORNER DELI||lunch with Jo||Dining");
}

// The partner's line shows masked here: filing it files that one line, and its placeholder
// payee is no merchant to remember.
TEST_F(PrivateLineTest, FilingAMaskedLineWithRememberMakesNoRule) {
  const auto own = test_support::add_account(b(), "Savings");
  std::vector<std::int64_t> lines;
  for (const auto* payee : {"BOOKSHOP", "JEWELLER"}) {
    lines.push_back(test_support::add_line(b(), own, "2026-03-04", -900, payee));
    ASSERT_TRUE(b().set_txn_private(lines.back(), true).has_value());
  }
  exchange();
  b_to_a();
  const auto masked = a().db().query_list("SELECT id FROM txn WHERE payee = 'Private' ORDER BY id",
                                          {}, [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(masked.has_value());
  ASSERT_EQ(masked->size(), 2u);
  const auto filed = a().set_category(masked->front(), "Gifts", true);
  ASSERT_TRUE(filed.has_value()) << filed.error();
  EXPECT_EQ(filed->also_updated, 0u);
  EXPECT_EQ(count(a(),
                  "SELECT count(*) FROM txn t JOIN category c ON c.id = t.category_id "
                  "WHERE c.name = 'Gifts'"),
            1);
  EXPECT_EQ(fin_db::settings::get(a().db(), "user_rules").value_or(std::nullopt), std::nullopt);
  both_pass();
  EXPECT_EQ(fin_db::settings::get(b().db(), "user_rules").value_or(std::nullopt), std::nullopt);
}

// Beside a's private line: a private debt whose terms were given before the first pass, a line
// of an account shared as its balance only, and a bill that a private line paid.
class PrivateSettingTest : public PrivateLineTest {
 protected:
  void more_books() override {
    NewDebt debt{"Secret Loan", "Personal loan", 500000, 1999, 5000, std::nullopt};
    const auto loan = a().add_debt(debt);
    ASSERT_TRUE(loan.has_value()) << loan.error();
    ASSERT_TRUE(a().set_account_visibility(*loan, "private").has_value());
    const auto card = test_support::add_account(a(), "Store card", "credit");
    test_support::add_line(a(), card, "2026-03-03", -1500, "PAWN SHOP");
    ASSERT_TRUE(a().set_account_visibility(card, "balance").has_value());
    power = test_support::add_line(a(), checking, "2026-03-05", -4000, "NORTHWIND POWER");
    ASSERT_TRUE(a().set_txn_private(power, true).has_value());
    fin_db::documents::NewDocument bill;
    bill.name = "power.pdf";
    bill.kind = "Bill";
    bill.added = "2026-03-06";
    bill.body = "NORTHWIND POWER CO\nStatement date: 2026-02-20\nAmount due $40.00\n";
    bill.content = {'%', 'P', 'D', 'F'};
    const auto stored = fin_db::documents::insert(a().db(), bill);
    ASSERT_TRUE(stored.has_value());
    document = stored->id;
    ASSERT_TRUE(a().link_receipt(document, power).has_value());
  }

  static std::string lower(std::optional<std::string> text) {
    return fin_core::text::to_lower(text.value_or(""));
  }

  std::int64_t power = 0;
  std::int64_t document = 0;
};

// Each command keeps what it made of a private line or account on this computer, where it
// goes on working; the partner never hears of it.
TEST_F(PrivateSettingTest, NothingPrivateReachesThePartnerThroughASharedSetting) {
  struct Leak {
    std::string what;
    std::string key;
    std::function<bool()> make;
    std::string text;  // lower case
  };
  const std::vector<Leak> leaks{
      {"a category remembered", "user_rules",
       [&] { return a().set_category(mine, "Medical", true).has_value(); }, "pharmacy"},
      {"a side remembered", "side_rules",
       [&] { return a().set_txn_side(mine, "business", true).has_value(); }, "pharmacy"},
      {"a split remembered", "split_rules",
       [&] {
         return a()
             .set_splits(mine, {{"Health", -2000, std::nullopt}, {"Gifts", -2200, std::nullopt}},
                         true)
             .has_value();
       },
       "pharmacy"},
      {"a cancel mark", "cancel_marks",
       [&] { return a().set_cancel_mark("PHARMACY", true).has_value(); }, "pharmacy"},
      {"merged merchant names", "smart_rules",
       [&] { return a().merge_merchants({"PAWN SHOP"}, "Pawnbroker").has_value(); }, "pawn"},
      {"a biller renamed", "biller_names",
       [&] { return a().rename_biller(document, "North Power").has_value(); }, "northwind"},
      {"a private debt's terms", "debt_terms",
       [&] { return a().set_debt_terms("Secret Loan", 2500, 6000).has_value(); }, "secret loan"},
      {"an estimated payment of the line", "estimated_payments",
       [&] {
         return a().add_estimated_payment(2026, "2026-03-02", 4200, "federal", mine).has_value();
       },
       "2026-03-02"},
  };
  // Given before the first pass, the debt's terms went out with it.
  EXPECT_EQ(lower(setting(b(), "debt_terms")).find("secret loan"), std::string::npos);
  for (const auto& leak : leaks) {
    SCOPED_TRACE(leak.what);
    ASSERT_TRUE(leak.make());
    both_pass();
    EXPECT_NE(lower(setting(a(), leak.key)).find(leak.text), std::string::npos);
    EXPECT_EQ(lower(setting(b(), leak.key)).find(leak.text), std::string::npos)
        << *setting(b(), leak.key);
  }
}

// The partner's own entries merge as they always did, around what stays here.
TEST_F(PrivateSettingTest, ThePartnersOwnEntriesMergeAroundWhatStaysHere) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto bread = test_support::add_line(b(), own, "2026-03-04", -600, "BAKERY");
  ASSERT_TRUE(a().set_category(mine, "Medical", true).has_value());
  ASSERT_TRUE(a().set_cancel_mark("PHARMACY", true).has_value());
  ASSERT_TRUE(b().set_category(bread, "Bread", true).has_value());
  ASSERT_TRUE(b().set_cancel_mark("GYM", true).has_value());
  exchange();
  both_pass();
  pass(home.b);
  for (const auto* key : {"user_rules", "cancel_marks"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(lower(setting(a(), key)).find("pharmacy"), std::string::npos);
    EXPECT_EQ(lower(setting(b(), key)).find("pharmacy"), std::string::npos);
  }
  EXPECT_NE(lower(setting(a(), "user_rules")).find("bakery"), std::string::npos);
  EXPECT_EQ(setting(a(), "cancel_marks"), R"(["GYM","PHARMACY"])");
  EXPECT_EQ(setting(b(), "cancel_marks"), R"(["GYM"])");

  // The rule still files a's lines after the partner's rules were merged in.
  const auto again = test_support::add_line(a(), checking, "2026-03-09", -700, "PHARMACY");
  const auto other = test_support::add_line(a(), checking, "2026-03-09", -800, "KIOSK");
  ASSERT_TRUE(a().set_category(other, "Snacks", true).has_value());
  EXPECT_EQ(count(a(), fmt::format("SELECT count(*) FROM txn t JOIN category c ON c.id = "
                                   "t.category_id WHERE t.id = {} AND c.name = 'Medical'",
                                   again)),
            1);
}

// An entry stays here only while what it came from is private: shared again, the line takes it
// along in the next pass, though the setting itself didn't change.
TEST_F(PrivateSettingTest, AnEntryGoesOutOnceItsLineIsSharedAgain) {
  ASSERT_TRUE(a().set_category(mine, "Medical", true).has_value());
  both_pass();
  ASSERT_EQ(setting(b(), "user_rules"), std::nullopt);
  ASSERT_TRUE(a().set_txn_private(mine, false).has_value());
  both_pass();
  EXPECT_NE(lower(setting(b(), "user_rules")).find("pharmacy"), std::string::npos);
  EXPECT_EQ(texts(b(), gid_of(a(), mine)), "PHARMACY|card 1234|for mum|gift|Medical");
}

// Settings that name an account or a line by its id here name the same row on the partner's
// computer, where it has another id; a row that doesn't travel is left out.
TEST_F(PrivateSettingTest, SettingsNamingRowsFindTheSameRowsOnThePartner) {
  // Made on each side before either hears of the other's, so that their ids meet: b's own
  // account and line have the ids that a's have.
  const auto joint = test_support::add_account(a(), "Joint");
  const auto rent = test_support::add_line(a(), joint, "2026-03-01", -120000, "RENT");
  std::int64_t savings = 0;
  for (int spare = 0; savings + 1 < joint; ++spare) {
    savings = test_support::add_account(b(), fmt::format("Spare {}", spare));
  }
  savings = test_support::add_account(b(), "Savings");
  std::int64_t fee = 0;
  while (fee < rent) fee = test_support::add_line(b(), savings, "2026-03-01", -100, "FEE");
  ASSERT_EQ(joint, savings);
  ASSERT_EQ(rent, fee);
  const auto loan = a().db().query_row("SELECT id FROM account WHERE name = 'Secret Loan'", {},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(loan.has_value());
  both_pass();
  exchange();
  b_to_a();
  const auto id_at_b = [&](std::string_view table, std::int64_t id) {
    return b()
        .db()
        .query_row(fmt::format("SELECT b.id FROM {0} b WHERE b.gid = ?1", table),
                   {gid_of_table(a(), table, id)}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  ASSERT_NE(id_at_b("account", joint), joint);

  ASSERT_TRUE(a().set_account_group(joint, "Everyday").has_value());
  ASSERT_TRUE(a().set_account_group(*loan, "Hidden").has_value());
  ASSERT_TRUE(b().set_account_group(savings, "Rainy day").has_value());
  Goal goal;
  goal.name = "Deposit";
  goal.target_cents = 1'000'000;
  goal.by_date = "2027-06-01";
  goal.links = {{joint, 50'000}, {*loan, std::nullopt}};
  ASSERT_TRUE(a().set_goal(goal).has_value());
  ASSERT_TRUE(a().add_estimated_payment(2026, "2026-03-01", 120000, "federal", rent).has_value());
  exchange();
  both_pass();

  const auto groups_at_b = b().account_groups();
  ASSERT_TRUE(groups_at_b.has_value()) << groups_at_b.error();
  EXPECT_EQ(*groups_at_b,
            (AccountGroups{{savings, "Rainy day"}, {id_at_b("account", joint), "Everyday"}}));
  const auto savings_at_a = a().db().query_row("SELECT id FROM account WHERE name = 'Savings'", {},
                                               [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(savings_at_a.has_value());
  EXPECT_EQ(a().account_groups().value_or(AccountGroups{}),
            (AccountGroups{{joint, "Everyday"}, {*loan, "Hidden"}, {*savings_at_a, "Rainy day"}}));

  const auto goals_at = [](App& app) {
    const auto goals = app.goals();
    EXPECT_TRUE(goals.has_value());
    return goals && goals->size() == 1 ? goals->front().links : std::vector<GoalLink>{};
  };
  EXPECT_EQ(goals_at(b()), (std::vector<GoalLink>{{id_at_b("account", joint), 50'000}}));
  EXPECT_EQ(goals_at(a()), goal.links);

  const auto payments = b().estimated_payments(2026);
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments.front().txn_id, id_at_b("txn", rent));
  EXPECT_EQ(a().estimated_payments(2026).front().txn_id, rent);
}

// Figures made from the books for the household's shared plan and budgets count only what both
// computers see: one private line doesn't become a budget, nor part of the plan's spending.
TEST_F(PrivateSettingTest, FiguresForSharedSettingsLeavePrivateLinesOut) {
  const auto gift =
      test_support::add_line(a(), checking, "2026-02-02", -900000, "JEWELLER", "Gifts");
  ASSERT_TRUE(a().set_txn_private(gift, true).has_value());
  test_support::add_line(a(), checking, "2026-02-03", -3000, "GROCER", "Groceries");
  both_pass();
  for (auto* app : {&a(), &b()}) {
    SCOPED_TRACE(app == &a() ? "the owner" : "the partner");
    const auto fill = app->budget_fill("2026-03-15", 1, std::nullopt);
    ASSERT_TRUE(fill.has_value()) << fill.error();
    std::vector<std::string> categories;
    for (const auto& row : fill->rows) categories.push_back(row.category);
    EXPECT_EQ(categories, std::vector<std::string>{"Groceries"});
    test_support::put_setting(*app, "household",
                              test_support::household_text_with({{"p1", "Sam"}}));
    const auto spending = app->use_books_spending();
    ASSERT_TRUE(spending.has_value()) << spending.error();
    EXPECT_EQ(*spending, 3000 * 12);
  }
}

}  // namespace
}  // namespace fin_app
