// The period totals and month sums read from the kept day totals against the line queries they
// replace: over seeded stores taking every kind of write the app and a partner's sync make,
// figures no integer holds, days the writers never write, and the totals the upgrade builds
// from the lines already there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/grain.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "fin_db/sync_apply.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"
#include "fin_json/value.h"

namespace fin_db {
namespace {

using fin_core::Day;
using fin_core::Grain;
using test_support::count_of;
using test_support::ok;
using test_support::some_line;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Day day_of(const char* text) {
  return *fin_core::parse_day(text);
}

// A failure as the engine gives it, without the column text it names (the query's own).
std::string failure_text(const DbError& error) {
  const std::string text = error.text();
  return "error: " + text.substr(0, text.find(", name: "));
}

std::string text_of(const std::expected<std::vector<ledger::CashFlowPeriod>, DbError>& rows) {
  if (!rows) return failure_text(rows.error());
  std::string text;
  for (const auto& p : *rows) {
    text += fmt::format("{}|{}|{}|{}|{}\n", p.period, p.income, p.spending, p.net, p.count);
  }
  return text;
}

std::string text_of(const std::expected<std::vector<ledger::MonthSum>, DbError>& rows) {
  if (!rows) return failure_text(rows.error());
  std::string text;
  for (const auto& m : *rows) text += fmt::format("{}|{}\n", m.month, m.cents);
  return text;
}

constexpr Grain kGrains[] = {Grain::Week, Grain::Month, Grain::Quarter, Grain::Year};

// Every reader of the kept totals against its line query, over ranges that start and end
// inside periods and months.
void expect_line_answers(const DbConnection& db) {
  const std::pair<const char*, const char*> ranges[] = {{"2024-03-10", "2026-05-20"},
                                                        {"2025-02-11", "2025-02-11"}};
  for (const auto& [first, last] : ranges) {
    for (const Grain grain : kGrains) {
      EXPECT_EQ(text_of(ledger::totals_by_period_all_sides(db, day_of(first), day_of(last), grain)),
                text_of(ledger::line_totals_by_period(db, day_of(first), day_of(last), grain,
                                                      std::nullopt)))
          << fin_core::grain::grain_name(grain) << " " << first << ".." << last;
    }
  }
  const std::pair<const char*, const char*> months[] = {{"1900-01-01", "2100-12-31"},
                                                        {"2025-02-10", "2025-11-03"}};
  for (const auto& [first, last] : months) {
    EXPECT_EQ(text_of(ledger::month_sums_between(db, day_of(first), day_of(last))),
              text_of(ledger::line_month_sums_between(db, day_of(first), day_of(last))))
        << first << ".." << last;
  }
}

void add_accounts(const DbConnection& db) {
  ok(
      db.execute_batch("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking');"
                       "INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit');"
                       "INSERT INTO account(id, name, kind) VALUES (3, 'Savings', 'savings');"));
}

// Runs the seeded writes, checking every reader after each; false once a check failed.
bool run_seeded_writes(std::uint64_t seed, int steps) {
  DbConnection db = test_support::memory_db();
  add_accounts(db);
  std::mt19937_64 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto amount = [&] { return std::int64_t{pick(40'001)} - 20'000; };
  // Few days, so that lines share them and weeks cross months and years.
  const auto day = [&] {
    static constexpr const char* kDays[] = {"2024-03-10", "2024-12-30", "2025-01-01", "2025-02-11",
                                            "2025-03-31", "2025-04-01", "2025-11-03", "2025-12-29",
                                            "2026-01-04", "2026-05-20", "2023-06-01", "2027-01-01"};
    return kDays[pick(12)];
  };
  const auto category = [&]() -> std::optional<std::string> {
    static constexpr const char* kNames[] = {"Food", "Home", "Transfer", "Moves"};
    const int n = pick(5);
    if (n == 4) return std::nullopt;
    return kNames[n];
  };
  int round = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(fmt::format("seed {} step {}", seed, step));
    const std::int64_t line = some_line(db, rng);
    switch (pick(16)) {
      case 0:
      case 1: {  // a statement
        std::vector<ledger::NewTxn> rows;
        for (int i = 0, n = 1 + pick(6); i < n; ++i) {
          ledger::NewTxn row;
          row.account_id = 1 + pick(3);
          row.day = day_of(day());
          row.cents = amount();
          row.payee = fmt::format("Shop {}", ++round);
          row.category = category();
          rows.push_back(std::move(row));
        }
        ok(ledger::import_txns(db, rows));
        break;
      }
      case 2: {  // typed by hand
        ledger::NewTxn row;
        row.account_id = 1;
        row.day = day_of(day());
        row.cents = amount();
        row.payee = "By hand";
        row.category = category();
        ok(ledger::insert_manual_txn(db, row));
        break;
      }
      case 3:
        if (line) ok(ledger::set_category(db, line, category()));
        break;
      case 4:  // a partner's day, amount or category
        if (line) {
          ok(sync_apply::apply_field(db, "txn", line, "day", fin_json::Value(day())));
          ok(sync_apply::apply_field(db, "txn", line, "cents", fin_json::Value(amount())));
          const auto name = category();
          ok(sync_apply::apply_field(db, "txn", line, "category",
                                     name ? fin_json::Value(*name) : fin_json::Value()));
        }
        break;
      case 5:  // the flags
        if (line) {
          const bool on = pick(2) == 1;
          switch (pick(3)) {
            case 0:
              ok(ledger::set_refund(db, {line}, on));
              break;
            case 1:
              ok(ledger::set_netted(db, {line}, on));
              break;
            default:
              ok(ledger::set_hidden(db, line, on));
              break;
          }
        }
        break;
      case 6:  // split, parts of "Transfer" among them
        if (line) {
          std::vector<ledger::SplitPart> parts;
          for (int i = 0, n = 1 + pick(3); i < n; ++i) {
            parts.push_back({category().value_or("Food"), amount(), std::nullopt});
          }
          ok(ledger::replace_splits(db, line, parts));
        }
        break;
      case 7:  // split cleared, or a partner's parts
        if (line) {
          if (pick(2) == 0) {
            ok(ledger::replace_splits(db, line, {}));
          } else {
            fin_json::Value::Array parts;
            for (int i = 0, n = pick(3); i < n; ++i) {
              fin_json::Value part = fin_json::Value::object();
              part.set("category", fin_json::Value(category().value_or("Home")));
              part.set("cents", fin_json::Value(amount()));
              parts.push_back(std::move(part));
            }
            ok(sync_apply::apply_field(db, "txn", line, "splits", fin_json::Value(parts)));
          }
        }
        break;
      case 8:  // deleted to the trash
        if (line) ok(delete_txn_to_trash(db, {line, some_line(db, rng)}, "2025-06-01"));
        break;
      case 9: {  // put back, parts and all (a restore the trash refuses changes nothing)
        const auto deleted = ok(trash::list(db));
        if (!deleted.empty()) {
          (void)trash::restore(
              db, deleted[static_cast<std::size_t>(pick(static_cast<int>(deleted.size())))].id);
        }
        break;
      }
      case 10:  // a partner's delete, the parts going with the line
        if (line) ok(sync_apply::delete_row(db, "txn", line));
        break;
      case 11:  // "Transfer" renamed away and back
        if (count_of(db, "SELECT count(*) FROM category WHERE name = 'Transfer'") == 0) {
          ok(ledger::rename_category(db, "Moves", "Transfer"));
        } else if (count_of(db, "SELECT count(*) FROM category WHERE name = 'Moves'") == 0) {
          ok(ledger::rename_category(db, "Transfer", "Moves"));
        } else {
          ok(ledger::rename_category(db, "Transfer", fmt::format("Moved {}", ++round)));
        }
        break;
      case 12: {  // merged, lines and parts moving to the other category
        static constexpr std::pair<const char*, const char*> kMerges[] = {
            {"Home", "Food"}, {"Transfer", "Moves"}, {"Moves", "Transfer"}, {"Food", "Transfer"}};
        const auto& [from, into] = kMerges[pick(4)];
        (void)ok(ledger::merge_categories(db, from, into));
        break;
      }
      case 13:  // a bank's fold: day, amount and flag at once
        if (line) {
          const Day on = day_of(day());
          const PeriodKeys keys = period_keys(on);
          ok(db.execute(
              "UPDATE txn SET day=?2, week_key=?3, month_key=?4, quarter_key=?5, year_key=?6, "
              "cents=?7, hidden=?8 WHERE id=?1",
              {line, fin_core::format_day(on), keys.week, keys.month, keys.quarter, keys.year,
               amount(), pick(3) == 0}));
        }
        break;
      case 14:  // a part moved to another line, or given another category
        if (line) {
          const std::int64_t other = some_line(db, rng);
          ok(
              db.execute("UPDATE split SET txn_id=?2, cents=cents+1 WHERE id=(SELECT min(id) FROM "
                         "split WHERE txn_id=?1)",
                         {line, other}));
          ok(
              db.execute("UPDATE split SET category_id=(SELECT id FROM category WHERE name=?2) "
                         "WHERE txn_id=?1 AND EXISTS (SELECT 1 FROM category WHERE name=?2)",
                         {other, category().value_or("Food")}));
        }
        break;
      default:  // what leaves the totals alone
        if (line) {
          ok(ledger::set_note_tags(db, line, "note", "tag"));
          ok(db.execute("UPDATE txn SET cents=cents, day=day WHERE id=?1", {line}));
        }
        break;
    }
    expect_line_answers(db);
    // Nothing above is past what an integer holds: the kept totals are what was read.
    EXPECT_EQ(count_of(db,
                       "SELECT count(*) FROM day_total WHERE typeof(money_in) <> 'integer' OR "
                       "typeof(money_out) <> 'integer' OR typeof(cents) <> 'integer'"),
              0);
    if (::testing::Test::HasFailure()) return false;
  }
  // An account removed with its lines (the keys cascade).
  ok(db.execute("DELETE FROM account WHERE id=2"));
  expect_line_answers(db);
  return !::testing::Test::HasFailure();
}

TEST(DayTotalTest, SeededWritesKeepTheTotalsTheLinesGive) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    if (!run_seeded_writes(seed, 120)) return;
  }
}

// Figures no integer holds and days no writer writes: the kept totals give way to the lines,
// so each reads as the lines give it.
TEST(DayTotalTest, FiguresNoIntegerHoldsReadAsTheLinesGiveThem) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // after lines 1 to 3 and line 3's two parts
    bool trusted = false;             // every kept figure an integer, every day as written
  };
  const std::vector<Case> cases = {
      {"nothing", {}, true},
      {"a fraction", {"UPDATE txn SET cents=12.5 WHERE id=1"}},
      {"a fraction on a line that counts only in the month sums",
       {"UPDATE txn SET netted=1 WHERE id=1", "UPDATE txn SET cents=-12.5 WHERE id=1"}},
      {"a fraction of a part", {"UPDATE split SET cents=-0.25 WHERE id=1"}},
      {"a text", {"UPDATE txn SET cents='many' WHERE id=2"}},
      {"one day past the largest amount",
       {fmt::format("UPDATE txn SET cents={} WHERE id IN (1,2)", kMax)}},
      {"one day past it and back",
       {fmt::format("UPDATE txn SET cents={} WHERE id IN (1,2)", kMax),
        "UPDATE txn SET cents=-5 WHERE id=2"}},
      {"days whose sum overflows",
       {fmt::format("UPDATE txn SET cents={} WHERE id IN (1,3)", kMax), "DELETE FROM split"},
       true},
      {"money out at the least amount",
       {fmt::format("UPDATE txn SET cents={} WHERE id=2", kMin)},
       true},
      {"filed under Transfer and back, a line of parts too",
       {"UPDATE txn SET category_id=2 WHERE id IN (1,2,3)", "UPDATE txn SET category_id=1 WHERE id=2",
        "UPDATE txn SET category_id=NULL WHERE id=3"},
       true},
      {"a hidden and a netted line filed under Transfer",
       {"UPDATE txn SET hidden=1 WHERE id=1", "UPDATE txn SET netted=1 WHERE id=2",
        "UPDATE txn SET category_id=2 WHERE id IN (1,2)"},
       true},
      {"a refund filed under Transfer",
       {"UPDATE txn SET refund=1 WHERE id=1", "UPDATE txn SET category_id=2 WHERE id=1"},
       true},
      {"filed while \"Transfer\" is another category's name",
       {"UPDATE category SET name='Moves' WHERE id=2", "UPDATE txn SET category_id=2 WHERE id=1",
        "UPDATE category SET name='Transfer' WHERE id=2", "UPDATE txn SET category_id=1 WHERE id=1"},
       true},
      {"a fraction filed under Transfer",
       {"UPDATE txn SET cents=12.5 WHERE id=1", "UPDATE txn SET category_id=2 WHERE id=1"}},
      {"a day no writer writes", {"UPDATE txn SET day='2025-1-15' WHERE id=1"}},
      {"a day that is no day", {"UPDATE txn SET day='2025-02-30' WHERE id=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbConnection db = test_support::memory_db();
    add_accounts(db);
    ok(db.execute_batch(
        "INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense'), "
        "(2, 'Transfer', 'transfer');"
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents) "
        "VALUES (1, 1, '2025-01-15', '2025-W03', '2025-01', '2025-Q1', '2025', 10),"
        "       (2, 1, '2025-01-15', '2025-W03', '2025-01', '2025-Q1', '2025', -20),"
        "       (3, 1, '2025-01-20', '2025-W04', '2025-01', '2025-Q1', '2025', 30);"
        "INSERT INTO split(txn_id, category_id, cents) VALUES (3, 1, 25), (3, 2, 5);"));
    for (const std::string& write : c.writes) ok(db.execute_batch(write));
    expect_line_answers(db);
    // What is no longer exact is marked so by the triggers themselves.
    const bool trusted =
        count_of(db,
                 "SELECT count(*) FROM day_total WHERE typeof(money_in) <> 'integer' OR "
                 "typeof(money_out) <> 'integer' OR typeof(cents) <> 'integer' OR "
                 "day NOT LIKE '____-__-__' OR date(day) IS NOT day") == 0;
    EXPECT_EQ(trusted, c.trusted);
  }
}

