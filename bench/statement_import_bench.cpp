// A whole statement import through the App (format told, the OFX text read, categories, the
// store's duplicate-aware insert, the follow-up steps, the balance comparison) against the least
// the store can do with the same rows: one prepared INSERT of each inside one transaction, on an
// identically keyed and migrated database. The counters time the parts on their own, so that a
// slow follow-up step shows by name.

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
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

constexpr std::size_t kLines = 100'000;

fin_app::App app_over(DbConnection db) {
  fin_app::App app(std::move(db));
  app.set_clock([] {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
  });
  return app;
}

template <class F>
double timed(F&& step) {
  Stopwatch clock;
  step();
  return clock.seconds();
}

// The parts of one import, each on its own: reading, the insert, and every follow-up step.
void counters(const BenchFolder& folder, std::span<const std::uint8_t> bytes) {
  std::vector<fin_ingest::StatementLine> lines;
  const double reading = timed([&] {
    auto read = fin_ingest::parse_statement(bytes, 2026);
    if (!read) fail(read.error().text());
    lines = std::move(*read);
  });
  fmt::print("counter  reading the OFX text alone  {:.3f} s  ({} lines)\n", reading, lines.size());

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

void run() {
  const BenchFolder folder;
  const std::vector<NewTxn> lines = statement_lines(21, kLines, StatementShape{bench_accounts()});
  const std::string text = ofx_text(lines);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The baseline writes what the import writes: the lines in one account, as read back.
  std::vector<NewTxn> rows = lines;
  for (NewTxn& row : rows) {
    row.account_id = 1;
    row.category.reset();
    row.stream.reset();
  }
  const std::vector<std::string> keys = statement_keys(rows);
  const auto path = folder.file("import.db");
  figure(
      "statement import of a 100k-line OFX text", runs(3),
      [&] {
        fin_app::App app = app_over(new_store(path));
        Stopwatch clock;
        auto summary = app.import_statement(bytes, "Imported", "checking");
        const double seconds = clock.seconds();
        if (!summary) fail(summary.error());
        if (summary->added + summary->skipped_duplicates != kLines) fail("lines went missing");
        return seconds;
      },
      [&] {
        DbConnection db = new_store(path);
        return insert_rows(db, kInsertRow, rows, keys);
      });
  counters(folder, bytes);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
