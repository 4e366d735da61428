// The follow-up steps of small writes against the whole-ledger passes they replace. Two copies
// of the same seeded random books, each settled by the whole-ledger passes first: one takes the
// write through the App (whose steps look only at what the changed lines reach), the other the
// same store writes followed by every pass over the whole ledger. Both must hold the same lines
// and split parts, row for row.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/import.h"
#include "fin_db/bank.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_ingest/statement.h"
#include "fin_ingest/statement_file.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_core::Day;

constexpr std::string_view kRows =
    "SELECT t.id, t.account_id, t.day, t.cents, t.payee, t.memo, t.category_id, t.netted, "
    "t.refund, t.side, t.side_by, t.hidden, t.note, t.tags, t.merchant, t.external_id, "
    "t.absorbed_bank, "
    // A typed line's key holds a fresh random part in each store.
    "CASE WHEN t.dedupe_key LIKE 'manual|%' THEN 'manual' ELSE t.dedupe_key END "
    "FROM txn t ORDER BY t.id";
constexpr std::string_view kParts =
    "SELECT s.id, s.txn_id, s.category_id, s.cents, s.side FROM split s ORDER BY s.id";

std::vector<std::string> rows_of(const fin_db::DbConnection& db, std::string_view sql) {
  auto rows = db.query_list(sql, {}, [](const fin_db::Row& r) {
    std::string row;
    for (int i = 0; i < r.column_count(); ++i) {
      const fin_db::Value value = r.value(i);
      if (const auto* n = value.if_int64()) {
        row += fmt::format("{}|", *n);
      } else if (const auto* text = value.if_text()) {
        row += fmt::format("'{}'|", *text);
      } else {
        row += "null|";
      }
    }
    return row;
  });
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<std::string>{});
}

constexpr std::array<std::string_view, 12> kPayees = {
    "Alder Cafe",     "Birch Market", "Cedar Fuel",   "Dune Books",  "Elm Grocer", "Fern Pharmacy",
    "Grove Hardware", "Hazel Diner",  "Iris Florist", "Juniper Gym", "Kelp Sushi", "Linden Toys"};

// Row for row, naming the first row that differs.
void expect_same_rows(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  EXPECT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << "row " << i << "\n  got  " << got[i] << "\n  want " << want[i];
      return;
    }
  }
}

Day day_at(int offset) {
  return fin_core::add_days(Day{std::chrono::year{2025}, std::chrono::January, std::chrono::day{1}},
                            offset);
}

