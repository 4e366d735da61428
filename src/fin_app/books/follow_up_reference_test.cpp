// The follow-up steps of small writes against the whole-ledger passes they replace. Two copies
// of the same seeded random books, each settled by the whole-ledger passes first: one takes the
// write through the App (whose steps look only at what the changed lines reach), the other the
// same store writes followed by every pass over the whole ledger. Both must hold the same lines
// and split parts, row for row.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/business.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/history.h"
#include "fin_app/books/month_close.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/import.h"
#include "fin_db/bank.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_db/trash.h"
#include "fin_db/visibility.h"
#include "fin_ingest/statement.h"
#include "fin_ingest/statement_file.h"
#include "fin_ledger/merchant.h"
#include "fin_ledger/rules.h"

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

// The statement imported into the account (the Card account unless named) the way the App does
// it, then every pass over the whole ledger.
void import_whole(App& whole, const std::vector<std::uint8_t>& bytes, std::int64_t account = 2) {
  fin_db::history::ActorScope as_statement(whole.db(), "statement");
  auto read = fin_ingest::parse_statement(bytes, 2026);
  ASSERT_TRUE(read.has_value());
  std::uint64_t uncategorized = 0;
  const auto rows = categorise_statement_lines(*read, account, false, whole.rules(), uncategorized);
  ASSERT_TRUE(fin_db::ledger::import_txns(whole.db(), rows));
  ASSERT_TRUE(fin_db::bank::reconcile(whole.db(), account));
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

// Any sequence of the writes that run the narrowed steps, on small random books, against the
// same writes followed by the whole-ledger passes each one runs: imports, lines typed by hand,
// account and line sides (with and without remembering), months closed and reopened, and (where
// asked) categories set by hand, which run no step, and lines deleted, restored from the trash
// and changes undone, which run the refund pass over the whole ledger or nothing. After every
// write both stores must hold the same lines and split parts. A reopened month, a rule, side or
// category that changed, a line typed by hand, restored or set back, a netted partner freed and
// a line another account's step changed all make lines eligible far from the next write; the
// narrowed steps must still reach them.
class Twins {
 public:
  // The writes a run picks from: the ones that run steps; those and categories set by hand;
  // all of those and deletes, restores and undos.
  enum class Writes { Steps, AndCategories, AndTrashAndUndo, AndSharing };

  explicit Twins(std::uint64_t seed) : narrowed_(books(seed)), whole_(books(seed)), rng_(seed) {
    settle(narrowed_);
    settle(whole_);
  }

  // Runs `steps` random writes of the kinds asked; stops at the first one after which the two
  // stores differ, and tells whether none did.
  bool run(int steps, Writes writes) {
    const int kinds = writes == Writes::Steps             ? 100
                      : writes == Writes::AndCategories   ? 112
                      : writes == Writes::AndTrashAndUndo ? 136
                                                          : 200;
    for (int step = 0; step < steps; ++step) {
      const int kind = pick(kinds);
      if (kind < 30) {
        import_statement();
      } else if (kind < 48) {
        type_line();
      } else if (kind < 60) {
        set_account_side();
      } else if (kind < 74) {
        set_line_side();
      } else if (kind < 87) {
        close_or_reopen(true);
      } else if (kind < 100) {
        close_or_reopen(false);
      } else if (kind < 112) {
        set_line_category();
      } else if (kind < 120) {
        delete_lines();
      } else if (kind < 128) {
        restore_line();
      } else if (kind < 136) {
        undo_change();
      } else {
        change_sharing();
      }
      if (const auto difference = first_difference()) {
        std::string writes;
        for (const auto& entry : log_) writes += "\n  " + entry;
        ADD_FAILURE() << "after write " << step + 1 << ":" << writes << "\n" << *difference;
        return false;
      }
    }
    return true;
  }

  [[nodiscard]] int written() const { return written_; }
  [[nodiscard]] const App& narrowed() const { return narrowed_; }

 private:
  static constexpr std::array<std::string_view, 3> kAccounts = {"Checking", "Savings", "Cash"};
  static constexpr std::array<std::string_view, 5> kSmallPayees = {
      "Alder Cafe", "Cedar Fuel", "Elm Grocer", "Dune Books", "Cedar Fuel Depot"};
  static constexpr std::array<fin_core::Cents, 5> kAmounts = {1000, 2000, 2500, 4000, 6000};
  static constexpr int kDays = 165;  // 2025-10-01 to 2026-03-14, the day before today

  static Day day_of(int offset) {
    return fin_core::add_days(
        Day{std::chrono::year{2025}, std::chrono::October, std::chrono::day{1}}, offset);
  }

  // Three accounts, a few dozen lines of five payees and five amounts (so that lines pair as
  // transfers, give purchases back and compete for them), some business by hand, a side rule of
  // each side, a remembered split, and one month closed on odd seeds.
  static App books(std::uint64_t seed) {
    App app = app_over(prepared_db());
    add_account(app, "Checking");
    add_account(app, "Savings", "savings");
    add_account(app, "Cash");
    std::mt19937_64 rng(seed * 7919 + 1);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<fin_db::ledger::NewTxn> rows;
    const int count = 24 + pick(24);
    for (int i = 0; i < count; ++i) {
      fin_db::ledger::NewTxn row;
      row.account_id = 1 + pick(3);
      row.day = day_of(pick(kDays));
      const fin_core::Cents cents = kAmounts[static_cast<std::size_t>(pick(5))];
      row.cents = pick(3) == 0 ? cents : -cents;
      row.payee = std::string(kSmallPayees[static_cast<std::size_t>(pick(5))]);
      if (pick(8) == 0) row.category = "Groceries";
      if (pick(16) == 0) row.category = "Salary";
      rows.push_back(std::move(row));
    }
    EXPECT_TRUE(fin_db::ledger::import_txns(app.db(), rows));
    EXPECT_TRUE(app.db().execute_batch(
        fmt::format("UPDATE txn SET side = 'business' WHERE id % 9 = {}", seed % 9)));
    put_setting(app, "side_rules", R"({"cedar fuel":"business","dune books":"personal"})");
    put_setting(app, "split_rules",
                R"({"elm grocer":[{"category":"Food","basisPoints":6000},)"
                R"({"category":"Home","basisPoints":4000,"side":"business"}]})");
    if (seed % 2 == 1) put_setting(app, "closed_months", R"(["2025-11"])");
    return app;
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::int64_t pick_account() { return 1 + pick(3); }

  // A refusal must come out the same for both; true when the write went ahead.
  bool went_ahead(const std::expected<void, std::string>& narrowed,
                  const std::expected<void, std::string>& whole) {
    EXPECT_EQ(narrowed.has_value(), whole.has_value())
        << (narrowed ? std::string() : narrowed.error()) << " / "
        << (whole ? std::string() : whole.error());
    if (!narrowed && !whole) {
      EXPECT_EQ(narrowed.error(), whole.error());
    }
    if (narrowed && whole) ++written_;
    return narrowed && whole;
  }

  std::expected<void, std::string> months_open(const std::vector<Day>& days) const {
    for (const Day day : days) {
      if (auto open = whole_.ensure_month_open(day); !open) return open;
    }
    return {};
  }

  void import_statement() {
    const std::int64_t account = pick_account();
    std::vector<fin_ingest::StatementLine> lines(static_cast<std::size_t>(1 + pick(3)));
    std::vector<Day> days;
    for (auto& line : lines) {
      line.date = day_of(pick(kDays));
      const fin_core::Cents cents = kAmounts[static_cast<std::size_t>(pick(5))];
      line.cents = pick(5) < 2 ? cents : -cents;
      line.payee = std::string(kSmallPayees[static_cast<std::size_t>(pick(5))]);
      days.push_back(line.date);
    }
    const std::string text = csv_of(lines);
    log_.push_back(fmt::format("import into {}:\n{}", kAccounts[account - 1], text));
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto name = kAccounts[static_cast<std::size_t>(account - 1)];
    auto summary = narrowed_.import_statement(bytes, name, account == 2 ? "savings" : "checking");
    const auto narrowed =
        summary ? std::expected<void, std::string>() : std::unexpected(summary.error());
    if (!went_ahead(narrowed, months_open(days))) return;
    import_whole(whole_, bytes, account);
  }

  void type_line() {
    const std::int64_t account = pick_account();
    const Day day = day_of(pick(kDays));
    const fin_core::Cents amount = kAmounts[static_cast<std::size_t>(pick(5))];
    const fin_core::Cents cents = pick(5) < 2 ? amount : -amount;
    const std::string payee(kSmallPayees[static_cast<std::size_t>(pick(5))]);
    log_.push_back(fmt::format("typed into {}: {} {} {}", kAccounts[account - 1],
                               fin_core::format_day(day), cents, payee));
    auto typed = narrowed_.add_transaction(account, fin_core::format_day(day), cents, payee,
                                           std::nullopt, "");
    const auto narrowed =
        typed ? std::expected<void, std::string>() : std::unexpected(typed.error());
    if (!went_ahead(narrowed, whole_.ensure_month_open(day))) return;
    fin_db::ledger::NewTxn line;
    line.account_id = account;
    line.day = day;
    line.cents = cents;
    line.payee = payee;
    line.category = fin_ledger::rules::categorize(whole_.rules(), payee, cents);
    ASSERT_TRUE(fin_db::ledger::insert_manual_txn(whole_.db(), line));
    ASSERT_TRUE(whole_.mark_transfers());
    ASSERT_TRUE(whole_.apply_side_rules());
  }

  void set_account_side() {
    const std::int64_t account = pick_account();
    const std::string_view side = pick(2) == 0 ? "business" : "personal";
    log_.push_back(fmt::format("{} side of {}", side, kAccounts[account - 1]));
    const auto narrowed = narrowed_.set_account_side(account, side);
    auto own = fin_db::sides::txn_sides(whole_.db());
    ASSERT_TRUE(own.has_value());
    std::unordered_set<std::int64_t> own_ids;
    for (const auto& [id, line_side] : *own) own_ids.insert(id);
    if (!went_ahead(narrowed, whole_.ensure_account_lines_open(account, own_ids))) return;
    ASSERT_TRUE(fin_db::sides::set_account_side(whole_.db(), account, *fin_db::Side::parse(side)));
    ASSERT_TRUE(whole_.apply_side_rules());
    ASSERT_TRUE(whole_.classify_refunds());
  }

  std::int64_t pick_line() {
    const auto last = whole_.db().query_row("SELECT max(id) FROM txn", {},
                                            [](const fin_db::Row& r) { return r.int64(0); });
    EXPECT_TRUE(last.has_value());
    return 1 + pick(static_cast<int>(last.value_or(1)));
  }

  void set_line_side() {
    const std::int64_t id = pick_line();
    const std::array<std::string_view, 3> sides = {"business", "personal", "all"};
    const std::string_view side = sides[static_cast<std::size_t>(pick(3))];
    const bool remember = pick(3) == 0;
    log_.push_back(fmt::format("line {} {}{}", id, side, remember ? ", remembered" : ""));
    const auto set = narrowed_.set_txn_side(id, side, remember);
    const auto narrowed = set ? std::expected<void, std::string>() : std::unexpected(set.error());
    const auto line = fin_db::ledger::txn_by_id(whole_.db(), id);
    const auto open = line ? whole_.ensure_month_open(line->day)
                           : std::expected<void, std::string>(
                                 std::unexpected(std::string("No such transaction.")));
    if (!went_ahead(narrowed, open)) return;
    const auto chosen = side == "all" ? std::optional<fin_db::Side>()
                                      : std::optional<fin_db::Side>(*fin_db::Side::parse(side));
    ASSERT_TRUE(fin_db::sides::set_txn_side(whole_.db(), id, chosen));
    if (const std::string key = fin_ledger::merchant_key(line->payee); remember && !key.empty()) {
      auto rules = whole_.load_side_rules();
      if (chosen) {
        rules[key] = std::string(chosen->text());
      } else {
        rules.erase(key);
      }
      ASSERT_TRUE(whole_.save_side_rules(rules));
      ASSERT_TRUE(whole_.apply_side_rules());
    }
    ASSERT_TRUE(whole_.classify_refunds());
  }

  // Into and out of the categories the steps treat apart; remembering one refiles other lines
  // and may make a category income.
  void set_line_category() {
    const std::int64_t id = pick_line();
    const std::array<std::string_view, 4> categories = {"Groceries", "Salary", "Transfer", "Fuel"};
    const std::string_view category = categories[static_cast<std::size_t>(pick(4))];
    const bool remember = pick(4) == 0;
    log_.push_back(fmt::format("line {} in {}{}", id, category, remember ? ", remembered" : ""));
    const auto narrowed = narrowed_.set_category(id, category, remember);
    const auto whole = whole_.set_category(id, category, remember);
    (void)went_ahead(
        narrowed ? std::expected<void, std::string>() : std::unexpected(narrowed.error()),
        whole ? std::expected<void, std::string>() : std::unexpected(whole.error()));
  }

  // One line or two; a netted one frees its partner.
  void delete_lines() {
    std::vector<std::int64_t> ids = {pick_line()};
    if (pick(3) == 0) ids.push_back(pick_line());
    log_.push_back(fmt::format("delete {}", fmt::join(ids, ", ")));
    const auto narrowed = narrowed_.delete_transactions(ids);
    const auto whole = whole_.delete_transactions(ids);
    (void)went_ahead(
        narrowed ? std::expected<void, std::string>() : std::unexpected(narrowed.error()),
        whole ? std::expected<void, std::string>() : std::unexpected(whole.error()));
  }

  // Back without its netted and refund marks, and with no pairing of its own.
  void restore_line() {
    const auto deleted = fin_db::trash::list(whole_.db());
    ASSERT_TRUE(deleted.has_value());
    if (deleted->empty()) return;
    const std::int64_t id =
        (*deleted)[static_cast<std::size_t>(pick(static_cast<int>(deleted->size())))].id;
    log_.push_back(fmt::format("restore {}", id));
    (void)went_ahead(narrowed_.restore_transaction(id), whole_.restore_transaction(id));
  }

  // The newest change of a line that can still be taken back (a category, a side, ...); an undo
  // runs no step.
  void undo_change() {
    const std::int64_t id = pick_line();
    const auto newest = [&](App& app) -> std::optional<HistoryEntry> {
      auto entries = app.transaction_history(id);
      if (!entries) return std::nullopt;
      for (auto& entry : *entries) {
        if (entry.can_undo) return std::move(entry);
      }
      return std::nullopt;
    };
    const auto narrowed = newest(narrowed_);
    const auto whole = newest(whole_);
    ASSERT_EQ(narrowed.has_value(), whole.has_value());
    if (!narrowed) return;
    ASSERT_EQ(narrowed->what, whole->what);
    log_.push_back(fmt::format("undo on line {}: {}", id, whole->what));
    (void)went_ahead(narrowed_.undo_history(narrowed->id), whole_.undo_history(whole->id));
  }

  // A line marked private or shared again, or an account's sharing changed: the line, or the
  // account's lines, leave or join what every computer of a household sees whole, which pairs
  // and refunds only within itself.
  void change_sharing() {
    if (pick(3) == 0) {
      const std::int64_t account = pick_account();
      const std::array<std::string_view, 3> sharing = {"shared", "balance", "private"};
      const std::string_view visibility = sharing[static_cast<std::size_t>(pick(3))];
      log_.push_back(fmt::format("{} shared as {}", kAccounts[account - 1], visibility));
      const auto narrowed = narrowed_.set_account_visibility(account, visibility);
      const auto whole = fin_db::visibility::set_account_visibility(
          whole_.db(), account, *fin_db::Visibility::parse(visibility));
      if (!went_ahead(narrowed, whole ? std::expected<void, std::string>()
                                      : std::unexpected(whole.error().text()))) {
        return;
      }
    } else {
      const std::int64_t id = pick_line();
      const bool on = pick(2) == 0;
      log_.push_back(fmt::format("line {} {}", id, on ? "private" : "shared"));
      const auto narrowed = narrowed_.set_txn_private(id, on);
      const auto whole = fin_db::visibility::set_txn_private(whole_.db(), id, on);
      if (!went_ahead(narrowed, whole ? std::expected<void, std::string>()
                                      : std::unexpected(std::string("No such transaction.")))) {
        return;
      }
    }
    ASSERT_TRUE(whole_.classify_refunds());
    ASSERT_TRUE(whole_.mark_transfers());
  }

  // Months of the books that are over, so that each can be closed.
  void close_or_reopen(bool close) {
    const Day first = fin_core::add_days(day_of(0), 31 * pick(5));
    const std::string month = fin_core::format_month(fin_core::Month{first.year(), first.month()});
    log_.push_back(fmt::format("{} {}", close ? "close" : "reopen", month));
    for (App* app : {&narrowed_, &whole_}) {
      auto done = close ? app->close_month(month) : app->reopen_month(month);
      ASSERT_TRUE(done.has_value()) << done.error();
    }
    ++written_;
  }

  [[nodiscard]] std::optional<std::string> first_difference() const {
    // Each line's parts first, so that a difference there names the line and its day.
    constexpr std::string_view kPartsOfLines =
        "SELECT t.id, t.day, (SELECT group_concat(s.cents || ' ' || s.category_id, ', ') FROM "
        "split s WHERE s.txn_id = t.id) FROM txn t ORDER BY t.id";
    for (const std::string_view sql : {kRows, kPartsOfLines, kParts}) {
      const auto got = rows_of(narrowed_.db(), sql);
      const auto want = rows_of(whole_.db(), sql);
      for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string none = "(none)";
        const std::string& a = i < got.size() ? got[i] : none;
        const std::string& b = i < want.size() ? want[i] : none;
        if (a != b) {
          return fmt::format("row {} of {}\n  narrowed {}\n  whole    {}", i,
                             sql == kParts ? "the split parts" : "the lines", a, b);
        }
      }
    }
    return std::nullopt;
  }

  App narrowed_;
  App whole_;
  std::mt19937_64 rng_;
  std::vector<std::string> log_;
  int written_ = 0;
};

std::int64_t count_of(const App& app, std::string_view where) {
  return app.db()
      .query_row(fmt::format("SELECT count(*) FROM txn WHERE {}", where), {},
                 [](const fin_db::Row& r) { return r.int64(0); })
      .value_or(0);
}

TEST(FollowUpReferenceTest, AnySequenceOfWritesOnSmallBooksMatchesTheWholeLedgerPasses) {
  int written = 0;
  std::array<std::int64_t, 3> reached{};
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Twins twins(seed);
    if (!twins.run(24, Twins::Writes::AndCategories)) continue;
    written += twins.written();
    reached[0] += count_of(twins.narrowed(), "side_by = 'rule'");
    reached[1] += count_of(twins.narrowed(), "side_by = 'refund'");
    reached[2] += count_of(twins.narrowed(), "id IN (SELECT txn_id FROM split)");
  }
  // Most writes went ahead, and the books hold what each step does.
  EXPECT_GT(written, 50 * 24 / 2);
  for (const std::int64_t count : reached) EXPECT_GT(count, 0);
}

