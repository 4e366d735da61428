// Transfer pairing after new lines came, narrowed to the days they touch, against the pass over
// the whole ledger. Two copies of the same seeded random books, each paired by the whole pass
// first, take the same new lines; one then pairs only what the new lines' days reach, the other
// pairs the whole ledger again. Both must file the same lines, in the same order.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_core::Day;

// Which lines are filed under what, and the order the filing came in.
std::vector<std::string> filing_of(const fin_db::DbConnection& db) {
  std::vector<std::string> rows;
  for (const std::string_view sql :
       {"SELECT id || ' ' || coalesce(category_id, '-') FROM txn ORDER BY id",
        "SELECT txn_id || ' filed ' || coalesce(after, '-') || ' by ' || who FROM txn_history "
        "WHERE field = 'category' ORDER BY id"}) {
    auto read = db.query_list(sql, {}, [](const fin_db::Row& r) { return r.text(0); });
    EXPECT_TRUE(read.has_value());
    for (auto& row : read.value_or(std::vector<std::string>{})) rows.push_back(std::move(row));
  }
  return rows;
}

Day day_at(int offset) {
  return fin_core::add_days(Day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}},
                            offset);
}

// Lines of four accounts (a brokerage among them) over `days` days. Few amounts, so that many
// lines could pair with many others and the pass's choices show; a third of the lines filed
// already, a few netted or refunds, trade words in some payees.
struct Books {
  std::uint64_t seed;
  int lines = 160;
  int days = 60;
};

std::vector<fin_db::ledger::NewTxn> random_lines(std::mt19937_64& rng, int count, int first,
                                                 int days) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static constexpr std::array<std::string_view, 5> kPayees = {"Online transfer", "Cafe", "BUY VTI",
                                                              "Payroll", "SELL VXUS"};
  std::vector<fin_db::ledger::NewTxn> rows;
  for (int i = 0; i < count; ++i) {
    fin_db::ledger::NewTxn row;
    row.account_id = 1 + pick(4);
    row.day = day_at(first + pick(days));
    row.cents = (pick(2) == 0 ? -1 : 1) * 1000 * (1 + pick(4));
    row.payee = fmt::format("{} {}", kPayees[static_cast<std::size_t>(pick(5))], i);
    if (pick(3) == 0) row.category = "Groceries";
    rows.push_back(std::move(row));
  }
  return rows;
}

App seeded_books(const Books& books) {
  App app = app_over(prepared_db());
  add_account(app, "Checking");
  add_account(app, "Savings", "savings");
  add_account(app, "Card", "credit");
  add_account(app, "Brokerage", "investment");
  std::mt19937_64 rng(books.seed);
  EXPECT_TRUE(fin_db::ledger::import_txns(app.db(), random_lines(rng, books.lines, 0, books.days)));
  EXPECT_TRUE(
      app.db().execute_batch(fmt::format("UPDATE txn SET netted = 1 WHERE (id * {0}) % 17 = 0;"
                                         "UPDATE txn SET refund = 1 WHERE (id * {0}) % 13 = 0;",
                                         books.seed + 2)));
  const auto paired = app.mark_transfers();
  EXPECT_TRUE(paired.has_value());
  return app;
}

TEST(TransfersReferenceTest, PairingNarrowedToTheNewDaysFilesWhatTheWholePassFiles) {
  std::uint64_t filed = 0;
  std::uint64_t with_old_lines = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const Books books{seed};
    App narrowed = seeded_books(books);
    App whole = seeded_books(books);
    ASSERT_EQ(filing_of(narrowed.db()), filing_of(whole.db()));

    // New lines over a few days somewhere in the books, or at their very edge.
    std::mt19937_64 rng(seed * 7 + 1);
    const int first = static_cast<int>(rng() % static_cast<unsigned>(books.days + 4)) - 2;
    const int span = 1 + static_cast<int>(rng() % 4);
    const auto rows = random_lines(rng, 1 + static_cast<int>(rng() % 6), first, span);
    ChangedLines changed{rows.front().day, rows.front().day, {}};
    for (const auto& row : rows) {
      changed.first = std::min(changed.first, row.day);
      changed.last = std::max(changed.last, row.day);
      if (std::ranges::find(changed.accounts, row.account_id) == changed.accounts.end()) {
        changed.accounts.push_back(row.account_id);
      }
    }
    const std::int64_t before = narrowed.db()
                                    .query_row("SELECT max(id) FROM txn", {},
                                               [](const fin_db::Row& r) { return r.int64(0); })
                                    .value_or(0);
    ASSERT_TRUE(fin_db::ledger::import_txns(narrowed.db(), rows));
    ASSERT_TRUE(fin_db::ledger::import_txns(whole.db(), rows));

    const auto narrowed_count = narrowed.mark_transfers(changed);
    const auto whole_count = whole.mark_transfers();
    ASSERT_TRUE(narrowed_count.has_value()) << narrowed_count.error();
    ASSERT_TRUE(whole_count.has_value()) << whole_count.error();
    EXPECT_EQ(*narrowed_count, *whole_count);
    EXPECT_EQ(filing_of(narrowed.db()), filing_of(whole.db()));
    filed += *whole_count;
    // Pairs of a new line with one that was there before.
    with_old_lines += static_cast<std::uint64_t>(
        whole.db()
            .query_row(
                "SELECT count(*) FROM txn_history h WHERE h.field = 'category' AND h.txn_id <= ?1 "
                "AND h.id > (SELECT max(id) FROM txn_history WHERE field = 'added')",
                {before}, [](const fin_db::Row& r) { return r.int64(0); })
            .value_or(0));
    if (::testing::Test::HasFailure()) return;
  }
  // The seeds paired new lines, with each other and with lines left unpaired before.
  EXPECT_GT(filed, 0U);
  EXPECT_GT(with_old_lines, 0U);
}

}  // namespace
}  // namespace fin_app
