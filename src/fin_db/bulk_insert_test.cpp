// The statement batch written in bulk, its insert triggers' work done once for all its lines,
// against the same batches inserted line by line with the triggers on: over seeded stores with
// trashed keys, household ids already taken, the household sync on and off, kept totals no
// integer holds, categories made on the way and parts left for a new line's id, both stores must
// hold the same rows in every table.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fin_db/bulk_insert.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"

namespace fin_db {
namespace {

using test_support::dump;
using test_support::ok;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One more trigger on txn, doing nothing: the store then takes every batch line by line.
constexpr std::string_view kLineByLine =
    "CREATE TRIGGER line_by_line AFTER INSERT ON txn WHEN 0 BEGIN SELECT 1; END";

// The columns left out of the comparison: the time stamps, which differ by the clock.
const std::set<std::pair<std::string, std::string>> kStamps = {{"txn_history", "at"},
                                                               {"sync_outbox", "ms"}};

// Every table of the store (the engine's own sequences included), each value as the engine
// quotes it, so that an integer and a real of one value differ; rows in their stored order.
std::vector<std::string> table_queries(const DbConnection& db) {
  std::vector<std::string> queries;
  for (const std::string& table :
       dump(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    std::vector<std::string> columns;
    for (const std::string& column :
         dump(db, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table))) {
      if (!kStamps.contains({table, column}))
        columns.push_back(fmt::format("quote(\"{}\")", column));
    }
    // A table without row ids is in the order of its key, which all its columns include.
    const bool rowid = dump(db, fmt::format("SELECT sql LIKE '%WITHOUT ROWID%' FROM sqlite_schema "
                                            "WHERE type = 'table' AND name = '{}'",
                                            table)) == std::vector<std::string>{"0"};
    queries.push_back(fmt::format("SELECT '{}', {} FROM \"{}\" ORDER BY {}", table,
                                  fmt::join(columns, ", "), table,
                                  rowid ? "rowid" : fmt::format("{}", fmt::join(columns, ", "))));
  }
  return queries;
}

DbConnection store(bool line_by_line) {
  DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:one');"
      "INSERT INTO account(id, name, kind, gid) VALUES (2, 'Card', 'credit', 'a:two');"
      "INSERT INTO account(id, name, kind) VALUES (3, 'Savings', 'savings');"
      "UPDATE account SET gid = NULL WHERE id = 3;"));
  if (line_by_line) ok(db.execute_batch(kLineByLine));
  return db;
}

void expect_same(const DbConnection& bulk, const DbConnection& reference) {
  const std::vector<std::string> queries = table_queries(reference);
  ASSERT_EQ(table_queries(bulk), queries);
  for (const std::string& sql : queries) {
    EXPECT_EQ(dump(bulk, sql), dump(reference, sql)) << sql;
  }
}

TEST(BulkInsertTest, StandsInOnlyForTheTriggersItKnows) {
  DbConnection db = test_support::memory_db();
  EXPECT_EQ(ledger::bulk::replaces_insert_triggers(db), true);
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"an unknown trigger", std::string(kLineByLine)},
      {"a known trigger written anew",
       "DROP TRIGGER sync_txn_ins; CREATE TRIGGER sync_txn_ins AFTER INSERT ON txn "
       "BEGIN SELECT 1; END"},
      {"a known trigger gone", "DROP TRIGGER txn_history_added"},
      {"a temporary trigger",
       "CREATE TEMP TRIGGER watching AFTER INSERT ON main.txn BEGIN SELECT 1; END"},
  };
  for (const auto& [name, sql] : changes) {
    SCOPED_TRACE(name);
    DbConnection changed = test_support::memory_db();
    ok(changed.execute_batch(sql));
    EXPECT_EQ(ledger::bulk::replaces_insert_triggers(changed), false);
  }
}