// The same with lines deleted, restored from the trash and changes undone in the mix: each can
// leave a pair of lines eligible as a transfer far from the next write that pairs.
TEST(FollowUpReferenceTest, SequencesWithDeletesRestoresAndUndoMatchTheWholeLedgerPasses) {
  int written = 0;
  std::int64_t paired = 0;
  std::int64_t restored = 0;
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Twins twins(seed);
    if (!twins.run(30, Twins::Writes::AndTrashAndUndo)) continue;
    written += twins.written();
    paired += count_of(twins.narrowed(),
                       "category_id = (SELECT id FROM category WHERE name = 'Transfer')");
    restored += twins.narrowed()
                    .db()
                    .query_row("SELECT count(*) FROM txn_history WHERE who = 'restore'", {},
                               [](const fin_db::Row& r) { return r.int64(0); })
                    .value_or(0);
  }
  EXPECT_GT(written, 50 * 30 / 2);
  EXPECT_GT(paired, 0);
  EXPECT_GT(restored, 0);
}

// The same with lines marked private and accounts kept private or shared as their balance only,
// and shared again, in the mix: a line that joins what every computer sees whole may pair or
// net with lines far from the next write.
TEST(FollowUpReferenceTest, SequencesWithSharingChangesMatchTheWholeLedgerPasses) {
  int written = 0;
  std::int64_t paired = 0;
  std::int64_t netted = 0;
  std::int64_t kept = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Twins twins(seed);
    if (!twins.run(30, Twins::Writes::AndSharing)) continue;
    written += twins.written();
    paired += count_of(twins.narrowed(),
                       "category_id = (SELECT id FROM category WHERE name = 'Transfer')");
    netted += count_of(twins.narrowed(), "netted = 1");
    kept += count_of(twins.narrowed(),
                     "private = 1 OR account_id IN (SELECT id FROM account WHERE visibility <> "
                     "'shared')");
  }
  EXPECT_GT(written, 40 * 30 / 2);
  EXPECT_GT(paired, 0);
  EXPECT_GT(netted, 0);
  EXPECT_GT(kept, 0);
}

// Seeds on which the steps narrowed to the write alone left the books apart from the whole
// passes, each with what it showed then.
TEST(FollowUpReferenceTest, SeedsThatShowedLinesTheNarrowedStepsMissed) {
  const std::vector<std::pair<std::uint64_t, std::string_view>> seeds = {
      {3,
       "a line of November, reopened, kept no side of its merchant's rule through an import "
       "and a line typed by hand"},
      {17,
       "a line of November, reopened, stayed without its remembered split after an import "
       "into another account"},
      {106,
       "money typed by hand into Savings took its purchase's business side only after a "
       "write to Savings itself, not after a side change on Checking"},
      {354,
       "money typed by hand into Checking took its purchase's business side (the purchase "
       "in Checking) only after a write to Checking, not after an import into Savings"},
  };
  for (const auto& [seed, showed] : seeds) {
    SCOPED_TRACE(fmt::format("seed {}: {}", seed, showed));
    Twins twins(seed);
    EXPECT_TRUE(twins.run(24, Twins::Writes::Steps));
  }
}

}  // namespace
}  // namespace fin_app
