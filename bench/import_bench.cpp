// The statement import against the least the store can do with the same rows: fresh lines
// against one prepared INSERT of them, repeated and overlapping statements against INSERT OR
// IGNORE of them, typed lines taken over against one prepared UPDATE of each.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/manual.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

StatementShape shape() {
  return StatementShape{bench_accounts()};
}

double import_seconds(DbConnection& db, const std::vector<NewTxn>& lines) {
  Stopwatch clock;
  auto result = fin_db::ledger::import_txns(db, lines);
  const double seconds = clock.seconds();
  if (!result) fail(result.error().text());
  return seconds;
}

void fresh_import(const BenchFolder& folder, std::size_t count, int n) {
  const std::vector<NewTxn> lines = statement_lines(11, count, shape());
  const std::vector<std::string> keys = statement_keys(lines);
  const auto path = folder.file("fresh.db");
  figure(
      fmt::format("fresh import {}k lines", count / 1000), n,
      [&] {
        DbConnection db = new_store(path);
        return import_seconds(db, lines);
      },
      [&] {
        DbConnection db = new_store(path);
        return insert_rows(db, kInsertRow, lines, keys);
      });
}

// A store holding `lines`, imported, closed at `path`.
void stored(const std::filesystem::path& path, const std::vector<NewTxn>& lines) {
  DbConnection db = new_store(path);
  if (auto done = fin_db::ledger::import_txns(db, lines); !done) fail(done.error().text());
}

// The statement imported into copies of the store at `kept`, against INSERT OR IGNORE of the
// same rows into other copies.
void against_insert_or_ignore(std::string_view measure, int n, const std::filesystem::path& kept,
                              const std::filesystem::path& path, const std::vector<NewTxn>& lines) {
  const std::vector<std::string> keys = statement_keys(lines);
  figure(
      measure, n,
      [&] {
        DbConnection db = copy_store(kept, path);
        return import_seconds(db, lines);
      },
      [&] {
        DbConnection db = copy_store(kept, path);
        return insert_rows(db, kInsertOrIgnoreRow, lines, keys);
      });
}

void reimport(const BenchFolder& folder, int n) {
  const std::vector<NewTxn> lines = statement_lines(12, 100'000, shape());
  const auto kept = folder.file("reimport-template.db");
  stored(kept, lines);
  against_insert_or_ignore("re-import of the same 100k lines", n, kept, folder.file("reimport.db"),
                           lines);
}

void overlapping(const BenchFolder& folder, int n) {
  const StatementShape old_shape = shape();
  const std::vector<NewTxn> old_lines = statement_lines(13, 100'000, old_shape);
  const auto kept = folder.file("overlap-template.db");
  stored(kept, old_lines);
  // The newer statement repeats the later half of the old one and goes on for a year and a
  // half, its new lines starting within the old one's days.
  StatementShape new_shape = old_shape;
  new_shape.first_day = fin_core::add_days(old_shape.first_day, old_shape.days / 2);
  new_shape.days = old_shape.days;
  std::vector<NewTxn> lines(old_lines.begin() + 50'000, old_lines.end());
  const std::vector<NewTxn> fresh = statement_lines(14, 50'000, new_shape);
  lines.insert(lines.end(), fresh.begin(), fresh.end());
  std::stable_sort(lines.begin(), lines.end(),
                   [](const NewTxn& a, const NewTxn& b) { return a.day < b.day; });
  against_insert_or_ignore("overlapping statement 50k old + 50k new", n, kept,
                           folder.file("overlap.db"), lines);
}

void absorbed(const BenchFolder& folder, int n) {
  const auto kept = folder.file("typed-template.db");
  stored(kept, statement_lines(15, 100'000, shape()));
  // 10k purchases typed by hand a few days before their statement lines (whose memo sets them
  // apart from the stored lines, so every one is new to the store).
  std::vector<NewTxn> lines = statement_lines(16, 10'000, shape());
  for (NewTxn& line : lines) line.memo += " 2";
  const std::vector<std::string> keys = statement_keys(lines);
  std::vector<std::int64_t> typed_ids;
  {
    DbConnection db = open_store(kept);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      NewTxn typed = lines[i];
      typed.day = fin_core::add_days(typed.day, -static_cast<int>(i % 4));
      typed.payee = "typed";
      typed.memo.clear();
      auto id = fin_db::ledger::insert_manual_txn(db, typed);
      if (!id) fail(id.error().text());
      typed_ids.push_back(*id);
    }
  }
  const auto path = folder.file("typed.db");
  figure(
      "10k typed lines absorbed in a 100k store", n,
      [&] {
        DbConnection db = copy_store(kept, path);
        return import_seconds(db, lines);
      },
      [&] {
        DbConnection db = copy_store(kept, path);
        std::vector<fin_db::PeriodKeys> periods;
        std::vector<std::string> days;
        for (const NewTxn& line : lines) {
          periods.push_back(fin_db::period_keys(line.day));
          days.push_back(fin_core::format_day(line.day));
        }
        Stopwatch clock;
        exec(db, "BEGIN");
        {
          RawStatement update(db, fin_db::manual::kAbsorbManual);
          for (std::size_t i = 0; i < lines.size(); ++i) {
            update.int64(1, typed_ids[i]);
            update.text(2, days[i]);
            update.text(3, periods[i].week);
            update.text(4, periods[i].month);
            update.text(5, periods[i].quarter);
            update.text(6, periods[i].year);
            update.text(7, lines[i].payee);
            update.text(8, lines[i].memo);
            update.text(9, keys[i]);
            update.run();
          }
        }
        exec(db, "COMMIT");
        return clock.seconds();
      });
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const BenchFolder folder;
  fresh_import(folder, 10'000, runs(5));
  fresh_import(folder, 100'000, runs(5));
  fresh_import(folder, 1'000'000, runs(3));
  reimport(folder, runs(5));
  overlapping(folder, runs(5));
  absorbed(folder, runs(5));
}
