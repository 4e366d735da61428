// Two computers of one household on two versions: one updated, the other still on the version
// before. That version gives a statement line the id "h:" and the digest of its key, without
// the day, and takes in the partner's batches as it always did: a line of the other id is made
// beside the one of its own, and a partner's mark that comes after the line keeps every text of
// it here. Here a computer stands for that version by the lines it imports (its ids) and, around
// its passes, by testing::set_as_earlier_version; what it sends is what the passes of this
// version send of the same rows.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/filing/filing.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_line_twins.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"
#include "fin_ingest/statement.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

fin_ingest::StatementLine statement_line(std::string payee, std::string memo, fin_core::Cents cents,
                                         std::string_view day) {
  return {std::move(payee), std::move(memo), cents, *fin_core::parse_day(day)};
}

std::vector<fin_ingest::StatementLine> march() {
  return {statement_line("PHARMACY", "card 1234", -4200, "2026-03-02"),
          statement_line("GROCER", "", -1800, "2026-03-03")};
}

// While it lives, the passes of this process take in batches as the earlier version did.
class EarlierVersion {
 public:
  EarlierVersion() { testing::set_as_earlier_version(true); }
  EarlierVersion(const EarlierVersion&) = delete;
  EarlierVersion& operator=(const EarlierVersion&) = delete;
  ~EarlierVersion() { testing::set_as_earlier_version(false); }
};

class TwoVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-two-versions-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    test_support::add_account(a(), "Checking");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.a);
    exchange();
    pass(home.b);
    ASSERT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'Checking'"), 1);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
  }
  void earlier_pass(SimDevice& d) {
    const EarlierVersion earlier;
    pass(d);
  }
  void exchange() { testing::exchange_files(home); }

  // Passes in turn, a first, b on the earlier version while `b_earlier`, a the same while
  // `a_earlier`, till each has taken in what the other wrote.
  void rounds(int n, bool a_earlier, bool b_earlier) {
    for (int i = 0; i < n; ++i) {
      a_earlier ? earlier_pass(home.a) : pass(home.a);
      exchange();
      b_earlier ? earlier_pass(home.b) : pass(home.b);
      exchange();
    }
    a_earlier ? earlier_pass(home.a) : pass(home.a);
  }

  static void import(App& app, std::vector<fin_ingest::StatementLine> lines) {
    auto done = app.add_statement_transactions(std::move(lines), std::nullopt, std::nullopt,
                                               "Checking", "checking");
    ASSERT_TRUE(done.has_value()) << done.error();
    ASSERT_EQ(done->added, 2u);
  }

  // The import of the earlier version: its lines' ids are "h:" and the digest, without the day.
  static void import_as_earlier(App& app, std::vector<fin_ingest::StatementLine> lines) {
    const auto before = count(app, "SELECT coalesce(max(id), 0) FROM txn");
    import(app, std::move(lines));
    ASSERT_TRUE(
        app.db().execute("UPDATE txn SET gid = 'h:' || substr(gid, 14) WHERE id > ?1 AND gid GLOB "
                         "'h:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]:*'",
                         {before}));
    ASSERT_EQ(count(app, fmt::format("SELECT count(*) FROM txn WHERE id > {} AND length(gid) = 34",
                                     before)),
              2);
  }

  // The update to this version: its store's upgrade leaves what household sync does once.
  static void update(App& app) {
    ASSERT_TRUE(app.db().execute(
        "INSERT OR IGNORE INTO sync_once_due(what) VALUES ('line twins'), ('partner marks')", {}));
  }

  static std::int64_t count(App& app, const std::string& sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }
  static std::int64_t line_id(App& app, std::string_view payee) {
    return count(app,
                 fmt::format("SELECT id FROM txn WHERE payee = '{}' ORDER BY id LIMIT 1", payee));
  }
  // Every line's payee, note, tags and category, one text each, in payee order.
  static std::vector<std::string> lines_of(App& app) {
    return app.db()
        .query_list(
            "SELECT t.payee || '|' || t.note || '|' || t.tags || '|' || "
            "coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "ORDER BY t.payee, t.id",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or(std::vector<std::string>{});
  }


  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
};