TEST(BulkInsertTest, SeededBatchesLeaveWhatTheTriggersLeaveLineByLine) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    DbConnection bulk = store(false);
    DbConnection reference = store(true);
    ASSERT_EQ(ledger::bulk::replaces_insert_triggers(bulk), true);
    ASSERT_EQ(ledger::bulk::replaces_insert_triggers(reference), false);
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static constexpr const char* kDays[] = {"2025-01-03", "2025-01-04", "2025-01-05",
                                            "2025-02-11", "2025-03-31", "2025-04-01"};
    static constexpr const char* kPayees[] = {"Shop", "Cafe", "Fuel", "Books"};
    // Where the totals no longer fit, only for some seeds.
    const bool huge = seed % 3 == 0;
    const bool sync = seed % 2 == 0;
    for (DbConnection* db : {&bulk, &reference}) {
      if (sync) ok(db->execute_batch("UPDATE sync_state SET on_ = 1"));
      if (seed % 4 == 1)
        ok(
            db->execute_batch("INSERT INTO category(name, kind) VALUES "
                              "('Transfer', 'transfer')"));
      if (seed % 5 == 2) {
        // Parts a store whose keys once went unchecked kept for an id the first batch takes.
        ok(db->execute_batch(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO category(name, kind) VALUES ('Parts', 'expense');"
            "INSERT INTO split(txn_id, category_id, cents, gid) SELECT 3, id, -50, 's:left' "
            "FROM category WHERE name = 'Parts';"
            "PRAGMA foreign_keys = ON;"));
      }
      // A line of another account carrying the household id a statement line of account 1
      // will want (a line moved there, keeping its id).
      ok(db->execute(
          "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
          "payee, dedupe_key, gid) VALUES (2, '2025-01-03', '2025-W01', '2025-01', '2025-Q1', "
          "'2025', -100, 'Shop', 'moved', ?1)",
          {*line_gid("a:one", "1|2025-01-03|-100|Shop|#0")}));
    }
    std::vector<std::vector<ledger::NewTxn>> batches;
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(fmt::format("round {}", round));
      std::vector<ledger::NewTxn> rows;
      for (int i = 0, n = 1 + pick(12); i < n; ++i) {
        ledger::NewTxn row;
        row.account_id = 1 + pick(3);
        row.day = *fin_core::parse_day(kDays[pick(6)]);
        row.cents = huge && pick(3) == 0 ? (pick(2) == 0 ? kMax - pick(3) : -kMax + pick(3))
                                         : (pick(2) == 0 ? -1 : 1) * 100 * (1 + pick(4));
        row.payee = kPayees[pick(4)];
        if (pick(3) == 0) row.memo = "memo";
        static constexpr const char* kCategories[] = {"Food", "Transfer", "Moves"};
        if (pick(2) == 0) row.category = kCategories[pick(3)];
        if (pick(5) == 0) row.stream = "Acme";
        rows.push_back(std::move(row));
      }
      if (round == 0) {
        rows.insert(rows.begin(), {1, *fin_core::parse_day("2025-01-03"), -100, "Shop", "",
                                   std::nullopt, std::nullopt});
      }
      // The second batch again, its newest line deleted in between coming back and staying out.
      if (round == 3) rows = batches[1];
      batches.push_back(rows);
      for (DbConnection* db : {&bulk, &reference}) {
        if (round == 2) {
          // The newest line deleted, and a line typed by hand to be taken over.
          ok(delete_txn_to_trash(*db, {test_support::count_of(*db, "SELECT max(id) FROM txn")},
                                 "2025-06-01"));
          ok(db->execute(
              "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, "
              "cents, payee, dedupe_key) VALUES (1, '2025-02-11', '2025-W07', '2025-02', "
              "'2025-Q1', '2025', -300, 'By hand', 'manual|1|1')"));
        }
        const auto author = round % 2 == 0 ? "statement" : "import";
        history::ActorScope as(*db, author);
        const auto done = ledger::import_txns(*db, rows);
        ASSERT_TRUE(done.has_value()) << done.error().text();
      }
      expect_same(bulk, reference);
      if (::testing::Test::HasFailure()) return;
    }
    // The seeds reached what the bulk write stands in for.
    EXPECT_GT(test_support::count_of(bulk, "SELECT count(*) FROM txn_history"), 0);
    if (sync) {
      EXPECT_GT(test_support::count_of(bulk, "SELECT count(*) FROM sync_outbox"), 0);
    }
    EXPECT_GT(test_support::count_of(bulk, "SELECT count(*) FROM txn_trash"), 0);
    EXPECT_GT(test_support::count_of(bulk, "SELECT count(*) FROM follow_up_due"), 0);
    if (seed % 5 == 2) {
      EXPECT_EQ(test_support::count_of(bulk,
                                       "SELECT count(*) FROM split s JOIN txn t ON "
                                       "t.id = s.txn_id"),
                1);
    }
    if (huge) {
      EXPECT_GT(test_support::count_of(bulk,
                                       "SELECT count(*) FROM day_total WHERE "
                                       "typeof(cents) = 'real'"),
                0);
    }
  }
}

// A statement of more lines than a run: the rows that follow each line are written a run
// of lines at a time, also across lines the trash keeps out, and all at the end when a trigger
// watches the tables they go to (it must see each row as it would line by line).
TEST(BulkInsertTest, ALongBatchLeavesWhatTheTriggersLeaveLineByLine) {
  constexpr std::string_view kWatcher =
      "CREATE TABLE history_seen(txn_id INTEGER);"
      "CREATE TRIGGER history_watch AFTER INSERT ON txn_history "
      "BEGIN INSERT INTO history_seen VALUES (NEW.txn_id); END";
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "a trigger on the history" : "no trigger on the history");
    DbConnection bulk = store(false);
    DbConnection reference = store(true);
    std::vector<ledger::NewTxn> rows;
    for (int i = 0; i < 17'000; ++i) {
      ledger::NewTxn row;
      row.account_id = 1 + i % 3;
      row.day = fin_core::add_days(*fin_core::parse_day("2025-01-01"), i / 200);
      row.cents = (i % 7 == 0 ? 1 : -1) * (100 + i % 997);
      row.payee = fmt::format("Shop {}", i % 50);
      if (i % 3 == 0) row.category = "Food";
      rows.push_back(std::move(row));
    }
    const std::vector<std::string> keys = ledger::import_dedupe_keys(rows);
    for (DbConnection* db : {&bulk, &reference}) {
      ok(db->execute_batch("UPDATE sync_state SET on_ = 1"));
      if (watched) ok(db->execute_batch(kWatcher));
      // Keys deleted before, on both sides of the first run's end: those lines stay out.
      for (const int i : {5, 16'380, 16'390, 16'900}) {
        ok(db->execute(
            "INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) VALUES (?1, ?2, '{}', ?3)",
            {900'000 + i, "2025-06-01", keys[static_cast<std::size_t>(i)]}));
      }
      const auto done = ledger::import_txns(*db, rows);
      ASSERT_TRUE(done.has_value()) << done.error().text();
      EXPECT_EQ(done->inserted, rows.size() - 4);
    }
    expect_same(bulk, reference);
    EXPECT_EQ(test_support::count_of(bulk, "SELECT count(*) FROM follow_up_due"), 17'000 - 4);
  }
}

}  // namespace
}  // namespace fin_db
