// The ledger totals against their plain form, one UNION ALL statement with a subquery per line,
// on a seeded store holding every kind of line the totals tell apart.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "fin_core/grain.h"
#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/test_support.h"

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;
using test_support::ok;

// The coalesce keeps uncategorized lines: without it their name would be NULL, NULL <> 'Transfer'
// would not be true, and they would drop out of the totals. The column names carry no alias, so
// this fits the branch where txn is the one outer table.
constexpr std::string_view kOrdinary =
    "coalesce((SELECT name FROM category WHERE id = category_id), '') <> 'Transfer' AND netted = "
    "0 AND hidden = 0";
// The line's own side wins; the account's is asked for only when the line has none.
constexpr std::string_view kLineSide =
    "coalesce(t.side, (SELECT a.side FROM account a WHERE a.id = t.account_id))";
// One step more than for a line: a part marked personal on a business line counts as personal.
constexpr std::string_view kPartSide =
    "coalesce(s.side, t.side, (SELECT a.side FROM account a WHERE a.id = t.account_id))";

// {0} is the key column, {1} kOrdinary, {2} and {3} the side of a line and of a part; a NULL ?3
// takes every side. A line with parts is left out of the first branch and its parts stand in for
// it, so its amount is not counted twice, and count(DISTINCT id) still counts it once. A refund
// goes into the second sum whatever its sign: -1250 and a refund of 500 give -750.
constexpr std::string_view kPlainPeriods =
    "SELECT k, coalesce(sum(CASE WHEN cents>0 AND refund=0 THEN cents END),0), "
    "coalesce(sum(CASE WHEN cents<0 OR refund=1 THEN cents END),0), count(DISTINCT id) FROM ("
    " SELECT t.id AS id, t.{0} AS k, t.cents AS cents, t.refund AS refund FROM txn t"
    "  WHERE t.day BETWEEN ?1 AND ?2 AND {1}"
    "    AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id=t.id)"
    "    AND (?3 IS NULL OR {2} = ?3)"
    " UNION ALL"
    " SELECT t.id, t.{0}, s.cents, t.refund FROM split s JOIN txn t ON t.id=s.txn_id"
    "  JOIN category c ON c.id=s.category_id"
    "  WHERE t.day BETWEEN ?1 AND ?2 AND t.netted = 0 AND t.hidden = 0 AND c.name <> 'Transfer'"
    "    AND (?3 IS NULL OR {3} = ?3)"
    ") GROUP BY k";

// {1} tests the amount of the line, even for a part: a part of 500 on a line of -4500 counts as
// money out, whereas kPlainPeriods sorts parts by their own sign. Uncategorized lines and the
// category really named "Uncategorized" fall into one group. {4} is 1 or -1, so the largest amount
// comes first in either flow, with equal sums in name order.
constexpr std::string_view kPlainCategories =
    "SELECT name, sum(cents) FROM ("
    " SELECT coalesce(c.name,'Uncategorized') AS name, t.cents AS cents FROM txn t"
    "  LEFT JOIN category c ON c.id=t.category_id"
    "  WHERE t.{0}=?1 AND {1} AND t.netted=0 AND t.hidden=0"
    "    AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id=t.id) AND (?2 IS NULL OR {2} = ?2)"
    " UNION ALL"
    " SELECT c.name, s.cents FROM split s JOIN txn t ON t.id=s.txn_id"
    "  JOIN category c ON c.id=s.category_id"
    "  WHERE t.{0}=?1 AND {1} AND t.netted=0 AND t.hidden=0 AND (?2 IS NULL OR {3} = ?2)"
    ") WHERE name <> 'Transfer' GROUP BY 1 ORDER BY sum(cents) * {4} DESC, 1";

// The result is formatted into the SQL text, because a bound parameter can stand for a value but
// not for a column.
std::string_view column(Grain grain) {
  switch (grain) {
    case Grain::Week:
      return "week_key";
    case Grain::Month:
      return "month_key";
    case Grain::Quarter:
      return "quarter_key";
    case Grain::Year:
      return "year_key";
  }
  return "month_key";
}