// Both import one statement between two passes, a updated and b not: each line is one line on
// both, with what each did to it before the passes, and stays one once b updates.
TEST_F(TwoVersionsTest, OneStatementImportedOnBothVersionsIsOneLineOnBoth) {
  import(a(), march());
  import_as_earlier(b(), march());
  ASSERT_TRUE(a().set_note_tags(line_id(a(), "GROCER"), "from her", "").has_value());
  ASSERT_TRUE(b().set_category(line_id(b(), "GROCER"), "Food", false).has_value());
  rounds(3, false, true);
  const std::vector<std::string> lines{"GROCER|from her||Food", "PHARMACY|||"};
  EXPECT_EQ(lines_of(a()), lines);
  EXPECT_EQ(lines_of(b()), lines);
  update(b());
  rounds(2, false, false);
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(lines_of(*app), lines);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn WHERE length(gid) = 34"), 2);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_rowless"), 0);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_conflict"), 0);
  }
}

// a deletes a line of the statement before any pass: the line b made of it under the other id
// goes too, on both, and stays out of a's books.
TEST_F(TwoVersionsTest, ALineDeletedUnderOneIdGoesUnderTheOther) {
  import(a(), march());
  import_as_earlier(b(), march());
  ASSERT_TRUE(a().delete_transactions({line_id(a(), "GROCER")}).has_value());
  rounds(3, false, true);
  EXPECT_EQ(lines_of(a()), std::vector<std::string>{"PHARMACY|||"});
  EXPECT_EQ(lines_of(b()), std::vector<std::string>{"PHARMACY|||"});
  rounds(2, false, false);
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(lines_of(*app), std::vector<std::string>{"PHARMACY|||"});
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_rowless"), 0);
  }
}

// b cleared a's mark on its masked copy, as the earlier version can, and marks the copy private
// again: the mark is a's again, not b's (the copy holds only a's placeholders), so b can't clear
// it, and b's backup keeps the copy as a's.
TEST_F(TwoVersionsTest, AMarkSetAgainOnThePartnersClearedCopyIsThePartners) {
  import(a(), march());
  ASSERT_TRUE(a().set_txn_private(line_id(a(), "PHARMACY"), true).has_value());
  rounds(1, false, false);
  const auto copy = count(
      b(), "SELECT id FROM txn WHERE payee = 'Private' AND gid IN (SELECT gid FROM sync_mark)");
  ASSERT_GT(copy, 0);
  ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {copy}));
  ASSERT_TRUE(b().set_txn_private(copy, true).has_value());
  EXPECT_EQ(count(b(), fmt::format("SELECT count(*) FROM sync_mark WHERE gid = (SELECT gid FROM "
                                   "txn WHERE id = {})",
                                   copy)),
            1);
  const auto cleared = b().set_txn_private(copy, false);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(),
            "Your partner marked this line private, so only their computer can clear the mark.");
}

// Twins made before the update (both imported one statement on different versions, and each
// computer took in the other's lines beside its own): once both run this version, each line is
// one again on both, keeping what either edited, and a conflict where both edited one field.
TEST_F(TwoVersionsTest, TwinsMadeBeforeTheUpdateAreMadeOneKeepingWhatEitherEdited) {
  import(a(), march());
  import_as_earlier(b(), march());
  rounds(2, true, true);
  ASSERT_EQ(count(a(), "SELECT count(*) FROM txn"), 4);
  ASSERT_EQ(count(b(), "SELECT count(*) FROM txn"), 4);
  // Each edits its own line of each pair.
  const auto own = [](App& app, std::string_view payee) {
    return count(app, fmt::format("SELECT id FROM txn WHERE payee = '{}' AND gid NOT IN (SELECT "
                                  "gid FROM sync_origin WHERE tbl = 'txn')",
                                  payee));
  };
  ASSERT_TRUE(a().set_note_tags(own(a(), "GROCER"), "from her", "").has_value());
  ASSERT_TRUE(b().set_category(own(b(), "GROCER"), "Food", false).has_value());
  ASSERT_TRUE(a().set_note_tags(own(a(), "PHARMACY"), "hers", "").has_value());
  ASSERT_TRUE(b().set_note_tags(own(b(), "PHARMACY"), "his", "").has_value());
  rounds(2, true, true);
  ASSERT_EQ(count(a(), "SELECT count(*) FROM txn"), 4);

  update(a());
  update(b());
  rounds(3, false, false);
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn"), 2);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn WHERE length(gid) = 34"), 2);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_rowless"), 0);
  }
  EXPECT_EQ(lines_of(a()), lines_of(b()));
  const auto lines = lines_of(a());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GROCER|from her||Food");
  EXPECT_TRUE(lines[1] == "PHARMACY|hers||" || lines[1] == "PHARMACY|his||") << lines[1];
  // Each computer made the pair one itself, and notes the clash of the two notes.
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(count(*app,
                    "SELECT count(*) FROM sync_conflict WHERE field = 'note' AND ((kept = "
                    "'\"hers\"' AND lost = '\"his\"') OR (kept = '\"his\"' AND lost = "
                    "'\"hers\"'))"),
              1);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_conflict"), 1);
  }
}

