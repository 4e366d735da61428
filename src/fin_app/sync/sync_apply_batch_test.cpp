#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_new_lines.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_take_in_snapshot.h"
#include "fin_app/sync/sync_write_rows.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"

namespace fin_app {
namespace {

using fin_sync::Hlc;
using fin_sync::Op;

constexpr std::uint64_t kNow = 1'000'000;
const std::string kOwn = "aaaaaaaaaaaaaaaa";
const std::string kPartner = "bbbbbbbbbbbbbbbb";

Hlc at(std::uint64_t ms, std::uint32_t n = 0, const std::string& dev = kPartner) {
  return Hlc{ms, n, dev};
}

fin_json::Value json(std::string_view text) {
  return fin_json::json_read_value(text).value();
}

class ApplyBatchTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    put_setting("sync.device", kOwn);
    account = add_account("Checking");
    ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {account}));
  }

  SyncApplyReport apply(const std::vector<Op>& ops) {
    auto report = app.apply_partner_batch(ops, kNow);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncApplyReport{});
  }

  std::string account_name() {
    return app.db()
        .query_row("SELECT name FROM account WHERE gid = 'a:1'", {},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(no row)");
  }

  std::optional<Hlc> kept_stamp(std::string_view table, std::string_view gid,
                                std::string_view field) {
    return sync::parse_hlc_text(
        fin_db::sync_apply::field_clock(app.db(), table, gid, field).value_or(std::nullopt));
  }

  std::vector<fin_db::sync_apply::SyncConflict> conflicts() {
    return app.household_conflicts().value_or(std::vector<fin_db::sync_apply::SyncConflict>{});
  }

  std::int64_t account = 0;
};

TEST_F(ApplyBatchTest, TheLaterStampWinsInStampOrderAndAnEqualOneIsDropped) {
  // Given out of order: the batch is applied in stamp order.
  const auto report = apply({Op::set("account", "a:1", "name", json(R"("Second")"), at(5, 1)),
                             Op::set("account", "a:1", "name", json(R"("First")"), at(5, 0))});
  EXPECT_EQ(report.applied, 2u);
  EXPECT_EQ(account_name(), "Second");
  EXPECT_EQ(kept_stamp("account", "a:1", "name"), at(5, 1));

  const auto again = apply({Op::set("account", "a:1", "name", json(R"("Other")"), at(5, 1))});
  EXPECT_EQ(again.ignored, 1u);
  EXPECT_EQ(again.applied, 0u);
  EXPECT_EQ(account_name(), "Second");
  EXPECT_TRUE(conflicts().empty());
}

// A line withdrawn here forgot its values: a file of the partner's delivered again must not
// rebuild it from values older than the withdrawal, while a later edit still brings it back.
TEST_F(ApplyBatchTest, AnOlderValueUnderADeleteStampWithNothingKeptIsIgnored) {
  ASSERT_TRUE(
      fin_db::sync_apply::put_tomb(app.db(), "account", "a:9", sync::hlc_text(at(200, 0, kOwn))));
  const auto older = apply({Op::set("account", "a:9", "name", json(R"("Old")"), at(100))});
  EXPECT_EQ(older.ignored, 1u);
  EXPECT_EQ(kept_stamp("account", "a:9", "name"), std::nullopt);
  EXPECT_EQ(fin_db::row_of_gid(app.db(), "account", "a:9").value(), std::nullopt);

  const auto later = apply({Op::set("account", "a:9", "name", json(R"("New")"), at(300))});
  EXPECT_EQ(later.applied, 1u);
  EXPECT_NE(fin_db::row_of_gid(app.db(), "account", "a:9").value(), std::nullopt);
}

// A row made here again from what is kept, past the partner's delete: the partner holds only
// the edit that kept it, so the row goes out whole with the next pass.
TEST_F(ApplyBatchTest, ARowMadeAgainPastThePartnersDeleteIsSentAgain) {
  ASSERT_TRUE(fin_db::sync_apply::put_tomb(app.db(), "account", "a:8", sync::hlc_text(at(200))));
  ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "account", "a:8", "name",
                                            sync::hlc_text(at(300, 0, kOwn)), json(R"("Kept")")));
  ASSERT_TRUE(app.db().execute("DELETE FROM sync_outbox"));
  apply({});
  const auto row = fin_db::row_of_gid(app.db(), "account", "a:8").value();
  ASSERT_NE(row, std::nullopt);
  EXPECT_EQ(app.db()
                .query_row("SELECT count(*) FROM sync_outbox WHERE tbl = 'account' AND rid = ?1 "
                           "AND field = '*'",
                           {*row}, [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            1);
}

TEST_F(ApplyBatchTest, AConflictIsNotedOnlyWhenTheWriterHadNotSeenTheValue) {
  struct Case {
    std::string what;
    std::optional<Hlc> base;
    std::string partner_value;
    bool conflict;
  };
  const std::vector<Case> cases{
      {"an older base of its own", at(90), R"("Joint")", true},
      {"no base", std::nullopt, R"("Joint")", true},
      {"the replaced value's stamp as base", at(100, 0, kOwn), R"("Joint")", false},
      {"the same value, no base", std::nullopt, R"("Mine")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(app.db().execute("DELETE FROM sync_conflict"));
    ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "account", "a:1", "name",
                                              sync::hlc_text(at(100, 0, kOwn)), json(R"("Mine")")));
    auto op = Op::set("account", "a:1", "name", json(c.partner_value), at(120)).with_base(c.base);
    const auto report = apply({op});
    EXPECT_EQ(report.applied, 1u);
    EXPECT_EQ(account_name(), json(c.partner_value).as_string());
    const auto found = conflicts();
    ASSERT_EQ(found.size(), c.conflict ? 1u : 0u);
    if (c.conflict) {
      EXPECT_EQ(found[0].kept, json(c.partner_value));
      EXPECT_EQ(found[0].lost, json(R"("Mine")"));
      const auto lost_at = app.db().query_row("SELECT lost_at || ' ' || at FROM sync_conflict", {},
                                              [](const fin_db::Row& r) { return r.text(0); });
      EXPECT_EQ(lost_at.value_or(""),
                sync::hlc_text(at(100, 0, kOwn)) + " " + sync::hlc_text(at(120)));
    }
  }
}

TEST_F(ApplyBatchTest, ALineWaitsForItsAccountAndADeleteWinsUntilALaterEdit) {
  const std::vector<Op> line{
      Op::set("txn", "t:1", "account", json(R"("a:2")"), at(10)),
      Op::set("txn", "t:1", "day", json(R"("2026-03-02")"), at(10, 1)),
      Op::set("txn", "t:1", "cents", json("-1250"), at(10, 2)),
      Op::set("txn", "t:1", "payee", json(R"("SAFEWAY")"), at(10, 3)),
  };
  auto report = apply(line);
  EXPECT_EQ(report.waiting, 1u);
  EXPECT_EQ(report.conflicts, 0u);
  EXPECT_EQ(fin_db::row_of_gid(app.db(), "txn", "t:1").value(), std::nullopt);

  report = apply({Op::set("account", "a:2", "name", json(R"("Joint card")"), at(20)),
                  Op::set("account", "a:2", "kind", json(R"("credit")"), at(20, 1))});
  EXPECT_EQ(report.waiting, 0u);
  const auto row = fin_db::row_of_gid(app.db(), "txn", "t:1").value();
  ASSERT_TRUE(row.has_value());

  // A delete at 200 beats an edit at 150 in the same batch; an edit at 250 revives the line
  // from everything kept for it.
  report = apply({Op::set("txn", "t:1", "memo", json(R"("lunch")"), at(150)),
                  Op::delete_("txn", "t:1", at(200))});
  EXPECT_EQ(report.applied, 2u);
  EXPECT_EQ(fin_db::row_of_gid(app.db(), "txn", "t:1").value(), std::nullopt);
  report = apply({Op::set("txn", "t:1", "memo", json(R"("dinner")"), at(250))});
  const auto revived = fin_db::row_of_gid(app.db(), "txn", "t:1").value();
  ASSERT_TRUE(revived.has_value());
  const auto fields =
      app.db().query_row("SELECT payee || ' ' || cents || ' ' || memo FROM txn WHERE id = ?1",
                         {*revived}, [](const fin_db::Row& r) { return r.text(0); });
  EXPECT_EQ(fields.value_or(""), "SAFEWAY -1250 dinner");
}

// The statements that read the trash and stepped through a whole table while they ran.
class TrashScans {
 public:
  explicit TrashScans(const fin_db::DbConnection& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_PROFILE, &TrashScans::on_profile, this);
  }
  ~TrashScans() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  TrashScans(const TrashScans&) = delete;
  TrashScans& operator=(const TrashScans&) = delete;

  std::set<std::string> found;

 private:
  static int on_profile(unsigned, void* self, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const std::string sql = sqlite3_sql(stmt);
    if (sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1) > 0 &&
        sql.find("txn_trash") != std::string::npos) {
      static_cast<TrashScans*>(self)->found.insert(sql);
    }
    return 0;
  }
  const fin_db::DbConnection& db_;
};