// Books of two years in three accounts with what the steps act on: opposite amounts a few days
// apart in two accounts, purchases given back in full or in part, a side rule and a split rule
// (settled by the first passes, so the later ones start from books they already went over).
App seeded_books(std::uint64_t seed, int count = 900, int days = 440, int payees = 12) {
  App app = app_over(prepared_db());
  add_account(app, "Checking");
  add_account(app, "Card", "credit");
  add_account(app, "Savings", "savings");
  std::mt19937_64 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<fin_db::ledger::NewTxn> rows;
  for (int i = 0; i < count; ++i) {
    fin_db::ledger::NewTxn row;
    row.account_id = 1 + pick(3);
    row.day = day_at(pick(days));
    const int kind = pick(10);
    row.cents = kind < 7 ? -(100 + 50 * pick(40)) : 100 + 50 * pick(40);
    row.payee = std::string(kPayees[static_cast<std::size_t>(pick(payees))]);
    if (pick(4) == 0) row.category = "Groceries";
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(fin_db::ledger::import_txns(app.db(), rows));
  put_setting(app, "side_rules", R"({"cedar fuel":"business"})");
  put_setting(app, "split_rules",
              R"({"elm grocer":[{"category":"Food","basisPoints":6000},)"
              R"({"category":"Home","basisPoints":4000}]})");
  return app;
}

void settle(App& app) {
  ASSERT_TRUE(app.mark_transfers());
  ASSERT_TRUE(app.run_smart_rules_on_new());
  ASSERT_TRUE(app.apply_side_rules());
  ASSERT_TRUE(app.apply_split_rules());
  ASSERT_TRUE(app.classify_refunds());
}

// Ten statement lines near the end of the books that pair, refund and match the rules.
std::vector<fin_ingest::StatementLine> statement(std::uint64_t seed, int from = 380) {
  std::mt19937_64 rng(seed * 31 + 7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<fin_ingest::StatementLine> lines;
  for (int i = 0; i < 10; ++i) {
    fin_ingest::StatementLine line;
    line.date = day_at(from + pick(50));
    line.cents = (pick(2) == 0 ? -1 : 1) * (100 + 50 * pick(40));
    line.payee = std::string(kPayees[static_cast<std::size_t>(pick(12))]);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string csv_of(const std::vector<fin_ingest::StatementLine>& lines) {
  std::string text = "Date,Description,Amount\n";
  for (const auto& line : lines) {
    const std::int64_t magnitude = line.cents < 0 ? -line.cents : line.cents;
    text += fmt::format("{},{},{}{}.{:02}\n", fin_core::format_day(line.date), line.payee,
                        line.cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  }
  return text;
}

// The statement imported into the Card account the way the App does it, then every pass over
// the whole ledger.
void import_whole(App& whole, const std::vector<std::uint8_t>& bytes) {
  fin_db::history::ActorScope as_statement(whole.db(), "statement");
  auto read = fin_ingest::parse_statement(bytes, 2026);
  ASSERT_TRUE(read.has_value());
  std::uint64_t uncategorized = 0;
  const auto rows = categorise_statement_lines(*read, 2, false, whole.rules(), uncategorized);
  ASSERT_TRUE(fin_db::ledger::import_txns(whole.db(), rows));
  settle(whole);
}

// Bank rows in the Card account as a sync leaves them (folded where they can be): half of them
// the same payments as the statement's lines, a day or three apart, the rest other amounts.
void add_bank_rows(App& app, const std::vector<fin_ingest::StatementLine>& lines,
                   std::uint64_t seed) {
  std::mt19937_64 rng(seed * 17 + 3);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const Day when = fin_core::add_days(line.date, pick(7) - 3);
    const fin_core::Cents cents = i % 2 == 0 ? line.cents : -(100 + 50 * pick(40));
    const std::string payee =
        pick(2) == 0 ? line.payee : std::string(kPayees[static_cast<std::size_t>(pick(12))]);
    const std::string external = fmt::format("bank-{}-{}", seed, i);
    const fin_db::PeriodKeys keys = fin_db::period_keys(when);
    ASSERT_TRUE(app.db().execute(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, dedupe_key, external_id, pending) VALUES (2,?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
        {fin_core::format_day(when), keys.week, keys.month, keys.quarter, keys.year, cents, payee,
         fin_db::bank::dedupe_key("A", external), external, pick(3) == 0}));
  }
  ASSERT_TRUE(fin_db::bank::reconcile(app.db(), 2));
}

std::int64_t folded(const fin_db::DbConnection& db) {
  return db
      .query_row("SELECT count(*) FROM bank_reconciled", {},
                 [](const fin_db::Row& r) { return r.int64(0); })
      .value_or(-1);
}

// How many of the imported lines (ids above the seeded 900) the steps acted on, by step.
std::array<std::int64_t, 3> acted_on(const fin_db::DbConnection& db) {
  std::array<std::int64_t, 3> counts{};
  const std::array<std::string_view, 3> tests = {
      "category_id = (SELECT id FROM category WHERE name = 'Transfer')",
      "(netted = 1 OR refund = 1)", "side_by = 'rule'"};
  for (std::size_t i = 0; i < tests.size(); ++i) {
    counts[i] =
        db.query_row(fmt::format("SELECT count(*) FROM txn WHERE id > 900 AND {}", tests[i]), {},
                     [](const fin_db::Row& r) { return r.int64(0); })
            .value_or(0);
  }
  return counts;
}

std::int64_t refund_count(const fin_db::DbConnection& db) {
  return db
      .query_row("SELECT count(*) FROM txn WHERE netted = 1 OR refund = 1", {},
                 [](const fin_db::Row& r) { return r.int64(0); })
      .value_or(-1);
}

TEST(FollowUpReferenceTest, ImportsMatchTheWholeLedgerPassesRowForRow) {
  std::array<std::int64_t, 3> acted{};
  std::int64_t folds = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    App scoped = seeded_books(seed);
    App whole = seeded_books(seed);
    const auto lines = statement(seed);
    add_bank_rows(scoped, lines, seed);
    add_bank_rows(whole, lines, seed);
    settle(scoped);
    settle(whole);
    ASSERT_EQ(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
    const auto folded_before = folded(whole.db());

    const std::string text = csv_of(lines);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto summary = scoped.import_statement(bytes, "Card", "credit");
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // The balance after the statement, read from the account's kept sum, is its lines' sum.
    EXPECT_EQ(summary->balance_after_cents,
              scoped.db()
                  .query_row("SELECT a.opening_cents + (SELECT sum(t.cents) FROM txn t WHERE "
                             "t.account_id = a.id) FROM account a WHERE a.id = 2",
                             {}, [](const fin_db::Row& r) { return r.int64(0); })
                  .value());

    {
      fin_db::history::ActorScope as_statement(whole.db(), "statement");
      auto read = fin_ingest::parse_statement(bytes, 2026);
      ASSERT_TRUE(read.has_value());
      std::uint64_t uncategorized = 0;
      const auto rows = categorise_statement_lines(*read, 2, false, whole.rules(), uncategorized);
      ASSERT_TRUE(fin_db::ledger::import_txns(whole.db(), rows));
      ASSERT_TRUE(fin_db::bank::reconcile(whole.db(), 2));
      settle(whole);
    }
    expect_same_rows(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
    expect_same_rows(rows_of(scoped.db(), kParts), rows_of(whole.db(), kParts));
    EXPECT_EQ(folded(scoped.db()), folded(whole.db()));
    folds += folded(whole.db()) - folded_before;
    for (std::size_t i = 0; i < acted.size(); ++i) acted[i] += acted_on(scoped.db())[i];

    // A line typed by hand next, on a day of the statement, of an amount that pairs or refunds.
    const auto& near = lines[seed % lines.size()];
    auto typed = scoped.add_transaction(3, fin_core::format_day(near.date), -near.cents,
                                        "Cedar Fuel", std::nullopt, "");
    ASSERT_TRUE(typed.has_value()) << typed.error();
    fin_db::ledger::NewTxn line;
    line.account_id = 3;
    line.day = near.date;
    line.cents = -near.cents;
    line.payee = "Cedar Fuel";
    line.category = fin_ledger::rules::categorize(whole.rules(), "Cedar Fuel", -near.cents);
    ASSERT_TRUE(fin_db::ledger::insert_manual_txn(whole.db(), line));
    ASSERT_TRUE(whole.mark_transfers());
    ASSERT_TRUE(whole.apply_side_rules());
    expect_same_rows(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
  }
  // The seeds reach every step: pairs, refunds and rule sides among the imported lines.
  EXPECT_GT(acted[0], 0);
  EXPECT_GT(acted[1], 0);
  EXPECT_GT(acted[2], 0);
  EXPECT_GT(folds, 0);  // and bank rows the statement's lines took in
}

// Refunds decide by what earlier refunds took, so a write in the middle of long books reaches
// the refunds after it and depends on those long before: both must come out as the whole pass
// has them, for an import and for a purchase's side set by hand.
TEST(FollowUpReferenceTest, WritesInTheMiddleOfLongBooksMatchTheWholeLedgerPasses) {
  std::int64_t refunds = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // Few payees, so that refunds compete for the same purchases.
    App scoped = seeded_books(seed, 3000, 1500, 3);
    App whole = seeded_books(seed, 3000, 1500, 3);
    // Purchases of one payee on different sides, so which one a refund takes shows.
    for (App* app : {&scoped, &whole}) {
      ASSERT_TRUE(app->db().execute_batch(fmt::format(
          "UPDATE txn SET side = 'business' WHERE cents < 0 AND (id * {}) % 7 < 3", seed + 3)));
    }
    settle(scoped);
    settle(whole);

    const std::string text = csv_of(statement(seed, 700));
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto summary = scoped.import_statement(bytes, "Card", "credit");
    ASSERT_TRUE(summary.has_value()) << summary.error();
    import_whole(whole, bytes);
    expect_same_rows(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
    expect_same_rows(rows_of(scoped.db(), kParts), rows_of(whole.db(), kParts));

    // A purchase of the Card account near the statement, given a side by hand.
    const auto id = scoped.db().query_row(
        fmt::format("SELECT id FROM txn WHERE account_id = 2 AND cents < 0 AND day >= '{}' "
                    "ORDER BY day, id LIMIT 1",
                    fin_core::format_day(day_at(690 + static_cast<int>(seed)))),
        {}, [](const fin_db::Row& r) { return r.int64(0); });
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(scoped.set_txn_side(*id, "business", false));
    ASSERT_TRUE(fin_db::sides::set_txn_side(whole.db(), *id, fin_db::Side::Business));
    ASSERT_TRUE(whole.classify_refunds());
    expect_same_rows(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
    refunds += scoped.db()
                   .query_row("SELECT count(*) FROM txn WHERE refund = 1 AND side_by = 'refund'",
                              {}, [](const fin_db::Row& r) { return r.int64(0); })
                   .value_or(0);
  }
  // Refunds followed their purchases' sides, so the side change had somewhere to go.
  EXPECT_GT(refunds, 0);
}

// A statement of purchases only: after the books' last line no refund can change, so the pass
// stops before reading; in the middle the money that came in later still takes from them.
TEST(FollowUpReferenceTest, PurchasesOnlyMatchTheWholeLedgerPasses) {
  std::int64_t refunds = 0;
  for (const int from : {200, 445}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(fmt::format("from day {}, seed {}", from, seed));
      App scoped = seeded_books(seed);
      App whole = seeded_books(seed);
      settle(scoped);
      settle(whole);
      auto lines = statement(seed, from);
      for (auto& line : lines) line.cents = line.cents < 0 ? line.cents : -line.cents;
      const std::string text = csv_of(lines);
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      const auto before = refund_count(scoped.db());
      auto summary = scoped.import_statement(bytes, "Card", "credit");
      ASSERT_TRUE(summary.has_value()) << summary.error();
      import_whole(whole, bytes);
      expect_same_rows(rows_of(scoped.db(), kRows), rows_of(whole.db(), kRows));
      refunds += refund_count(scoped.db()) - before;
    }
  }
  // Refunds in the middle took from the new purchases.
  EXPECT_GT(refunds, 0);
}

}  // namespace
}  // namespace fin_app