// b, on the earlier version, holds a's line whole when a marks it private: it keeps every text
// of the line (marked private), as that version does. Once b updates, the line is masked there:
// what came from a takes its placeholders, and what b wrote itself stays.
TEST_F(TwoVersionsTest, APartnersMarkTakenOnTheEarlierVersionMasksTheLineOnceUpdated) {
  import(a(), march());
  const auto pharmacy = line_id(a(), "PHARMACY");
  ASSERT_TRUE(a().set_note_tags(pharmacy, "for mum", "").has_value());
  rounds(1, false, true);
  const auto copy = line_id(b(), "PHARMACY");
  ASSERT_GT(copy, 0);
  ASSERT_TRUE(b().set_note_tags(copy, "for mum", "his").has_value());
  rounds(1, false, true);

  ASSERT_TRUE(a().set_txn_private(pharmacy, true).has_value());
  rounds(1, false, true);
  const auto texts = [&] {
    return b()
        .db()
        .query_row(
            "SELECT payee || '|' || memo || '|' || note || '|' || tags || '|' || private "
            "FROM txn WHERE id = ?1",
            {copy}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  ASSERT_EQ(texts(), "PHARMACY|card 1234|for mum|his|1");

  update(b());
  rounds(2, false, false);
  EXPECT_EQ(texts(), "Private|||his|1");
  for (const std::string_view text : {"PHARMACY", "card 1234", "for mum"}) {
    EXPECT_EQ(test_support::places_holding(b(), text), std::vector<std::string>{}) << text;
  }
  // a keeps its line as it was.
  EXPECT_EQ(lines_of(a()), (std::vector<std::string>{"GROCER|||", "PHARMACY|for mum|his|"}));
}

// b, on the earlier version, takes in a's late mark of a line it holds whole and, in the same
// pass, the account shared as its balance only: that version put the line in its trash whole,
// texts and all. Once b updates and a shares the account again, b's copy comes back masked, and
// no text of a's stays in b's store.
TEST_F(TwoVersionsTest, ALineTrashedWholeUnderTheEarlierVersionComesBackMasked) {
  import(a(), march());
  const auto pharmacy = line_id(a(), "PHARMACY");
  ASSERT_TRUE(a().set_note_tags(pharmacy, "for mum", "gift").has_value());
  rounds(1, false, false);
  const auto account = count(a(), "SELECT id FROM account WHERE name = 'Checking'");
  ASSERT_EQ(count(b(), "SELECT count(*) FROM txn WHERE note = 'for mum'"), 1);

  ASSERT_TRUE(a().set_txn_private(pharmacy, true).has_value());
  pass(home.a);
  ASSERT_TRUE(a().set_account_visibility(account, "balance").has_value());
  pass(home.a);
  exchange();
  earlier_pass(home.b);
  exchange();
  // What that version left: the line in b's trash whole.
  ASSERT_EQ(count(b(), "SELECT count(*) FROM txn_trash WHERE instr(row_json, 'for mum') > 0"), 1);

  update(b());
  rounds(1, false, false);
  ASSERT_TRUE(a().set_account_visibility(account, "shared").has_value());
  rounds(3, false, false);
  const auto gid = fin_db::gid_of_row(a().db(), "txn", pharmacy).value_or(std::nullopt);
  ASSERT_TRUE(gid.has_value());
  const auto texts = b().db()
                         .query_row(
                             "SELECT payee || '|' || memo || '|' || note || '|' || tags || '|' "
                             "|| private FROM txn WHERE gid = ?1",
                             {*gid}, [](const fin_db::Row& r) { return r.text(0); })
                         .value_or("(gone)");
  EXPECT_EQ(texts, "Private||||1");
  for (const std::string_view text : {"PHARMACY", "card 1234", "for mum", "gift"}) {
    EXPECT_EQ(test_support::places_holding(b(), text), std::vector<std::string>{}) << text;
  }
  EXPECT_EQ(lines_of(a()), (std::vector<std::string>{"GROCER|||", "PHARMACY|for mum|gift|"}));
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 2);
}

}  // namespace
}  // namespace fin_app