// A partner's new lines beside a trash of many deleted lines (some of them this computer's copies
// of partner lines it refused): every look-up of the trash they make goes through an index, so
// that a big trash costs the batch nothing per line. One copy's line comes, and the copy goes.
TEST_F(ApplyBatchTest, APartnersNewLinesLookTheTrashUpByIndexOnly) {
  ASSERT_TRUE(app.db().execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO txn_trash(id, deleted_at, row_json, splits_json, links_json, dedupe_key) "
      "SELECT 1000 + i, '2026-03-01', CASE WHEN i % 10 = 0 THEN json_object('id', 1000 + i, "
      "'copy_of', 't:' || i) ELSE json_object('id', 1000 + i, 'gid', 't:gone' || i) END, '[]', "
      "'[]', 'k' || i FROM n"));
  std::vector<Op> ops;
  for (int i = 1; i <= 20; ++i) {
    const std::string gid = fmt::format("t:{}", i);
    ops.push_back(Op::set("txn", gid, "account", json(R"("a:1")"), at(10, 4 * i)));
    ops.push_back(Op::set("txn", gid, "day", json(R"("2026-03-02")"), at(10, 4 * i + 1)));
    ops.push_back(Op::set("txn", gid, "cents", json("-1250"), at(10, 4 * i + 2)));
    ops.push_back(Op::set("txn", gid, "payee", json(R"("SAFEWAY")"), at(10, 4 * i + 3)));
  }
  std::set<std::string> scans;
  {
    const TrashScans watched(app.db());
    const auto report = apply(ops);
    EXPECT_EQ(report.applied, ops.size());
    scans = watched.found;
  }
  EXPECT_EQ(scans, std::set<std::string>{});
  EXPECT_EQ(app.db()
                .query_row("SELECT count(*) FROM txn WHERE payee = 'SAFEWAY'", {},
                           [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            20);
  EXPECT_EQ(app.db()
                .query_row("SELECT count(*) FROM txn_trash WHERE json_extract(row_json, "
                           "'$.copy_of') = 't:10'",
                           {}, [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            0);
}

TEST_F(ApplyBatchTest, WhatIsNotExchangedIsIgnoredAndANewerVersionCountedApart) {
  const auto clock_before = app.load_sync_clock().value();
  const auto report = apply({
      Op::delete_("setting", "goals", at(10)),
      Op::set("setting", "sync.device", "", json(R"("cccccccccccccccc")"), at(11)),
      Op::set("budget", "b:1", "cents", json("5"), at(12)),
      [] {
        auto op = Op::set("account", "a:1", "name", json(R"("Future")"), at(5'000'000));
        op.schema = 2;
        return op;
      }(),
  });
  EXPECT_EQ(report.ignored, 3u);
  EXPECT_EQ(report.too_new, 1u);
  EXPECT_EQ(report.applied, 0u);
  EXPECT_EQ(account_name(), "Checking");
  EXPECT_EQ(fin_db::settings::get(app.db(), "sync.device").value(), kOwn);
  // Neither the newer version nor the ignored table moves the clock: only "setting" did.
  EXPECT_EQ(app.load_sync_clock().value().last.ms, 11u);
  EXPECT_EQ(clock_before.last.ms, 0u);
}

TEST_F(ApplyBatchTest, AStampTwoDaysAheadWinsWithoutMovingTheClock) {
  const std::uint64_t ahead = kNow + 2 * 86'400'000ull;
  const auto report = apply({Op::set("account", "a:1", "name", json(R"("Ahead")"), at(ahead)),
                             Op::set("account", "a:1", "last4", json(R"("1234")"), at(kNow))});
  EXPECT_EQ(report.applied, 2u);
  EXPECT_EQ(account_name(), "Ahead");
  EXPECT_EQ(app.load_sync_clock().value().last.ms, kNow);
}

TEST_F(ApplyBatchTest, SharedSettingsAreMergedAndRewrittenRulesTakeEffect) {
  const auto rules_before = app.rules().size();
  const auto report = apply(
      {Op::set("setting", "goals", "Car", json(R"({"name":"Car","target":5000})"), at(10)),
       Op::set("setting", "user_rules", "ZZTOP CAFE",
               json(R"({"contains":"ZZTOP CAFE","category":"Dining","user":true})"), at(11))});
  EXPECT_EQ(report.settings_changed, (std::vector<std::string>{"goals", "user_rules"}));
  EXPECT_EQ(fin_db::settings::get(app.db(), "goals").value(),
            std::optional<std::string>(R"([{"name":"Car","target":5000}])"));
  EXPECT_EQ(app.rules().size(), rules_before + 1);

  // A batch touching only goals leaves the running rules alone.
  ASSERT_TRUE(app.db().execute("DELETE FROM setting WHERE key = 'user_rules'"));
  apply({Op::set("setting", "goals", "Trip", json(R"({"name":"Trip","target":900})"), at(12))});
  EXPECT_EQ(app.rules().size(), rules_before + 1);
}

// The partner deleted (or withdrew) a line that a later edit here keeps: the partner may hold
// nothing of it any more, so the next pass sends the whole line again.
TEST_F(ApplyBatchTest, ALineKeptByALaterEditHereGoesOutWholeAgain) {
  ASSERT_TRUE(app.set_sync_recording(true).has_value());
  const auto line = add_line(account, "2026-03-02", -500, "Deli");
  ASSERT_TRUE(app.db().execute("UPDATE txn SET gid = 't:5' WHERE id = ?1", {line}));
  ASSERT_TRUE(app.db().execute("DELETE FROM sync_outbox"));
  // Exchanged before the partner's delete at 200, then edited here at 300.
  ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", "t:5", "payee",
                                            sync::hlc_text(at(100)), json(R"("Deli")")));
  ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", "t:5", "note",
                                            sync::hlc_text(at(300, 0, kOwn)), json(R"("")")));
  const std::vector<Op> deleted{Op::delete_("txn", "t:5", at(200))};

  // Queued in the batch's transaction: a refusal rolls it back with the rest.
  ASSERT_TRUE(
      app.db().execute("CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON sync_outbox "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_FALSE(app.apply_partner_batch(deleted, kNow).has_value());
  EXPECT_EQ(fin_db::sync_apply::tomb_clock(app.db(), "txn", "t:5").value(), std::nullopt);
  ASSERT_TRUE(app.db().execute("DROP TRIGGER refuse_outbox"));

  apply(deleted);
  EXPECT_NE(fin_db::row_of_gid(app.db(), "txn", "t:5").value(), std::nullopt);
  const auto ops = app.collect_outgoing_ops(kNow);
  ASSERT_TRUE(ops.has_value()) << ops.error();
  std::vector<std::string> sent;
  for (const auto& op : *ops) {
    if (op.gid == "t:5") sent.push_back(op.field);
  }
  EXPECT_EQ(sent.size(), fin_db::kSyncedTxnFields.size());
  EXPECT_GT(kept_stamp("txn", "t:5", "payee"), std::optional<Hlc>(at(200)));
  // Once every field is stamped above the delete, an edit sends only itself.
  ASSERT_TRUE(app.set_hidden(line, true).has_value());
  const auto next = app.collect_outgoing_ops(kNow + 1000);
  ASSERT_TRUE(next.has_value()) << next.error();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(next->front().field, "hidden");
}

// A batch whose only change is the partner's new name of an account, one that makes its lines
// read as trades, leaves only a note for pairing: the pairing still goes over it in the pass.
TEST_F(ApplyBatchTest, ARenamedAccountsTradesArePairedInThePassThatTakesTheName) {
  const auto trade = add_line(account, "2026-03-02", -50000, "BUY VTI");
  ASSERT_TRUE(app.mark_transfers().has_value());
  ASSERT_TRUE(app.classify_refunds().has_value());
  const auto category = [&] {
    return app.db()
        .query_row(
            "SELECT coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = "
            "t.category_id WHERE t.id = ?1",
            {trade}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(no row)");
  };
  ASSERT_EQ(category(), "");
  const auto notes = [&] {
    return fin_db::test_support::dump(app.db(), "SELECT * FROM follow_up_due ORDER BY id");
  };
  // The line's own notes for the side rules and splits, which this computer's next step takes.
  const auto before = notes();
  apply({Op::set("account", "a:1", "name", json(R"("Brokerage")"), at(10))});
  EXPECT_EQ(category(), "Transfer");
  EXPECT_EQ(notes(), before);
}

TEST_F(ApplyBatchTest, AFailureMidBatchLeavesNothingOfIt) {
  // The second row of the batch makes the store refuse it while rows are written.
  ASSERT_TRUE(
      app.db().execute("CREATE TEMP TRIGGER refuse_memo BEFORE UPDATE OF memo ON txn "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const auto line = add_line(account, "2026-03-02", -500, "Deli");
  ASSERT_TRUE(app.db().execute("UPDATE txn SET gid = 't:9' WHERE id = ?1", {line}));
  const auto failed =
      app.apply_partner_batch({Op::set("account", "a:1", "name", json(R"("Renamed")"), at(10)),
                               Op::set("txn", "t:9", "memo", json(R"("x")"), at(11))},
                              kNow);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("refused"), std::string::npos);
  EXPECT_EQ(account_name(), "Checking");
  EXPECT_EQ(kept_stamp("account", "a:1", "name"), std::nullopt);
  EXPECT_EQ(fin_db::settings::get(app.db(), "sync.clock").value(), std::nullopt);
  const auto flags = app.db().query_row("SELECT applying FROM sync_state WHERE k = 1", {},
                                        [](const fin_db::Row& r) { return r.int64(0); });
  EXPECT_EQ(flags.value_or(-1), 0);
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), std::nullopt);

  // Once the store takes it, the same batch decides afresh and lands whole.
  ASSERT_TRUE(app.db().execute("DROP TRIGGER refuse_memo"));
  const auto report = apply({Op::set("account", "a:1", "name", json(R"("Renamed")"), at(10)),
                             Op::set("txn", "t:9", "memo", json(R"("x")"), at(11))});
  EXPECT_EQ(report.applied, 2u);
  EXPECT_EQ(account_name(), "Renamed");
}

// Books of a few hundred lines in four accounts, settled by the passes over the whole ledger,
// and a partner batch that adds lines among them, moves, changes and uncategorises some and
// deletes others, and (on odd seeds) makes one account a brokerage one. One copy takes the batch
// as the apply does, working the refunds and transfers out only where lines changed; the other
// is first told that every line changed, so that both passes go over the whole ledger. Both
// must end with the same lines and the same history.
class ApplyBatchReferenceTest : public ::testing::TestWithParam<std::uint64_t> {};

constexpr std::array<std::string_view, 8> kPayees = {
    "Alder Cafe", "Birch Market",  "Cedar Fuel", "Dune Books",
    "Elm Grocer", "Fern Pharmacy", "BUY VTI",    "REINVEST DIVIDEND"};

fin_core::Day book_day(int offset) {
  return fin_core::add_days(
      fin_core::Day{std::chrono::year{2025}, std::chrono::January, std::chrono::day{1}}, offset);
}

App reference_books(std::uint64_t seed) {
  App books = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(books, "sync.device", kOwn);
  const std::array<std::pair<std::string_view, std::string_view>, 4> accounts = {
      {{"Checking", "checking"},
       {"Card", "credit"},
       {"Savings", "savings"},
       {"Holdings", "checking"}}};
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const auto id = test_support::add_account(books, accounts[i].first, accounts[i].second);
    EXPECT_TRUE(books.db().execute("UPDATE account SET gid = ?2 WHERE id = ?1",
                                   {id, fmt::format("a:{}", i + 1)}));
  }
  std::mt19937_64 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<fin_db::ledger::NewTxn> rows;
  for (int i = 0; i < 400; ++i) {
    fin_db::ledger::NewTxn row;
    row.account_id = 1 + pick(4);
    row.day = book_day(pick(300));
    row.cents = pick(10) < 7 ? -(100 + 50 * pick(30)) : 100 + 50 * pick(30);
    row.payee = std::string(kPayees[static_cast<std::size_t>(pick(8))]);
    if (pick(4) == 0) row.category = "Groceries";
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(fin_db::ledger::import_txns(books.db(), rows));
  EXPECT_TRUE(books.mark_transfers());
  EXPECT_TRUE(books.classify_refunds());
  return books;
}

std::vector<Op> reference_batch(const App& books, std::uint64_t seed) {
  const auto gids = books.db()
                        .query_list("SELECT gid FROM txn ORDER BY id", {},
                                    [](const fin_db::Row& r) { return r.text(0); })
                        .value();
  std::mt19937_64 rng(seed * 7 + 1);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t ms = 5'000;
  const auto stamp = [&] { return at(++ms); };
  const auto amount = [&] {
    return fin_json::Value(
        static_cast<std::int64_t>((pick(2) == 0 ? -1 : 1) * (100 + 50 * pick(30))));
  };
  std::vector<Op> ops;
  for (int i = 0; i < 25; ++i) {
    const std::string gid = fmt::format("t:new-{}", i);
    ops.push_back(Op::set("txn", gid, "account", fmt::format("a:{}", 1 + pick(4)), stamp()));
    ops.push_back(Op::set("txn", gid, "day", fin_core::format_day(book_day(pick(300))), stamp()));
    ops.push_back(Op::set("txn", gid, "cents", amount(), stamp()));
    ops.push_back(Op::set("txn", gid, "payee",
                          std::string(kPayees[static_cast<std::size_t>(pick(8))]), stamp()));
    ops.push_back(Op::set("txn", gid, "category",
                          pick(3) == 0 ? fin_json::Value("Groceries") : fin_json::Value(),
                          stamp()));
  }
  for (int i = 0; i < 12; ++i) {
    const std::string& gid = gids[static_cast<std::size_t>(pick(static_cast<int>(gids.size())))];
    switch (pick(4)) {
      case 0:
        ops.push_back(Op::set("txn", gid, "cents", amount(), stamp()));
        break;
      case 1:
        ops.push_back(
            Op::set("txn", gid, "day", fin_core::format_day(book_day(pick(300))), stamp()));
        break;
      case 2:
        ops.push_back(Op::set("txn", gid, "category", fin_json::Value(), stamp()));
        break;
      default:
        ops.push_back(Op::delete_("txn", gid, stamp()));
    }
  }
  if (seed % 2 == 1) ops.push_back(Op::set("account", "a:4", "kind", "investment", stamp()));
  return ops;
}

TEST_P(ApplyBatchReferenceTest, RefundsAndTransfersAroundTheBatchMatchTheWholeLedger) {
  App narrowed = reference_books(GetParam());
  App whole = reference_books(GetParam());
  ASSERT_TRUE(whole.db().execute_batch(
      "DELETE FROM follow_up_seen; INSERT INTO follow_up_due(txn_id, account_id, first_day, "
      "last_day, steps) VALUES (NULL, NULL, '1900-01-01', '2999-12-31', 7)"));
  const auto ops = reference_batch(narrowed, GetParam());
  ASSERT_EQ(ops, reference_batch(whole, GetParam()));
  ASSERT_TRUE(narrowed.apply_partner_batch(ops, kNow));
  ASSERT_TRUE(whole.apply_partner_batch(ops, kNow));

  using fin_db::test_support::dump;
  const std::string lines =
      "SELECT t.id, t.gid, t.account_id, t.day, t.cents, t.payee, t.category_id, t.netted, "
      "t.refund, t.side, t.side_by FROM txn t ORDER BY t.id";
  const std::string history =
      "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY id";
  EXPECT_EQ(dump(narrowed.db(), lines), dump(whole.db(), lines));
  EXPECT_EQ(dump(narrowed.db(), history), dump(whole.db(), history));
  // The batch gave the passes something to do.
  EXPECT_GT(fin_db::test_support::count_of(
                narrowed.db(),
                "SELECT count(*) FROM txn WHERE netted = 1 OR refund = 1 OR category_id = "
                "(SELECT id FROM category WHERE name = 'Transfer')"),
            0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ApplyBatchReferenceTest, ::testing::Range<std::uint64_t>(1, 9));

// A partner's snapshot of every kind of row, taken into the seeded books whole (as a change file
// is) and a few changes at a time (as a snapshot read in parts is): both must end alike, row for
// row, stamp for stamp, conflict for conflict. The snapshot holds the partner's own account and
// lines (some private, some deleted for good, some deleted and edited again after), a receipt of
// one of them, which sorts before the lines, and changes to the lines here, some of them older
// than what is kept, some clashing with edits made here, some deleting them.
class SnapshotChunksReferenceTest : public ::testing::TestWithParam<std::uint64_t> {};

// Fields kept here for some of the books' own lines, under this computer's stamps, as an
// exchange before leaves them; then some of those lines are edited here.
void keep_own_fields(App& books, std::uint64_t seed) {
  const auto rows =
      books.db()
          .query_list("SELECT id, gid FROM txn ORDER BY id", {},
                      [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); })
          .value();
  std::mt19937_64 rng(seed * 13 + 5);
  std::uint64_t ms = 2'000;
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    const auto& [id, gid] = rows[i];
    const auto values =
        fin_db::synced_field_value(books.db(), "txn", id, fin_db::kSyncedTxnFields).value();
    ASSERT_TRUE(values.has_value());
    for (const auto& [field, value] : *values) {
      ASSERT_TRUE(fin_db::sync_apply::put_field(books.db(), "txn", gid, field,
                                                sync::hlc_text(at(++ms, 0, kOwn)), value));
    }
    if (rng() % 4 == 0) {
      ASSERT_TRUE(
          books.db().execute("UPDATE txn SET payee = payee || ' (here)' WHERE id = ?1", {id}));
      ASSERT_TRUE(fin_db::sync_apply::put_field(
          books.db(), "txn", gid, "payee", sync::hlc_text(at(++ms, 0, kOwn)),
          fin_json::Value(books.db()
                              .query_row("SELECT payee FROM txn WHERE id = ?1", {id},
                                         [](const fin_db::Row& r) { return r.text(0); })
                              .value())));
    }
  }
}