// No side becomes NULL, which the "IS NULL OR" tests of both statements read as no filter.
Value side_value(const std::optional<Side>& side) {
  return side ? Value(side->text()) : Value();
}

std::vector<CashFlowPeriod> plain_periods(const DbConnection& db, Day first, Day last, Grain grain,
                                          const std::optional<Side>& side) {
  struct Sums {
    Cents in = 0, out = 0;
    std::int64_t count = 0;
  };
  std::unordered_map<std::string, Sums> by_key;
  // The bounds are widened to whole periods: by month, 2026-01-10 to 2026-03-20 asks for
  // 2026-01-01 to 2026-03-31.
  const auto rows = ok(db.query_list(
      fmt::format(kPlainPeriods, column(grain), kOrdinary, kLineSide, kPartSide),
      {fin_core::format_day(Period::start_of(grain, first).first),
       fin_core::format_day(Period::start_of(grain, last).last_day()), side_value(side)},
      [](const Row& r) {
        return std::pair(r.text(0), Sums{r.int64(1), r.int64(2), r.int64(3)});
      }));
  for (const auto& [key, sums] : rows) by_key[key] = sums;
  std::vector<CashFlowPeriod> out;
  for (const Period& period : fin_core::grain::periods_between(grain, first, last)) {
    // GROUP BY gives no row for a period without lines, so such a period is filled in with zeros
    // here. The lookup needs the stored key and period.fmt() to be the same text.
    const Sums s = by_key.contains(period.fmt()) ? by_key[period.fmt()] : Sums{};
    // The second sum is signed, so it is negated to show spending as a positive number and added
    // as it is for the net: 2000 in and -1250 out give 2000, 1250 and 750.
    out.push_back(CashFlowPeriod{period.fmt(), s.in, -s.out, s.in + s.out, s.count});
  }
  return out;
}

std::vector<CategoryAmount> plain_categories(const DbConnection& db, const Period& period,
                                             Flow flow, const std::optional<Side>& side) {
  const bool in = flow == Flow::MoneyIn;
  auto rows = ok(db.query_list(
      fmt::format(kPlainCategories, column(period.grain),
                  in ? "(t.cents > 0 AND t.refund = 0)" : "(t.cents < 0 OR t.refund = 1)",
                  kLineSide, kPartSide, in ? "1" : "-1"),
      {period.fmt(), side_value(side)}, [](const Row& r) {
        return CategoryAmount{r.text(0), r.int64(1)};
      }));
  // Negated after the query has sorted the rows, so the order stays largest first. A category
  // whose refunds outweigh its spending ends up negative.
  if (!in) {
    for (CategoryAmount& row : rows) row.cents = -row.cents;
  }
  return rows;
}

// ASSERT_TRUE returns from the function it stands in, which must be void; the caller goes on after
// a recorded failure.
void exec(DbConnection& db, const std::string& sql, Params params = {}) {
  auto done = db.execute(sql, params);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
}