// The upgrade builds every day's totals from the lines already in the books, exactly, even
// where a plain sum of them in order would overflow part way.
TEST(DayTotalTest, TheUpgradeTotalsTheLinesAlreadyThere) {
  DbConnection db = std::move(DbConnection::open_in_memory().value());
  ok(db.execute_batch("PRAGMA foreign_keys = ON"));
  for (int n = 1; n < 29; ++n) {
    ok(db.execute_batch(migrations::MIGRATIONS[static_cast<std::size_t>(n - 1)]));
  }
  ok(db.execute_batch("PRAGMA user_version = 28"));
  add_accounts(db);
  ok(
      db.execute_batch("INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense'), "
                       "(2, 'Transfer', 'transfer');"));
  const auto add = [&](const char* on, std::int64_t cents, std::optional<std::int64_t> category,
                       const char* flags) {
    const PeriodKeys keys = period_keys(day_of(on));
    ok(db.execute(fmt::format("INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, "
                              "year_key, cents, category_id, netted, hidden, refund) "
                              "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, {})",
                              flags),
                  {on, keys.week, keys.month, keys.quarter, keys.year, cents, category}));
    return db.last_insert_rowid();
  };
  add("2025-01-15", 1'000, 1, "0, 0, 0");
  add("2025-01-15", -300, std::nullopt, "0, 0, 0");
  add("2025-01-15", 700, 2, "0, 0, 0");  // a transfer
  add("2025-01-15", 50, 1, "1, 0, 0");   // netted
  add("2025-01-15", -60, 1, "0, 1, 0");  // hidden
  add("2025-01-16", 400, 1, "0, 0, 1");  // a refund counts as money out
  const std::int64_t split = add("2025-01-16", -90, 1, "0, 0, 0");
  ok(db.execute("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 1, -100), (?1, 2, 10)",
                {split}));
  const std::int64_t transfer_parts = add("2025-01-16", 7, 1, "0, 0, 0");
  ok(db.execute("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 2, 7)",
                {transfer_parts}));
  for (std::int64_t cents : {kMax, kMax, -kMax, -kMax, std::int64_t{3}}) {
    add("2025-02-03", cents, 1, "0, 0, 1");
  }
  const std::string before = text_of(ledger::line_totals_by_period(
      db, day_of("2025-01-01"), day_of("2025-02-28"), Grain::Month, std::nullopt));
  ok(migrations::migrate(db));

  EXPECT_EQ(test_support::dump(db,
                               "SELECT day, money_in, money_out, lines, all_lines, cents, "
                               "typeof(money_in) || typeof(money_out) || typeof(cents) "
                               "FROM day_total ORDER BY day"),
            (std::vector<std::string>{"2025-01-15|1000|-300|2|5|1390|integerintegerinteger",
                                      "2025-01-16|0|300|2|3|317|integerintegerinteger",
                                      "2025-02-03|0|3|5|5|3|integerintegerinteger"}));
  // February's lines overflow a plain sum part way: the lines are read exactly, before the
  // upgrade as after it.
  EXPECT_EQ(before, "2025-01|1000|0|1000|4\n2025-02|0|-3|3|5\n");
  EXPECT_EQ(text_of(ledger::totals_by_period_all_sides(db, day_of("2025-01-01"),
                                                       day_of("2025-02-28"), Grain::Month)),
            before);
  EXPECT_EQ(text_of(ledger::month_sums_between(db, day_of("2025-01-01"), day_of("2025-12-31"))),
            "2025-01|1707\n2025-02|3\n");
  // Taken away one by one, the lines pass what an integer holds on the way: that day is set
  // aside for good, and read from the lines.
  ok(db.execute("DELETE FROM txn WHERE day = '2025-02-03'"));
  expect_line_answers(db);
  EXPECT_EQ(test_support::dump(db, "SELECT day FROM day_total WHERE typeof(cents) <> 'integer'"),
            std::vector<std::string>{"2025-02-03"});
}

}  // namespace
}  // namespace fin_db