// One change per field and one delete stamp per row, as a snapshot holds them and in its order:
// the fields by table, gid and field, then the delete stamps by table and gid.
std::vector<Op> in_snapshot_order(std::vector<Op> fields, std::vector<Op> tombs) {
  const auto by_name = [](const Op& x, const Op& y) {
    return std::tie(x.table, x.gid, x.field) < std::tie(y.table, y.gid, y.field);
  };
  const auto same_name = [](const Op& x, const Op& y) {
    return std::tie(x.table, x.gid, x.field) == std::tie(y.table, y.gid, y.field);
  };
  std::stable_sort(fields.begin(), fields.end(), by_name);
  fields.erase(std::unique(fields.begin(), fields.end(), same_name), fields.end());
  std::stable_sort(tombs.begin(), tombs.end(), by_name);
  tombs.erase(std::unique(tombs.begin(), tombs.end(), same_name), tombs.end());
  fields.insert(fields.end(), tombs.begin(), tombs.end());
  return fields;
}

std::vector<Op> partner_snapshot(const App& books, std::uint64_t seed) {
  const auto gids = books.db()
                        .query_list("SELECT gid FROM txn ORDER BY id", {},
                                    [](const fin_db::Row& r) { return r.text(0); })
                        .value();
  std::mt19937_64 rng(seed * 31 + 7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto stamp = [&] { return at(1'000 + static_cast<std::uint64_t>(pick(9'000))); };
  std::vector<Op> fields;
  std::vector<Op> tombs;
  fields.push_back(Op::set("account", "a:p", "name", "Partner checking", at(900)));
  fields.push_back(Op::set("account", "a:p", "kind", "checking", at(900)));
  for (int i = 0; i < 40; ++i) {
    const std::string gid = fmt::format("t:p-{:02}", i);
    const auto account = pick(3) == 0 ? std::string("a:p") : fmt::format("a:{}", 1 + pick(4));
    fields.push_back(Op::set("txn", gid, "account", account, stamp()));
    fields.push_back(
        Op::set("txn", gid, "day", fin_core::format_day(book_day(pick(300))), stamp()));
    fields.push_back(Op::set("txn", gid, "cents",
                             fin_json::Value(static_cast<std::int64_t>(-100 - 25 * pick(40))),
                             stamp()));
    fields.push_back(Op::set("txn", gid, "payee",
                             std::string(kPayees[static_cast<std::size_t>(pick(8))]), stamp()));
    fields.push_back(Op::set("txn", gid, "memo", fmt::format("memo {}", i), stamp()));
    fields.push_back(Op::set("txn", gid, "private", fin_json::Value(pick(5) == 0), stamp()));
    if (pick(6) == 0) tombs.push_back(Op::delete_("txn", gid, at(20'000)));  // gone for good
    if (pick(6) == 0) tombs.push_back(Op::delete_("txn", gid, at(500)));     // edited after
  }
  fields.push_back(Op::set("document", "d:p", "name", "Receipt", stamp()));
  fields.push_back(Op::set("document", "d:p", "kind", "Receipt", stamp()));
  fields.push_back(Op::set("document", "d:p", "txn", "t:p-03", stamp()));
  for (int i = 0; i < 60; ++i) {
    const std::string& gid = gids[static_cast<std::size_t>(pick(static_cast<int>(gids.size())))];
    switch (pick(5)) {
      case 0:
        fields.push_back(Op::set("txn", gid, "payee", fmt::format("Renamed {}", i), stamp()));
        break;
      case 1:
        // Older than anything kept here: dropped.
        fields.push_back(Op::set("txn", gid, "memo", fmt::format("old {}", i), at(3)));
        break;
      case 2:
        fields.push_back(Op::set("txn", gid, "private", fin_json::Value(true), stamp()));
        break;
      case 3:
        fields.push_back(Op::set("txn", gid, "note", fmt::format("note {}", i), stamp()));
        break;
      default:
        tombs.push_back(Op::delete_("txn", gid, stamp()));
    }
  }
  return in_snapshot_order(std::move(fields), std::move(tombs));
}

// Applies the ops as a snapshot's stream in chunks (at least `changes` changes a chunk, `rows` rows
// written at a time) in one committed transaction, counting the ops it handed on.
std::expected<SyncApplyReport, std::string> apply_in_chunks(App& app, const std::vector<Op>& ops,
                                                            std::size_t changes, std::size_t rows,
                                                            std::size_t& handed) {
  testing::set_snapshot_chunks(changes, rows);
  const ChangeStream stream = [&](const ChangeSink& sink) -> std::expected<void, std::string> {
    for (const auto& op : ops) {
      ++handed;
      if (auto taken = sink(Op(op)); !taken) return taken;
    }
    return {};
  };
  auto tx = fin_db::Transaction::begin_joinable_write(app.db());
  if (!tx) return std::unexpected(tx.error().text());
  auto report = apply_snapshot_steps(app, stream, kNow, BatchSource{});
  testing::set_snapshot_chunks(0, 0);
  if (!report) return std::unexpected(std::move(report).error().text);
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
  return std::move(*report);
}

TEST_P(SnapshotChunksReferenceTest, AppliedInChunksItEndsAsAppliedWhole) {
  App whole = reference_books(GetParam());
  App chunked = reference_books(GetParam());
  keep_own_fields(whole, GetParam());
  keep_own_fields(chunked, GetParam());
  const auto ops = partner_snapshot(whole, GetParam());
  ASSERT_EQ(ops, partner_snapshot(chunked, GetParam()));

  const auto whole_report = whole.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(whole_report.has_value()) << whole_report.error();
  std::size_t handed = 0;
  const auto chunked_report = apply_in_chunks(chunked, ops, 5, 3, handed);
  ASSERT_TRUE(chunked_report.has_value()) << chunked_report.error();
  EXPECT_EQ(handed, ops.size());
  EXPECT_EQ(*chunked_report, *whole_report);

  using fin_db::test_support::dump;
  for (const std::string sql :
       {"SELECT * FROM txn ORDER BY id", "SELECT * FROM account ORDER BY id",
        "SELECT id, name, kind, year, added, fields, gid FROM document ORDER BY id",
        "SELECT * FROM receipt_link ORDER BY 1, 2", "SELECT * FROM txn_trash ORDER BY 1",
        "SELECT * FROM sync_field ORDER BY tbl, gid, field",
        "SELECT * FROM sync_tomb ORDER BY tbl, gid", "SELECT * FROM sync_conflict ORDER BY id",
        "SELECT * FROM sync_rowless ORDER BY tbl, gid",
        "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
        "SELECT * FROM sync_origin ORDER BY 1, 2", "SELECT * FROM sync_mark ORDER BY 1",
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY id",
        "SELECT * FROM setting ORDER BY key"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(dump(chunked.db(), sql), dump(whole.db(), sql));
  }
  // The snapshot gave both something of each kind to do.
  EXPECT_GT(whole_report->applied, 0u);
  EXPECT_GT(whole_report->ignored, 0u);
  EXPECT_GT(whole_report->conflicts, 0u);
  EXPECT_GT(
      fin_db::test_support::count_of(whole.db(), "SELECT count(*) FROM txn WHERE gid LIKE 't:p-%'"),
      0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SnapshotChunksReferenceTest, ::testing::Range<std::uint64_t>(1, 7));

// A snapshot's changes in another order than this program's writer puts them (a row's changes
// together, every delete stamp after the fields): read in chunks, whatever the order, it must
// leave what the same changes applied whole leave.
enum class SnapshotOrder : std::uint8_t {
  reversed,       // every change in the opposite order
  deletes_first,  // the delete stamps before the fields
  rows_apart,     // a row's changes dealt out: each row's first change, then each one's second...
  shuffled,       // any order
};

std::vector<Op> in_order(std::vector<Op> ops, SnapshotOrder order, std::uint64_t seed) {
  switch (order) {
    case SnapshotOrder::reversed:
      std::ranges::reverse(ops);
      break;
    case SnapshotOrder::deletes_first:
      std::ranges::stable_partition(
          ops, [](const Op& op) { return op.kind == fin_sync::OpKind::delete_; });
      break;
    case SnapshotOrder::rows_apart: {
      std::vector<std::vector<Op>> rows;
      std::map<std::pair<std::string, std::string>, std::size_t> places;
      for (auto& op : ops) {
        const auto [found, added] = places.try_emplace(std::pair(op.table, op.gid), rows.size());
        if (added) rows.emplace_back();
        rows[found->second].push_back(std::move(op));
      }
      ops.clear();
      for (std::size_t k = 0;; ++k) {
        bool any = false;
        for (auto& row : rows) {
          if (k < row.size()) {
            ops.push_back(std::move(row[k]));
            any = true;
          }
        }
        if (!any) break;
      }
      break;
    }
    case SnapshotOrder::shuffled: {
      std::mt19937_64 rng(seed * 101 + 11);
      std::ranges::shuffle(ops, rng);
      break;
    }
  }
  return ops;
}

// What both books hold, table by table, to compare one with the other. New lines are made
// together a page of rows at a time, and note their additions before their other fields are
// written: the same history entries, each line's in its order.
void expect_same_books(const App& got, const App& expected) {
  using fin_db::test_support::dump;
  for (const std::string sql :
       {"SELECT * FROM txn ORDER BY id", "SELECT * FROM account ORDER BY id",
        "SELECT id, name, kind, year, added, fields, gid FROM document ORDER BY id",
        "SELECT * FROM receipt_link ORDER BY 1, 2", "SELECT * FROM txn_trash ORDER BY 1",
        "SELECT id, txn_id, category_id, cents, side, owner FROM split ORDER BY id",
        "SELECT * FROM category ORDER BY id", "SELECT * FROM account_total ORDER BY 1",
        "SELECT * FROM sync_field ORDER BY tbl, gid, field",
        "SELECT * FROM sync_tomb ORDER BY tbl, gid", "SELECT * FROM sync_conflict ORDER BY id",
        "SELECT * FROM sync_rowless ORDER BY tbl, gid",
        "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
        "SELECT * FROM sync_origin ORDER BY 1, 2", "SELECT * FROM sync_mark ORDER BY 1",
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY txn_id, id",
        "SELECT * FROM setting ORDER BY key"}) {
    SCOPED_TRACE(sql);
    // Only what differs, in the order of the table.
    const auto got_rows = dump(got.db(), sql);
    const auto expected_rows = dump(expected.db(), sql);
    std::vector<std::string> only_got;
    std::vector<std::string> only_expected;
    std::ranges::set_difference(std::set(got_rows.begin(), got_rows.end()),
                                std::set(expected_rows.begin(), expected_rows.end()),
                                std::back_inserter(only_got));
    std::ranges::set_difference(std::set(expected_rows.begin(), expected_rows.end()),
                                std::set(got_rows.begin(), got_rows.end()),
                                std::back_inserter(only_expected));
    EXPECT_EQ(only_got, only_expected);
    if (only_got.empty() && only_expected.empty()) {
      EXPECT_EQ(got_rows, expected_rows);
    }
  }
}

void expect_same_report(const SyncApplyReport& got, const SyncApplyReport& expected) {
  EXPECT_EQ(got.applied, expected.applied);
  EXPECT_EQ(got.ignored, expected.ignored);
  EXPECT_EQ(got.conflicts, expected.conflicts);
  EXPECT_EQ(got.too_new, expected.too_new);
  EXPECT_EQ(got.waiting, expected.waiting);
  EXPECT_EQ(got.settings_changed, expected.settings_changed);
  EXPECT_EQ(got.refused, expected.refused);
  EXPECT_EQ(got.notices, expected.notices);
}

class SnapshotOrderTest
    : public ::testing::TestWithParam<std::tuple<SnapshotOrder, std::uint64_t>> {};

TEST_P(SnapshotOrderTest, InAnyOrderItEndsAsAppliedWhole) {
  const auto [order, seed] = GetParam();
  App whole = reference_books(seed);
  App chunked = reference_books(seed);
  keep_own_fields(whole, seed);
  keep_own_fields(chunked, seed);
  const auto ops = in_order(partner_snapshot(whole, seed), order, seed);

  const auto whole_report = whole.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(whole_report.has_value()) << whole_report.error();
  std::size_t handed = 0;
  const auto chunked_report = apply_in_chunks(chunked, ops, 2, 3, handed);
  ASSERT_TRUE(chunked_report.has_value()) << chunked_report.error();
  expect_same_report(*chunked_report, *whole_report);
  expect_same_books(chunked, whole);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SnapshotOrderTest,
    ::testing::Combine(::testing::Values(SnapshotOrder::reversed, SnapshotOrder::deletes_first,
                                         SnapshotOrder::rows_apart, SnapshotOrder::shuffled),
                       ::testing::Range<std::uint64_t>(1, 4)));

// Small books with one account and one line of this computer's, and a snapshot of a few changes
// in an order this program's writer never gives them, taken whole and two changes a chunk.
struct OrderCase {
  std::string_view name;
  // What the books hold before, given the line here.
  std::function<void(App&, std::int64_t)> before;
  // The snapshot, given the line's gid.
  std::function<std::vector<Op>(const std::string&)> ops;
};

App order_books(const OrderCase& order_case, std::string& gid) {
  App books = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(books, "sync.device", kOwn);
  const auto account = test_support::add_account(books, "Checking", "checking");
  EXPECT_TRUE(books.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {account}));
  // Imported, so that both books give it the same id.
  fin_db::ledger::NewTxn row;
  row.account_id = account;
  row.day = fin_core::parse_day("2026-03-02").value();
  row.cents = -4200;
  row.payee = "PHARMACY";
  EXPECT_TRUE(fin_db::ledger::import_txns(books.db(), {row}));
  const auto line =
      books.db()
          .query_row("SELECT id FROM txn", {}, [](const fin_db::Row& r) { return r.int64(0); })
          .value();
  gid = fin_db::gid_of_row(books.db(), "txn", line).value().value();
  if (order_case.before) order_case.before(books, line);
  return books;
}

class SnapshotOrderCaseTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SnapshotOrderCaseTest, TakenInChunksItEndsAsTakenWhole) {
  std::string gid;
  App whole = order_books(GetParam(), gid);
  App chunked = order_books(GetParam(), gid);
  const auto ops = GetParam().ops(gid);
  const auto whole_report = whole.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(whole_report.has_value()) << whole_report.error();
  std::size_t handed = 0;
  const auto chunked_report = apply_in_chunks(chunked, ops, 2, 1, handed);
  ASSERT_TRUE(chunked_report.has_value()) << chunked_report.error();
  expect_same_report(*chunked_report, *whole_report);
  expect_same_books(chunked, whole);
}

const OrderCase kOrderCases[] = {
    // A delete of a document, any other change, an older name for it, then a later kind that
    // makes it again: the older name is kept under the delete, and the document has it.
    {"OlderNameUnderALaterDelete", nullptr,
     [](const std::string&) {
       return std::vector<Op>{Op::delete_("document", "d:1", at(200)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::set("document", "d:1", "name", "old name", at(100)),
                              Op::set("document", "d:1", "kind", "Receipt", at(300))};
     }},
    // A partner's line deleted before its values come, and made again by a later note.
    {"ALineDeletedBeforeItsValues", nullptr,
     [](const std::string&) {
       return std::vector<Op>{Op::delete_("txn", "t:p", at(200)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::set("txn", "t:p", "account", "a:1", at(100)),
                              Op::set("txn", "t:p", "day", "2026-03-03", at(101)),
                              Op::set("account", "a:1", "kind", "checking", at(150)),
                              Op::set("txn", "t:p", "cents", fin_json::Value(-900), at(102)),
                              Op::set("txn", "t:p", "payee", "KIOSK", at(103)),
                              Op::set("account", "a:1", "closed", fin_json::Value(false), at(150)),
                              Op::set("txn", "t:p", "note", "again", at(300))};
     }},
    // A later value of a line, then its delete, then an older value of another field.
    {"AnOlderSetAfterALaterOne",
     [](App& books, std::int64_t) {
       ASSERT_TRUE(books.apply_partner_batch(
           {Op::set("txn", "t:q", "account", "a:1", at(10)),
            Op::set("txn", "t:q", "day", "2026-03-04", at(11)),
            Op::set("txn", "t:q", "cents", fin_json::Value(-100), at(12))},
           kNow));
     },
     [](const std::string&) {
       return std::vector<Op>{Op::set("txn", "t:q", "payee", "LATER", at(300)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::delete_("txn", "t:q", at(200)),
                              Op::set("account", "a:1", "kind", "checking", at(150)),
                              Op::set("txn", "t:q", "memo", "older", at(100))};
     }},
    // The partner clears a mark set here, in another chunk than its edit of the line's payee:
    // the line stays private, and the clearing is listed.
    {"AClearingOfAMarkSetHereApartFromTheTexts",
     [](App& books, std::int64_t line) { ASSERT_TRUE(books.set_txn_private(line, true)); },
     [](const std::string& gid) {
       return std::vector<Op>{Op::set("txn", gid, "payee", "CHEMIST", at(300)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::set("txn", gid, "private", fin_json::Value(false), at(400))};
     }},
    // The partner's mark was cleared here; its placeholder comes before its own clearing, in
    // another chunk.
    {"APlaceholderApartFromThePartnersClearing",
     [](App& books, std::int64_t line) {
       const auto gid = fin_db::gid_of_row(books.db(), "txn", line).value().value();
       ASSERT_TRUE(books.apply_partner_batch(
           {Op::set("txn", gid, "private", fin_json::Value(1), at(20))}, kNow));
       ASSERT_TRUE(books.db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {line}));
     },
     [](const std::string& gid) {
       return std::vector<Op>{Op::set("txn", gid, "payee", "Private", at(30)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::set("txn", gid, "private", fin_json::Value(0), at(40))};
     }},
    // The partner marks a line of this computer's private in a later chunk than its edit of the
    // line's note, which clashes with the note written here.
    {"AMarkApartFromAClashingText",
     [](App& books, std::int64_t line) {
       ASSERT_TRUE(books.set_note_tags(line, "for mum", ""));
       const auto gid = fin_db::gid_of_row(books.db(), "txn", line).value().value();
       ASSERT_TRUE(fin_db::sync_apply::put_field(books.db(), "txn", gid, "note",
                                                 sync::hlc_text(at(50, 0, kOwn)),
                                                 fin_json::Value("for mum")));
     },
     [](const std::string& gid) {
       return std::vector<Op>{Op::set("txn", gid, "note", "for dad", at(300)),
                              Op::set("account", "a:1", "name", "Everyday", at(150)),
                              Op::set("txn", gid, "private", fin_json::Value(true), at(400))};
     }},
};

INSTANTIATE_TEST_SUITE_P(Orders, SnapshotOrderCaseTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first of them as the issue met it: the document has its older name.
TEST(SnapshotOrderExampleTest, ADocumentMadeAgainKeepsItsOlderName) {
  std::string gid;
  App chunked = order_books(kOrderCases[0], gid);
  std::size_t handed = 0;
  ASSERT_TRUE(apply_in_chunks(chunked, kOrderCases[0].ops(gid), 2, 1, handed));
  EXPECT_EQ(chunked.db()
                .query_row("SELECT name FROM document WHERE gid = 'd:1'", {},
                           [](const fin_db::Row& r) { return r.text(0); })
                .value_or("(none)"),
            "old name");
}

// A line deleted here, which the partner hadn't seen, meets the partner's withdrawal of its
// account; the snapshot changed the line's amount in an earlier chunk. Its maker is told of the
// line as it was kept before the snapshot, as when decided whole.
TEST(SnapshotOrderExampleTest, ACrossedDeleteIsNamedByTheLineAsItWasKept) {
  App books = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(books, "sync.device", kOwn);
  const auto account = test_support::add_account(books, "Checking", "checking");
  ASSERT_TRUE(books.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {account}));
  ASSERT_TRUE(
      books.apply_partner_batch({Op::set("account", "a:p", "name", "Partner checking", at(10)),
                                 Op::set("account", "a:p", "kind", "checking", at(10)),
                                 Op::set("txn", "t:x", "account", "a:p", at(11)),
                                 Op::set("txn", "t:x", "day", "2026-03-02", at(11)),
                                 Op::set("txn", "t:x", "cents", fin_json::Value(-4200), at(11)),
                                 Op::set("txn", "t:x", "payee", "KIOSK", at(11))},
                                kNow));
  const auto line = fin_db::row_of_gid(books.db(), "txn", "t:x").value();
  ASSERT_TRUE(line.has_value());
  ASSERT_TRUE(
      fin_db::delete_txn_to_trash(books.db(), std::vector<std::int64_t>{*line}, "2026-03-10"));
  ASSERT_TRUE(
      fin_db::sync_apply::put_tomb(books.db(), "txn", "t:x", sync::hlc_text(at(500, 0, kOwn))));

  const std::vector<Op> ops{Op::set("txn", "t:x", "cents", fin_json::Value(-9900), at(400)),
                            Op::set("account", "a:1", "name", "Everyday", at(150)),
                            Op::delete_("txn", "t:x", at(600)),
                            Op::delete_("account", "a:p", at(700))};
  testing::set_snapshot_chunks(2, 1);
  const ChangeStream stream = [&](const ChangeSink& sink) -> std::expected<void, std::string> {
    for (const auto& op : ops) {
      if (auto taken = sink(Op(op)); !taken) return taken;
    }
    return {};
  };
  auto tx = fin_db::Transaction::begin_joinable_write(books.db());
  ASSERT_TRUE(tx);
  // Its writer had read none of this computer's files.
  const auto report = apply_snapshot_steps(books, stream, kNow, BatchSource{{}, {}, 0});
  testing::set_snapshot_chunks(0, 0);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(report->notices,
            std::vector<std::string>{
                "Your delete of a line of Partner checking (2026-03-02, -$42.00, KIOSK) wasn't "
                "kept: your partner stopped sharing that account."});
}

}  // namespace
}  // namespace fin_app

namespace fin_app {
namespace {

// A partner's snapshot that sends every synced field of rows, as a whole book sent again does:
// most of its values are what the rows here hold already, and those fields are left unwritten.
// Taken whole and in chunks, it must end exactly as when every field is written, the kept
// totals, history and notes for the steps that follow a write included. It holds the fields of
// half the books' own lines (some renamed, noted, split, hidden, moved to the business side or
// made private there), and new lines of the partner's made of the values of lines here, some of
// them private or split; some lines here were deleted into the trash before.
class HeldFieldsReferenceTest : public ::testing::TestWithParam<std::uint64_t> {};

std::vector<Op> whole_rows_snapshot(const App& books, std::uint64_t seed) {
  const auto rows =
      books.db()
          .query_list("SELECT id, gid FROM txn ORDER BY id", {},
                      [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); })
          .value();
  std::mt19937_64 rng(seed * 17 + 3);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t ms = 30'000;
  // Parts that add up to the line, as every split does.
  const auto split = [](const fin_json::Value& cents) {
    return fin_json::json_read_value(
               fmt::format(R"([{{"category":"Groceries","cents":{},"side":null,"owner":null}}])",
                           fin_db::json_as_i64(cents).value_or(0)))
        .value();
  };
  std::vector<Op> ops;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [id, gid] = rows[i];
    auto values =
        fin_db::synced_field_value(books.db(), "txn", id, fin_db::kSyncedTxnFields).value();
    EXPECT_TRUE(values.has_value());
    if (!values) continue;
    const bool own = i % 2 == 0;
    const std::string target = own ? gid : fmt::format("t:w-{:03}", i);
    if (!own) (*values)["day"] = fin_core::format_day(book_day(pick(300)));
    switch (pick(8)) {
      case 0:
        (*values)["payee"] = fmt::format("Sent again {}", i);
        break;
      case 1:
        (*values)["note"] = fmt::format("note {}", i);
        (*values)["tags"] = "trip";
        break;
      case 2:
        (*values)["splits"] = split((*values)["cents"]);
        break;
      case 3:
        (*values)["hidden"] = fin_json::Value(true);
        (*values)["side"] = "business";
        break;
      case 4:
        (*values)["private"] = fin_json::Value(true);
        break;
      case 5:
        (*values)["category"] = fin_json::Value();
        (*values)["memo"] = "";
        break;
      default:
        break;
    }
    for (const auto& [field, value] : *values) {
      ops.push_back(Op::set("txn", target, field, value, at(++ms)));
    }
  }
  const auto by_name = [](const Op& x, const Op& y) {
    return std::tie(x.table, x.gid, x.field) < std::tie(y.table, y.gid, y.field);
  };
  std::stable_sort(ops.begin(), ops.end(), by_name);
  return ops;
}

// The seeded books with fields kept for some lines, some lines on the business side or noted
// here, and some deleted into the trash.
App held_books(std::uint64_t seed) {
  App books = reference_books(seed);
  keep_own_fields(books, seed);
  EXPECT_TRUE(
      books.db().execute_batch("UPDATE txn SET side = 'business' WHERE id % 11 = 0;"
                               "UPDATE txn SET note = 'kept here' WHERE id % 13 = 0;"));
  const auto deleted = books.db()
                           .query_list("SELECT id FROM txn WHERE id % 37 = 1", {},
                                       [](const fin_db::Row& r) { return r.int64(0); })
                           .value();
  EXPECT_TRUE(fin_db::delete_txn_to_trash(books.db(), deleted, "2025-12-01"));
  return books;
}

TEST_P(HeldFieldsReferenceTest, LeavingHeldFieldsUnwrittenEndsAsWritingEveryOne) {
  App reference = held_books(GetParam());
  App whole = held_books(GetParam());
  App chunked = held_books(GetParam());
  const auto ops = whole_rows_snapshot(reference, GetParam());
  ASSERT_EQ(ops, whole_rows_snapshot(chunked, GetParam()));
  // Every write of a line, counted where no dump looks.
  for (App* books : {&reference, &whole, &chunked}) {
    ASSERT_TRUE(books->db().execute_batch(
        "CREATE TEMP TABLE line_writes (n INTEGER); CREATE TEMP TRIGGER line_written AFTER "
        "UPDATE ON txn BEGIN INSERT INTO line_writes VALUES (1); END;"));
  }

  testing::set_leave_held_fields(false);
  const auto reference_report = reference.apply_partner_batch(ops, kNow);
  testing::set_leave_held_fields(true);
  ASSERT_TRUE(reference_report.has_value()) << reference_report.error();
  const auto whole_report = whole.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(whole_report.has_value()) << whole_report.error();
  std::size_t handed = 0;
  const auto chunked_report = apply_in_chunks(chunked, ops, 40, 7, handed);
  ASSERT_TRUE(chunked_report.has_value()) << chunked_report.error();
  EXPECT_EQ(*whole_report, *reference_report);
  EXPECT_EQ(*chunked_report, *reference_report);

  using fin_db::test_support::dump;
  for (const std::string sql :
       {"SELECT * FROM txn ORDER BY id",
        "SELECT id, txn_id, category_id, cents, side, owner FROM split ORDER BY id",
        "SELECT * FROM category ORDER BY id", "SELECT * FROM txn_trash ORDER BY 1",
        "SELECT * FROM day_total ORDER BY day", "SELECT * FROM account_total ORDER BY 1",
        "SELECT txn_id, account_id, first_day, last_day, steps FROM follow_up_due ORDER BY id",
        "SELECT * FROM sync_field ORDER BY tbl, gid, field",
        "SELECT * FROM sync_conflict ORDER BY id", "SELECT * FROM sync_rowless ORDER BY tbl, gid",
        "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
        "SELECT * FROM sync_origin ORDER BY 1, 2", "SELECT * FROM sync_mark ORDER BY 1",
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY id"}) {
    SCOPED_TRACE(sql);
    const auto expected = dump(reference.db(), sql);
    EXPECT_EQ(dump(whole.db(), sql), expected);
    EXPECT_EQ(dump(chunked.db(), sql), expected);
  }
  // The snapshot made lines, changed some here, and most of what it wrote was held already.
  EXPECT_GT(fin_db::test_support::count_of(reference.db(),
                                           "SELECT count(*) FROM txn WHERE gid LIKE 't:w-%'"),
            100);
  EXPECT_GT(fin_db::test_support::count_of(
                reference.db(), "SELECT count(*) FROM txn WHERE payee LIKE 'Sent again %'"),
            0);
  const auto writes = [](const App& books) {
    return fin_db::test_support::count_of(books.db(), "SELECT count(*) FROM temp.line_writes");
  };
  EXPECT_LT(2 * writes(whole), writes(reference));
  EXPECT_LT(2 * writes(chunked), writes(reference));
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeldFieldsReferenceTest, ::testing::Range<std::uint64_t>(1, 5));

// A snapshot's new lines are made together a page of rows at a time; made one by one instead,
// the books must end alike. The lines are of every kind the making weighs: plain ones and ones
// with a category (known here or not), a note, tags, parts, a side the store refuses, hidden or
// private; ones in an account kept private or shared as its balance only here, in an account not
// here, on a day that is none; a private line of this computer's that comes back from its trash
// and lines deleted here before; lines made again past the partner's delete. Pages of a few rows
// mix them with the books' own lines.
class NewLinesTogetherTest : public ::testing::TestWithParam<std::uint64_t> {};

App books_for_new_lines(std::uint64_t seed) {
  App books = held_books(seed);
  EXPECT_TRUE(books.set_account_visibility(3, "balance").has_value());
  EXPECT_TRUE(books.set_account_visibility(4, "private").has_value());
  // A private line of this computer's, deleted here.
  EXPECT_TRUE(books.db().execute("UPDATE txn SET private = 1 WHERE id = 7"));
  EXPECT_TRUE(fin_db::delete_txn_to_trash(books.db(), std::vector<std::int64_t>{7}, "2025-12-02"));
  return books;
}

std::vector<Op> new_lines_snapshot(const App& books, std::uint64_t seed) {
  // The gids of lines in the trash here (one of them private), sent as the partner's lines.
  const auto trashed = books.db()
                           .query_list(
                               "SELECT json_extract(row_json, '$.gid') FROM txn_trash "
                               "ORDER BY id",
                               {}, [](const fin_db::Row& r) { return r.text(0); })
                           .value();
  std::mt19937_64 rng(seed * 41 + 9);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t ms = 40'000;
  std::vector<Op> ops;
  std::vector<Op> tombs;
  const auto line = [&](const std::string& gid, std::string account) {
    ops.push_back(Op::set("txn", gid, "account", std::move(account), at(++ms)));
    ops.push_back(Op::set("txn", gid, "day", fin_core::format_day(book_day(pick(300))), at(++ms)));
    const auto cents = static_cast<std::int64_t>(-100 - 25 * pick(40));
    // Parts that add up to the line, as every split does.
    const auto split =
        json(fmt::format(R"([{{"category":"Travel","cents":-50,"side":null,"owner":null}},)"
                         R"({{"category":"Food","cents":{},"side":null,"owner":null}}])",
                         cents + 50));
    ops.push_back(Op::set("txn", gid, "cents", fin_json::Value(cents), at(++ms)));
    ops.push_back(Op::set("txn", gid, "payee",
                          std::string(kPayees[static_cast<std::size_t>(pick(8))]), at(++ms)));
    ops.push_back(Op::set("txn", gid, "memo", fmt::format("memo of {}", gid), at(++ms)));
    switch (pick(10)) {
      case 0:
        ops.push_back(Op::set("txn", gid, "category", "Groceries", at(++ms)));
        break;
      case 1:
        ops.push_back(Op::set("txn", gid, "category", "Travel", at(++ms)));
        ops.push_back(Op::set("txn", gid, "note", "on the way", at(++ms)));
        break;
      case 2:
        ops.push_back(Op::set("txn", gid, "tags", "trip", at(++ms)));
        ops.push_back(Op::set("txn", gid, "splits", split, at(++ms)));
        break;
      case 3:
        ops.push_back(Op::set("txn", gid, "side", "sideways", at(++ms)));
        ops.push_back(Op::set("txn", gid, "hidden", fin_json::Value(true), at(++ms)));
        break;
      case 4:
        ops.push_back(Op::set("txn", gid, "private", fin_json::Value(true), at(++ms)));
        break;
      case 5:
        ops.push_back(Op::set("txn", gid, "day", "2025-13-40", at(++ms)));
        break;
      case 6:
        tombs.push_back(Op::delete_("txn", gid, at(100)));
        break;
      default:
        break;
    }
  };
  for (int i = 0; i < 150; ++i) {
    const int where = pick(12);
    line(fmt::format("t:n-{:03}", i), where == 0   ? std::string("a:3")
                                      : where == 1 ? std::string("a:4")
                                      : where == 2 ? std::string("a:none")
                                                   : fmt::format("a:{}", 1 + pick(2)));
  }
  for (const std::string& gid : trashed) line(gid, "a:1");
  return in_snapshot_order(std::move(ops), std::move(tombs));
}

TEST_P(NewLinesTogetherTest, MadeTogetherTheyEndAsMadeOneByOne) {
  App one_by_one = books_for_new_lines(GetParam());
  App together = books_for_new_lines(GetParam());
  const auto ops = new_lines_snapshot(together, GetParam());
  ASSERT_EQ(ops, new_lines_snapshot(one_by_one, GetParam()));

  std::size_t handed = 0;
  testing::set_new_lines_at_once(false);
  const auto one_report = apply_in_chunks(one_by_one, ops, 60, 9, handed);
  testing::set_new_lines_at_once(true);
  ASSERT_TRUE(one_report.has_value()) << one_report.error();
  const auto together_report = apply_in_chunks(together, ops, 60, 9, handed);
  ASSERT_TRUE(together_report.has_value()) << together_report.error();
  EXPECT_EQ(*together_report, *one_report);

  using fin_db::test_support::dump;
  for (const std::string sql :
       {"SELECT * FROM txn ORDER BY id",
        "SELECT id, txn_id, category_id, cents, side, owner FROM split ORDER BY id",
        "SELECT * FROM category ORDER BY id", "SELECT * FROM txn_trash ORDER BY 1",
        "SELECT * FROM day_total ORDER BY day", "SELECT * FROM account_total ORDER BY 1",
        "SELECT * FROM sync_field ORDER BY tbl, gid, field",
        "SELECT * FROM sync_tomb ORDER BY tbl, gid", "SELECT * FROM sync_conflict ORDER BY id",
        "SELECT * FROM sync_rowless ORDER BY tbl, gid",
        "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
        "SELECT * FROM sync_origin ORDER BY 1, 2", "SELECT * FROM sync_mark ORDER BY 1",
        // Lines made together note their additions before their other fields are written: the
        // same entries and notes, each line's in its order.
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY txn_id, id",
        "SELECT txn_id, account_id, first_day, last_day, steps FROM follow_up_due ORDER BY "
        "txn_id, id",
        "SELECT * FROM setting ORDER BY key"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(dump(together.db(), sql), dump(one_by_one.db(), sql));
  }
  // The snapshot made lines of each kind, refused some, and some wait.
  const auto count = [&](std::string_view sql) {
    return fin_db::test_support::count_of(together.db(), sql);
  };
  EXPECT_GT(count("SELECT count(*) FROM txn WHERE gid LIKE 't:n-%'"), 60);
  EXPECT_GT(count("SELECT count(*) FROM txn WHERE gid LIKE 't:n-%' AND category_id IS NOT NULL"),
            0);
  EXPECT_GT(count("SELECT count(*) FROM txn WHERE id = 7"), 0);
  EXPECT_GT(count("SELECT count(*) FROM sync_rowless WHERE gid LIKE 't:n-%'"), 0);
  EXPECT_FALSE(together_report->notices.empty());
  EXPECT_FALSE(together_report->refused.empty());
}

// The same lines sent as a change file's batch: made together there too, they end as made one
// by one.
TEST_P(NewLinesTogetherTest, InABatchTheyEndAsMadeOneByOne) {
  App one_by_one = books_for_new_lines(GetParam());
  App together = books_for_new_lines(GetParam());
  const auto ops = new_lines_snapshot(together, GetParam());

  testing::set_new_lines_at_once(false);
  const auto one_report = one_by_one.apply_partner_batch(ops, kNow);
  testing::set_new_lines_at_once(true);
  ASSERT_TRUE(one_report.has_value()) << one_report.error();
  const auto together_report = together.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(together_report.has_value()) << together_report.error();
  EXPECT_EQ(*together_report, *one_report);

  using fin_db::test_support::dump;
  for (const std::string sql :
       {"SELECT * FROM txn ORDER BY id",
        "SELECT id, txn_id, category_id, cents, side, owner FROM split ORDER BY id",
        "SELECT * FROM category ORDER BY id", "SELECT * FROM txn_trash ORDER BY 1",
        "SELECT * FROM day_total ORDER BY day", "SELECT * FROM account_total ORDER BY 1",
        "SELECT * FROM sync_field ORDER BY tbl, gid, field",
        "SELECT * FROM sync_tomb ORDER BY tbl, gid", "SELECT * FROM sync_conflict ORDER BY id",
        "SELECT * FROM sync_rowless ORDER BY tbl, gid",
        "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
        "SELECT * FROM sync_origin ORDER BY 1, 2", "SELECT * FROM sync_mark ORDER BY 1",
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY txn_id, id",
        "SELECT txn_id, account_id, first_day, last_day, steps FROM follow_up_due ORDER BY "
        "txn_id, id",
        "SELECT * FROM setting ORDER BY key"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(dump(together.db(), sql), dump(one_by_one.db(), sql));
  }
  const auto count = [&](std::string_view sql) {
    return fin_db::test_support::count_of(together.db(), sql);
  };
  EXPECT_GT(count("SELECT count(*) FROM txn WHERE gid LIKE 't:n-%'"), 60);
  EXPECT_GT(count("SELECT count(*) FROM txn WHERE gid LIKE 't:n-%' AND category_id IS NOT NULL"),
            0);
  EXPECT_FALSE(together_report->refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, NewLinesTogetherTest, ::testing::Range<std::uint64_t>(1, 4));

// A whole book sent again over the lines held here (some of them made private, with the
// placeholders) in other orders.
class SnapshotOrderOfBooksTest
    : public ::testing::TestWithParam<std::tuple<SnapshotOrder, std::uint64_t>> {};

TEST_P(SnapshotOrderOfBooksTest, ABookSentAgainEndsAsAppliedWhole) {
  const auto [order, seed] = GetParam();
  App whole = held_books(seed);
  App chunked = held_books(seed);
  const auto ops = in_order(whole_rows_snapshot(whole, seed), order, seed);
  const auto whole_report = whole.apply_partner_batch(ops, kNow);
  ASSERT_TRUE(whole_report.has_value()) << whole_report.error();
  std::size_t handed = 0;
  const auto chunked_report = apply_in_chunks(chunked, ops, 3, 4, handed);
  ASSERT_TRUE(chunked_report.has_value()) << chunked_report.error();
  expect_same_report(*chunked_report, *whole_report);
  expect_same_books(chunked, whole);
}

INSTANTIATE_TEST_SUITE_P(Orders, SnapshotOrderOfBooksTest,
                         ::testing::Combine(::testing::Values(SnapshotOrder::rows_apart,
                                                              SnapshotOrder::shuffled),
                                            ::testing::Values(std::uint64_t{1})));

// The partner marks a line of this computer's private, and an earlier version here clears the
// mark before the partner has taken the clearing: the placeholders the partner sends meanwhile
// (its book sent whole again) never replace this computer's texts; its own clearing of the mark
// lets its texts land again.
TEST_F(ApplyBatchTest, APartnersPlaceholdersStayOffALineWhoseMarkWasClearedHere) {
  const auto line = add_line(account, "2026-03-02", -4200, "PHARMACY");
  const auto gid = fin_db::gid_of_row(app.db(), "txn", line).value().value();
  const auto payee = [&] {
    return app.db()
        .query_row("SELECT payee FROM txn WHERE id = ?1", {line},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  apply({Op::set("txn", gid, "private", json("1"), at(20))});
  ASSERT_EQ(payee(), "PHARMACY");
  ASSERT_TRUE(app.db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {line}));

  apply({Op::set("txn", gid, "payee", json(R"("Private")"), at(30))});
  EXPECT_EQ(payee(), "PHARMACY");

  apply({Op::set("txn", gid, "private", json("0"), at(40)),
         Op::set("txn", gid, "payee", json(R"("CHEMIST")"), at(41))});
  EXPECT_EQ(payee(), "CHEMIST");
}

// Once the clearing made here went out, what the partner writes later is its own edit, even a
// value that looks like a placeholder; what it sent before still stays off.
TEST_F(ApplyBatchTest, APartnersEditAfterTheClearingHereWentOutLands) {
  const auto line = add_line(account, "2026-03-02", -4200, "PHARMACY");
  const auto gid = fin_db::gid_of_row(app.db(), "txn", line).value().value();
  const auto note = [&] {
    return app.db()
        .query_row("SELECT note FROM txn WHERE id = ?1", {line},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  ASSERT_TRUE(app.set_note_tags(line, "for mum", "").has_value());
  apply({Op::set("txn", gid, "private", json("1"), at(20))});
  ASSERT_TRUE(app.db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {line}));
  // The clearing as it went out.
  ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", gid, "private",
                                            sync::hlc_text(at(50, 0, kOwn)), json("0")));
  apply({Op::set("txn", gid, "note", json(R"("")"), at(45))});
  EXPECT_EQ(note(), "for mum");
  apply({Op::set("txn", gid, "note", json(R"("")"), at(60))});
  EXPECT_EQ(note(), "");
}

// A line the partner withdrew that this computer had marked private itself is made again from
// what is kept here once the partner's later change brings it back: the mark is still this
// computer's own, which it alone can clear.
TEST_F(ApplyBatchTest, ALineMadeAgainWithThisComputersOwnMarkKeepsItAsItsOwn) {
  apply({Op::set("txn", "t:1", "account", json(R"("a:1")"), at(10)),
         Op::set("txn", "t:1", "day", json(R"("2026-03-02")"), at(10, 1)),
         Op::set("txn", "t:1", "cents", json("-1250"), at(10, 2)),
         Op::set("txn", "t:1", "payee", json(R"("SAFEWAY")"), at(10, 3))});
  apply({Op::delete_("txn", "t:1", at(30))});
  ASSERT_FALSE(fin_db::row_of_gid(app.db(), "txn", "t:1").value().has_value());
  // What this computer sent of its own mark after the withdrawal.
  ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", "t:1", "private",
                                            sync::hlc_text(at(40, 0, kOwn)), json("1")));
  apply({Op::set("txn", "t:1", "note", json(R"("weekly shop")"), at(35))});
  const auto line = fin_db::row_of_gid(app.db(), "txn", "t:1").value();
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(fin_db::visibility::is_txn_private(app.db(), *line).value_or(false));
  EXPECT_FALSE(fin_db::sync_apply::is_partners_mark(app.db(), "t:1").value_or(true));
  EXPECT_TRUE(app.set_txn_private(*line, false).has_value());
}

}  // namespace
}  // namespace fin_app