// Lines over three months in three accounts (one business), with categories including
// Transfer and one really named "Uncategorized", equal totals, split lines whose parts carry
// their own categories and sides, and hidden, netted and refund lines.
void seed_store(DbConnection& db, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Gives 0 to n - 1. The engine's output is fixed by the C++ standard and the modulo adds nothing
  // of the library's own, so a seed gives the same draws everywhere.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  exec(db, "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
  exec(db, "INSERT INTO account(id, name, kind, side) VALUES (2, 'Shop', 'checking', 'business')");
  exec(db, "INSERT INTO account(id, name, kind) VALUES (3, 'Card', 'credit')");
  const char* categories[] = {"Groceries", "Transfer", "Uncategorized", "Fuel", "Salary", "Rent"};
  for (int i = 0; i < 6; ++i) {
    exec(db, "INSERT INTO category(id, name, kind) VALUES (?1, ?2, 'expense')",
         {i + 1, categories[i]});
  }
  // Adding 0 to 89 days reaches 2026-03-31 at the latest.
  const Day start = *fin_core::parse_day("2026-01-01");
  const Cents amounts[] = {-500, -1250, -4500, 500, 2000, 150000, -150000, -99};
  for (int i = 0; i < 500; ++i) {
    const Day day = fin_core::add_days(start, pick(90));
    // The keys must come from the same day that is stored: the statements filter by day in one
    // place and by key in another.
    const PeriodKeys keys = period_keys(day);
    const int category = pick(8);  // 7 and 8: none
    // Values in braces are evaluated left to right, so the picks happen in a fixed order; the same
    // calls as plain function arguments could be drawn in another order by another compiler. The
    // numbered dedupe keys keep the lines distinct.
    exec(db,
         "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
         "payee, category_id, dedupe_key, hidden, netted, refund, side) "
         "VALUES (?1,?2,?3,?4,?5,?6,?7,'p',?8,?9,?10,?11,?12,?13)",
         {1 + pick(3), fin_core::format_day(day), keys.week, keys.month, keys.quarter, keys.year,
          amounts[pick(8)], category < 6 ? Value(category + 1) : Value(), fmt::format("k{}", i),
          pick(15) == 0, pick(15) == 0, pick(6) == 0,
          pick(5) == 0 ? Value(pick(2) == 0 ? "personal" : "business") : Value()});
    // About one line in five gets one to three parts. Their amounts are drawn freely and need not
    // add up to the line's, so a total that took the line's amount instead of its parts' would
    // show.
    if (pick(5) != 0) continue;
    // Read before the parts go in, since each insert into split changes the last row id.
    const std::int64_t id = db.last_insert_rowid();
    for (int part = 0, parts = 1 + pick(3); part < parts; ++part) {
      exec(db, "INSERT INTO split(txn_id, category_id, cents, side) VALUES (?1,?2,?3,?4)",
           {id, 1 + pick(6), amounts[pick(8)],
            pick(3) == 0 ? Value(pick(2) == 0 ? "personal" : "business") : Value()});
    }
  }
}

TEST(TotalsReferenceTest, SameTotalsAsOneStatementWithSubqueriesPerLine) {
  const std::vector<std::optional<Side>> sides = {std::nullopt, Side(Side::Personal),
                                                  Side(Side::Business)};
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // A new database for each seed, because seed_store inserts accounts and categories under fixed
    // ids.
    DbConnection db = test_support::memory_db();
    seed_store(db, seed);
    // Both ends fall inside a month, a quarter and a year, so a total that stopped at the exact
    // day instead of the whole period would differ.
    const Day first = *fin_core::parse_day("2026-01-10");
    const Day last = *fin_core::parse_day("2026-03-20");
    for (const Grain grain : {Grain::Week, Grain::Month, Grain::Quarter, Grain::Year}) {
      for (const auto& side : sides) {
        EXPECT_EQ(ok(totals_by_period(db, first, last, grain, side)),
                  plain_periods(db, first, last, grain, side));
      }
    }
    for (const char* in : {"2026-01-05", "2026-02-14", "2026-03-31"}) {
      const Day day = *fin_core::parse_day(in);
      for (const Grain grain : {Grain::Week, Grain::Month, Grain::Quarter}) {
        const Period period = Period::start_of(grain, day);
        for (const Flow flow : {Flow::MoneyIn, Flow::MoneyOut}) {
          for (const auto& side : sides) {
            // The lists are compared in order, so the sorting and the name order of equal totals
            // are checked along with the amounts.
            EXPECT_EQ(ok(category_totals(db, period, flow, side)),
                      plain_categories(db, period, flow, side))
                << period.fmt();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace fin_db::ledger
