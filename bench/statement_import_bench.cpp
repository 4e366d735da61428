// A whole statement import through the App against the least the store can do with the same
// rows: one prepared INSERT of each inside one transaction into the ledger table of an
// identically keyed and migrated database, bare of the triggers the store runs on each line
// written. The CSV figures take the file road (App::import_file: the format told, the text read,
// categories, the store's duplicate-aware insert, the follow-up steps, the balance comparison,
// the copy filed in the library and the file remembered) at 100,000 and 1,000,000 lines; the
// OFX figure the statement road alone. The counters time the parts of the 100,000-line CSV
// import on their own, so that a slow step shows by name, and the same INSERT with the store's
// triggers on.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/import.h"
#include "fin_db/bank.h"
#include "fin_db/import.h"
#include "fin_ingest/statement_file.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

template <class F>
double timed(F&& step) {
  Stopwatch clock;
  step();
  return clock.seconds();
}

// The generated lines and what the baseline writes of them: the lines in one account, as read
// back.
struct Statement {
  std::vector<NewTxn> lines;
  std::vector<NewTxn> rows;
  std::vector<std::string> keys;
};

Statement statement_of(std::size_t count) {
  Statement statement;
  statement.lines = statement_lines(21, count, StatementShape{bench_accounts()});
  statement.rows = statement.lines;
  for (NewTxn& row : statement.rows) {
    row.account_id = 1;
    row.category.reset();
    row.stream.reset();
  }
  statement.keys = statement_keys(statement.rows);
  return statement;
}

void check(const std::expected<fin_app::ImportSummary, std::string>& summary, std::size_t count) {
  if (!summary) fail(summary.error());
  if (summary->added + summary->skipped_duplicates != count) fail("lines went missing");
}

// The parts of one import, each on its own: reading, the insert, and every follow-up step.
void counters(const BenchFolder& folder, std::span<const std::uint8_t> bytes) {
  std::vector<fin_ingest::StatementLine> lines;
  const double reading = timed([&] {
    auto read = fin_ingest::parse_statement(bytes, 2026);
    if (!read) fail(read.error().text());
    lines = std::move(*read);
  });
  fmt::print("counter  reading the CSV text alone  {:.3f} s  ({} lines)\n", reading, lines.size());

  fin_app::App app = app_over(new_store(folder.file("counters.db")));
  std::uint64_t uncategorized = 0;
  const auto rows =
      fin_app::categorise_statement_lines(lines, 1, false, app.rules(), uncategorized);
  const double insert = timed([&] {
    if (auto done = fin_db::ledger::import_txns(app.db(), rows); !done) fail(done.error().text());
  });
  fmt::print("counter  import_txns alone  {:.3f} s\n", insert);
  const auto step = [&](std::string_view name, auto&& run) {
    fmt::print("counter  {}  {:.3f} s\n", name, timed([&] {
                 if (auto done = run(); !done) fail(fin_app::error_text(done.error()));
               }));
  };
  step("bank reconcile", [&] { return fin_db::bank::reconcile(app.db(), 1); });
  step("mark_transfers", [&] { return app.mark_transfers(); });
  step("run_smart_rules_on_new", [&] { return app.run_smart_rules_on_new(); });
  step("apply_side_rules", [&] { return app.apply_side_rules(); });
  step("apply_split_rules", [&] { return app.apply_split_rules(); });
  step("classify_refunds", [&] { return app.classify_refunds(); });
  step("accounts", [&] { return app.accounts(); });
}

// The CSV file road at `count` lines, `n` runs each.
void csv_figure(const BenchFolder& folder, std::size_t count, int n, bool with_counters) {
  const Statement statement = statement_of(count);
  const std::string text = csv_text(statement.lines);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto path = folder.file("import.db");
  const std::string library = folder.file("library").string();
  figure(
      fmt::format("CSV file import of {}k lines", count / 1000), n,
      [&] {
        std::filesystem::remove_all(library);
        fin_app::App app = app_over(new_store(path));
        if (auto set = app.set_library_folder(library); !set) fail(set.error());
        Stopwatch clock;
        auto summary = app.import_file("statement.csv", bytes, "Checking", "checking");
        const double seconds = clock.seconds();
        check(summary, count);
        if (!summary->filed_as) fail("the statement was not filed");
        return seconds;
      },
      [&] {
        DbConnection db = bare_store(path);
        return insert_rows(db, kInsertRow, statement.rows, statement.keys);
      });
  if (!with_counters) return;
  counters(folder, bytes);
  DbConnection db = new_store(path);
  fmt::print("counter  the same INSERT with the store's triggers on  {:.3f} s\n",
             insert_rows(db, kInsertRow, statement.rows, statement.keys));
}

void ofx_figure(const BenchFolder& folder, std::size_t count) {
  const Statement statement = statement_of(count);
  const std::string text = ofx_text(statement.lines);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto path = folder.file("import.db");
  figure(
      fmt::format("statement import of a {}k-line OFX text", count / 1000), runs(3),
      [&] {
        fin_app::App app = app_over(new_store(path));
        Stopwatch clock;
        auto summary = app.import_statement(bytes, "Imported", "checking");
        const double seconds = clock.seconds();
        check(summary, count);
        return seconds;
      },
      [&] {
        DbConnection db = bare_store(path);
        return insert_rows(db, kInsertRow, statement.rows, statement.keys);
      });
}

void run() {
  const BenchFolder folder;
  csv_figure(folder, 100'000, runs(3), true);
  csv_figure(folder, 1'000'000, runs(1), false);
  ofx_figure(folder, 100'000);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
