// Transfer pairing over a ledger of 50,000 lines, 20,000 of them uncategorised (trades of a
// brokerage account among them), against the least the same job needs: the one read of the
// whole ledger that pairing starts from. Then pairing after a 1,000-line statement of one month
// came into a book of 1,000,000 lines paired before, against one bare read of the lines of the
// days it looks at (the month and the pairing window around it, every account). Every run works
// on a fresh copy of the same store, since pairing files what it finds.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

constexpr std::size_t kLines = 50'000;
constexpr std::size_t kBookLines = 1'000'000;
constexpr std::size_t kStatementLines = 1'000;
constexpr std::int64_t kBrokerage = 4;

const fin_core::Day kFirst{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}};
const fin_core::Day kLast{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}};

// Statement lines of the three bench accounts and, every twenty-fifth line, a brokerage line:
// a buy, a sell or a dividend. Two lines in five are left uncategorised.
std::vector<NewTxn> ledger_lines(std::size_t count = kLines,
                                 const StatementShape& shape = StatementShape{bench_accounts()}) {
  std::vector<NewTxn> lines = statement_lines(32, count, shape);
  static constexpr std::string_view kTrades[] = {"BUY VTI", "SELL VXUS", "DIVIDEND VTI",
                                                 "REINVEST DIVIDEND"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    NewTxn& line = lines[i];
    if (i % 25 == 0) {
      line.account_id = kBrokerage;
      line.payee = std::string(kTrades[(i / 25) % 4]);
      line.memo.clear();
    }
    if (i % 5 < 2) {
      line.category.reset();
    } else if (!line.category) {
      line.category = "Groceries";
    }
  }
  return lines;
}

fin_app::App app_over(DbConnection db) {
  fin_app::App app(std::move(db));
  app.set_clock([] {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
  });
  return app;
}

// The days and accounts a statement's lines touch, as its import gives them to the pairing.
fin_app::ChangedLines changed_by(const std::vector<NewTxn>& lines) {
  constexpr int kTakenOverDays = 5;
  fin_app::ChangedLines changed{lines.front().day, lines.front().day, {}};
  for (const NewTxn& line : lines) {
    changed.first = std::min(changed.first, line.day);
    changed.last = std::max(changed.last, line.day);
    if (std::ranges::find(changed.accounts, line.account_id) == changed.accounts.end()) {
      changed.accounts.push_back(line.account_id);
    }
  }
  changed.first = fin_core::add_days(changed.first, -kTakenOverDays);
  changed.last = fin_core::add_days(changed.last, kTakenOverDays);
  return changed;
}

void after_a_statement(const BenchFolder& folder) {
  const auto original = folder.file("book.db");
  {
    DbConnection db = new_store(original);
    exec(db, "INSERT INTO account(id, name, kind) VALUES (4, 'Individual 1234', 'investment')");
    const std::vector<NewTxn> lines = ledger_lines(kBookLines);
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
    fin_app::App app = app_over(std::move(db));
    if (auto paired = app.mark_transfers(); !paired) fail(paired.error());
  }
  // December's statement lines of the book's accounts, its last month.
  const StatementShape december{
      {1, 3},
      fin_core::Day{std::chrono::year{2025}, std::chrono::December, std::chrono::day{1}},
      30};
  std::vector<NewTxn> statement = ledger_lines(kStatementLines, december);
  for (NewTxn& line : statement) line.payee += " DEC";
  const fin_app::ChangedLines changed = changed_by(statement);
  // What pairing reads: the changed days and the pairing window on each side.
  constexpr int kPairingDays = 4;
  const std::string first = fin_core::format_day(fin_core::add_days(changed.first, -kPairingDays));
  const std::string last = fin_core::format_day(fin_core::add_days(changed.last, kPairingDays));
  const auto copy = folder.file("book-run.db");
  std::uint64_t filed = 0;
  figure(
      "mark_transfers after 1k lines into a 1M book", runs(5),
      [&] {
        fin_app::App app = app_over(copy_store(original, copy));
        if (auto added = fin_db::ledger::import_txns(app.db(), statement); !added) {
          fail(added.error().text());
        }
        Stopwatch clock;
        auto done = app.mark_transfers(changed);
        const double seconds = clock.seconds();
        if (!done) fail(done.error());
        filed = *done;
        return seconds;
      },
      [&] {
        DbConnection db = copy_store(original, copy);
        if (auto added = fin_db::ledger::import_txns(db, statement); !added) {
          fail(added.error().text());
        }
        RawStatement read(db,
                          "SELECT id, account_id, day, cents, payee, category_id, netted, "
                          "refund FROM txn WHERE day BETWEEN ?1 AND ?2 ORDER BY day, id");
        read.text(1, first);
        read.text(2, last);
        Stopwatch clock;
        read.run();
        return clock.seconds();
      });
  fmt::print("counter  statement lines filed under Transfer  {}\n", filed);
}

void run() {
  const BenchFolder folder;
  const auto original = folder.file("ledger.db");
  {
    DbConnection db = new_store(original);
    exec(db, "INSERT INTO account(id, name, kind) VALUES (4, 'Individual 1234', 'investment')");
    const std::vector<NewTxn> lines = ledger_lines();
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
  }
  const auto copy = folder.file("run.db");
  std::uint64_t filed = 0;
  figure(
      "mark_transfers over 50k lines, 20k uncategorised", runs(5),
      [&] {
        fin_app::App app = app_over(copy_store(original, copy));
        Stopwatch clock;
        auto done = app.mark_transfers();
        const double seconds = clock.seconds();
        if (!done) fail(done.error());
        filed = *done;
        return seconds;
      },
      [&] {
        DbConnection db = copy_store(original, copy);
        Stopwatch clock;
        auto lines = fin_db::ledger::txns_between(db, kFirst, kLast);
        const double seconds = clock.seconds();
        if (!lines) fail(lines.error().text());
        if (lines->size() != kLines) fail("lines went missing");
        return seconds;
      });
  fmt::print("counter  lines filed under Transfer  {}\n", filed);
  after_a_statement(folder);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
