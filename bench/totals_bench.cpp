// The ledger totals over a store of a million lines against one raw GROUP BY of the same rows.

#include <fmt/format.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fin_core/grain.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;
using fin_db::DbConnection;

// A million lines over three years with what the totals must tell apart: split lines (some
// parts filed under Transfer, some with a side of their own), hidden and netted lines, refunds
// and lines with their own side.
DbConnection million_line_store(const BenchFolder& folder) {
  DbConnection db = new_store(folder.file("totals.db"));
  // Only to build the store faster; the figures run with it too, baseline and project alike.
  exec(db, "PRAGMA cache_size = -262144");
  const auto lines = statement_lines(21, 1'000'000, StatementShape{bench_accounts()});
  if (auto done = fin_db::ledger::import_txns(db, lines); !done) fail(done.error().text());
  // A negative cache_size is a size in KiB, so this brings the connection's page cache from
  // 262,144 KiB down to 2,000 KiB once the import is done; the updates and splits below run with
  // the smaller one.
  exec(db, "PRAGMA cache_size = -2000");
  // One transaction, so the four updates commit once. With ids 1 to 1,000,000 the remainders pick
  // 10,309 lines to hide, 11,235 to net and 32,258 for the business side. The divisors are
  // different primes, so the marks also overlap: the 115 multiples of 97 * 89 = 8,633 are both
  // hidden and netted.
  exec(db,
       "BEGIN;"
       "UPDATE txn SET refund = 1 WHERE memo = 'REFUND';"
       "UPDATE txn SET hidden = 1 WHERE id % 97 = 0;"
       "UPDATE txn SET netted = 1 WHERE id % 89 = 0;"
       "UPDATE txn SET side = 'business' WHERE id % 31 = 0;"
       "COMMIT;");
  // The standard fixes the sequence mt19937_64 gives for a seed, so every run draws the same
  // categories and sides.
  std::mt19937_64 rng(22);
  // The split loop picks from this array by position, so the order of the names matters: index 2
  // must stay Transfer.
  std::int64_t category[3] = {};
  const char* names[3] = {"Groceries", "Household", "Transfer"};
  for (int i = 0; i < 3; ++i) {
    auto id = fin_db::ledger::category_id_or_create(db, names[i]);
    if (!id) fail(id.error().text());
    category[i] = *id;
  }
  exec(db, "BEGIN");
  // Ids 7, 57, 107 and so on up to 999,957: 20,000 split lines, two parts each.
  for (std::int64_t id = 7; id <= 1'000'000; id += 50) {
    auto cents = db.query_row("SELECT cents FROM txn WHERE id = ?1", {id},
                              [](const fin_db::Row& r) { return r.int64(0); });
    if (!cents) fail(cents.error().text());
    // The division truncates and the second part takes the rest, so the parts add up to the line:
    // -1000 gives -333 and -667.
    const fin_core::Cents part = *cents / 3;
    const std::optional<std::string> side =
        rng() % 3 == 0 ? std::optional<std::string>("business") : std::nullopt;
    // The first part is Groceries with no side; the second is Transfer about one time in four,
    // otherwise Household, with the side drawn above.
    for (const auto& [category_id, amount, part_side] :
         {std::tuple(category[0], part, std::optional<std::string>()),
          std::tuple(category[rng() % 4 == 0 ? 2 : 1], *cents - part, side)}) {
      auto done =
          db.execute("INSERT INTO split(txn_id, category_id, cents, side) VALUES (?1,?2,?3,?4)",
                     {id, category_id, amount, part_side});
      if (!done) fail(done.error().text());
    }
  }
  exec(db, "COMMIT");
  // Gathers the statistics SQLite's planner chooses indexes by, so it has to follow the last
  // insert.
  exec(db, "ANALYZE");
  return db;
}

struct Query {
  std::string sql;
  std::vector<fin_db::Value> params;
};

// Reads every row of a query, as the baseline.
double raw_seconds(const DbConnection& db, const Query& q) {
  Stopwatch clock;
  // Column 1 is read as an integer, so a baseline query must put a number second in its select
  // list.
  auto rows = db.query_list(q.sql, q.params, [](const fin_db::Row& r) { return r.int64(1); });
  const double seconds = clock.seconds();
  if (!rows) fail(rows.error().text());
  return seconds;
}

template <typename F>
double project_seconds(F&& call) {
  Stopwatch clock;
  auto result = call();
  // Read before the error check and while the result is still alive, so neither the check nor
  // freeing the rows is timed.
  const double seconds = clock.seconds();
  if (!result) fail(result.error().text());
  return seconds;
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const BenchFolder folder;
  DbConnection db = million_line_store(folder);
  const Day first = *fin_core::parse_day("2023-01-01");
  const Day last = *fin_core::parse_day("2025-12-31");
  const int n = runs(5);

  // Reads txn alone, without opening splits or leaving out hidden and netted lines. A refund
  // lowers money out: -2000 and a refund of 500 give -1500. A line of 0 cents that is no refund
  // enters neither sum but is counted.
  const Query by_month{
      "SELECT month_key, coalesce(sum(CASE WHEN cents > 0 AND refund = 0 THEN cents END), 0), "
      "coalesce(sum(CASE WHEN cents < 0 OR refund = 1 THEN cents END), 0), count(*) FROM txn "
      "WHERE day BETWEEN ?1 AND ?2 GROUP BY month_key",
      {std::string("2023-01-01"), std::string("2025-12-31")}};
  figure(
      "totals_by_period month, 1M lines", n,
      [&] {
        return project_seconds([&] {
          return fin_db::ledger::totals_by_period_all_sides(db, first, last, Grain::Month);
        });
      },
      [&] { return raw_seconds(db, by_month); });
  figure(
      "totals_by_period month, business side", n,
      [&] {
        return project_seconds([&] {
          return fin_db::ledger::totals_by_period(db, first, last, Grain::Month,
                                                  fin_db::Side(fin_db::Side::Business));
        });
      },
      [&] { return raw_seconds(db, by_month); });

  const Period year = Period::start_of(Grain::Year, *fin_core::parse_day("2024-06-01"));
  const Query by_category{
      "SELECT category_id, sum(cents) FROM txn WHERE year_key = ?1 AND (cents < 0 OR refund = 1) "
      "GROUP BY category_id",
      {year.fmt()}};
  figure(
      "category_totals money out, a year of 1M", n,
      [&] {
        return project_seconds([&] {
          return fin_db::ledger::category_totals_all_sides(db, year,
                                                           fin_db::ledger::Flow::MoneyOut);
        });
      },
      [&] { return raw_seconds(db, by_category); });
  // The complement of the money out condition, so no line is in both; a refund above zero belongs
  // to the other query.
  const Query by_category_in{
      "SELECT category_id, sum(cents) FROM txn WHERE year_key = ?1 AND cents > 0 AND refund = 0 "
      "GROUP BY category_id",
      {year.fmt()}};
  figure(
      "category_totals money in, a year of 1M", n,
      [&] {
        return project_seconds([&] {
          return fin_db::ledger::category_totals_all_sides(db, year, fin_db::ledger::Flow::MoneyIn);
        });
      },
      [&] { return raw_seconds(db, by_category_in); });
}
