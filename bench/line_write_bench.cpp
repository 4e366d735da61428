// What a line's write costs in a big book: a bare INSERT of a month's 1,000 statement lines into
// the migrated store, its triggers on, at 100k and 1M lines, against the same INSERT into the
// store's own table without its triggers holding as many lines (flat with the book when the
// ratio stays); and a line typed by hand (add_transaction) into the 1M-line book against a bare
// INSERT and COMMIT of one line into that table.
//
// The books take minutes to build: VANTRY_BENCH_KEEP=folder keeps them there between runs (named
// by the store's version) and builds only those missing. VANTRY_BENCH_ONLY=word runs only the
// figures whose names hold the word ("INSERT", "typed").

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

std::filesystem::path book_file(const BenchFolder& folder, const std::string& name) {
  const std::string file = fmt::format("{}-v{}.db", name, fin_db::migrations::kLatestVersion);
  if (const char* keep = std::getenv("VANTRY_BENCH_KEEP"))
    return std::filesystem::path(keep) / file;
  return folder.file(file);
}

// Three years of statement lines, imported, their follow-up steps run once (as after the
// statement that brought them), beside the same lines in the store's table without triggers.
struct Books {
  std::filesystem::path store;
  std::filesystem::path bare;
};

Books books(const BenchFolder& folder, std::size_t count) {
  Books made{book_file(folder, fmt::format("line-write-{}k", count / 1000)),
             book_file(folder, fmt::format("line-write-bare-{}k", count / 1000))};
  if (std::filesystem::exists(made.store) && std::filesystem::exists(made.bare)) return made;
  const std::vector<NewTxn> lines = statement_lines(7, count, StatementShape{bench_accounts()});
  Stopwatch clock;
  {
    DbConnection db = new_store(made.store);
    if (auto done = fin_db::ledger::import_txns(db, lines); !done) fail(done.error().text());
    fin_app::App app = app_over(std::move(db));
    check(app.classify_refunds(), "refunds");
    check(app.mark_transfers(), "pairing");
    check(app.apply_side_rules(), "side rules");
    check(app.apply_split_rules(), "split rules");
  }
  {
    DbConnection db = bare_store(made.bare);
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
  }
  fmt::print("(built the {}k-line books in {:.0f} s)\n", count / 1000, clock.seconds());
  return made;
}

// The next month's statement of the books' accounts.
std::vector<NewTxn> next_month() {
  StatementShape shape{bench_accounts()};
  shape.first_day =
      fin_core::Day{std::chrono::year{2026}, std::chrono::January, std::chrono::day{1}};
  shape.days = 30;
  return statement_lines(99, 1000, shape);
}

void bare_insert(const BenchFolder& folder, const Books& made, std::size_t count, int n) {
  const std::vector<NewTxn> lines = next_month();
  const std::vector<std::string> keys = statement_keys(lines);
  figure(
      fmt::format("bare INSERT of 1,000 lines into a {}k-line store, triggers on", count / 1000), n,
      [&] {
        DbConnection db = copy_store(made.store, folder.file("store.db"));
        return insert_rows(db, kInsertRow, lines, keys);
      },
      [&] {
        DbConnection db = copy_store(made.bare, folder.file("bare.db"));
        return insert_rows(db, kInsertRow, lines, keys);
      });
}

void typed_line(const BenchFolder& folder, const Books& made, std::size_t count, int n) {
  fin_app::App app = app_over(copy_store(made.store, folder.file("typed.db")));
  DbConnection bare = copy_store(made.bare, folder.file("typed-bare.db"));
  const fin_core::Day on{std::chrono::year{2026}, std::chrono::March, std::chrono::day{10}};
  const fin_db::PeriodKeys periods = fin_db::period_keys(on);
  const std::string day = fin_core::format_day(on);
  int typed = 0;
  const auto type_one = [&] {
    ++typed;
    Stopwatch clock;
    check(app.add_transaction(1, "2026-03-10", -1234 - typed, "Corner shop", std::nullopt, ""),
          "typed line");
    return clock.seconds();
  };
  RawStatement insert(bare, kInsertRow);
  int inserted = 0;
  const auto insert_one = [&] {
    ++inserted;
    // Bound as it stands, so alive until the row is written.
    const std::string key = fmt::format("manual|{}|{}", 1773100000000 + inserted, inserted);
    Stopwatch clock;
    exec(bare, "BEGIN");
    insert.int64(1, 1);
    insert.text(2, day);
    insert.text(3, periods.week);
    insert.text(4, periods.month);
    insert.text(5, periods.quarter);
    insert.text(6, periods.year);
    insert.int64(7, -1234 - inserted);
    insert.text(8, "Corner shop");
    insert.text(9, "");
    insert.null(10);
    insert.null(11);
    insert.text(12, key);
    insert.run();
    exec(bare, "COMMIT");
    return clock.seconds();
  };
  // The first writes read the pages they need and prepare the statements; every later line
  // meets them ready, as a line typed into a book open for a while does.
  for (int i = 0; i < 3; ++i) {
    (void)type_one();
    (void)insert_one();
  }
  figure(fmt::format("a typed line (add_transaction) in a {}k-line book", count / 1000), n,
         type_one, insert_one);
}

bool wanted(std::string_view name) {
  const char* only = std::getenv("VANTRY_BENCH_ONLY");
  return only == nullptr || name.find(only) != std::string_view::npos;
}

int main_() {
  BenchFolder folder;
  if (wanted("INSERT")) {
    const Books hundred = books(folder, 100'000);
    bare_insert(folder, hundred, 100'000, runs(5));
  }
  const Books million = books(folder, 1'000'000);
  if (wanted("INSERT")) bare_insert(folder, million, 1'000'000, runs(5));
  if (wanted("typed")) typed_line(folder, million, 1'000'000, runs(50));
  return 0;
}

}  // namespace
}  // namespace vantry_bench

int main() {
  return vantry_bench::main_();
}
