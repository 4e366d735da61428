// What a user waits for on the transactions page, at 10k, 100k and (with VANTRY_BENCH_LARGE=1)
// 1M lines: the page's list (the newest 500 of the last year) against one bare SELECT of the
// same 500 rows newest first; one line typed by hand and statement imports of 10 and 1,000
// lines into the large books against the same write into books holding nothing. The last
// column of each line is the ratio; a growth line prints the list's factor per tenfold growth.

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/books/transactions.h"
#include "fin_app/filing/filing.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;

// A statement of `count` lines (10 or 1,000) in CSV over March 2026, new ones for each `round`.
std::vector<std::uint8_t> statement_of(std::int64_t count, int round) {
  std::string text = "Date,Description,Amount\n";
  for (std::int64_t i = 0; i < count; ++i) {
    // Payees differing only in numbers are one payee to the duplicate check: the amounts differ,
    // between rounds and between the two sizes too.
    const std::int64_t cents = count * 10'000'000 + 100'000 * round + 100 * i + 1;
    text += fmt::format("2026-03-{:02},Bench shop {},-{}.{:02}\n", 1 + i % 28, i, cents / 100,
                        cents % 100);
  }
  return {text.begin(), text.end()};
}

void check_added(const std::expected<fin_app::ImportSummary, std::string>& summary,
                 std::uint64_t count) {
  if (!summary) fail(summary.error());
  if (summary->added != count) {
    fail(fmt::format("lines went missing: {} read, {} added, {} skipped", summary->parsed,
                     summary->added, summary->skipped_duplicates));
  }
}

constexpr std::string_view kBareList =
    "SELECT t.id, t.account_id, t.day, t.cents, t.payee, t.memo, t.category_id FROM txn t "
    "WHERE t.day BETWEEN ?1 AND ?2 ORDER BY t.day DESC, t.id DESC LIMIT 500";

double list_figure(const BenchFolder& folder, std::size_t count, const std::string& name) {
  const auto path = folder.file(name);
  {
    DbConnection db = new_store(path);
    fill_page_books(db, count);
  }
  fin_app::App app = app_over(open_store(path));
  const DbConnection bare = open_store(path);
  double project_median = 0;
  std::vector<double> project_runs;
  figure(
      fmt::format("transactions page (newest 500 of 2025), {} lines", count), runs(5),
      [&] {
        Stopwatch clock;
        auto views = app.transactions("2025-01-01", "2025-12-31", false);
        const double seconds = clock.seconds();
        if (!views || views->size() != fin_app::kMaxListedLines) fail("the list came out short");
        project_runs.push_back(seconds);
        return seconds;
      },
      [&] {
        Stopwatch clock;
        auto rows = bare.query_list(kBareList, {"2025-01-01", "2025-12-31"}, [](const auto& r) {
          return std::tuple(r.int64(0), r.int64(1), r.text(2), r.int64(3), r.text(4), r.text(5),
                            r.optional_int64(6));
        });
        const double seconds = clock.seconds();
        if (!rows || rows->size() != 500) fail("the bare list came out short");
        return seconds;
      });
  std::sort(project_runs.begin(), project_runs.end());
  project_median = project_runs[project_runs.size() / 2];

  const auto empty_path = folder.file("empty-" + name);
  fin_app::App empty = app_over(new_store(empty_path));
  int round = 0;
  figure(
      fmt::format("one line typed by hand, {} lines against none", count), runs(5),
      [&] {
        Stopwatch clock;
        auto id = app.add_transaction(1, "2026-03-10", -1234, "Typed shop", std::nullopt, "");
        if (!id) fail(id.error());
        return clock.seconds();
      },
      [&] {
        Stopwatch clock;
        auto id = empty.add_transaction(1, "2026-03-10", -1234, "Typed shop", std::nullopt, "");
        if (!id) fail(id.error());
        return clock.seconds();
      });
  for (const std::int64_t size : {10, 1'000}) {
    const auto lines = static_cast<std::uint64_t>(size);
    figure(
        fmt::format("a {}-line statement import, {} lines against none", size, count), runs(5),
        [&] {
          const auto bytes = statement_of(size, ++round);
          Stopwatch clock;
          auto summary = app.import_statement(bytes, "Checking", "checking");
          check_added(summary, lines);
          return clock.seconds();
        },
        [&] {
          const auto bytes = statement_of(size, ++round);
          Stopwatch clock;
          auto summary = empty.import_statement(bytes, "Checking", "checking");
          check_added(summary, lines);
          return clock.seconds();
        });
  }
  return project_median;
}

void run() {
  const BenchFolder folder;
  std::vector<std::size_t> sizes{10'000, 100'000};
  if (const char* large = std::getenv("VANTRY_BENCH_LARGE"); large && std::string(large) == "1") {
    sizes.push_back(1'000'000);
  }
  std::vector<double> medians;
  for (const std::size_t count : sizes) {
    medians.push_back(list_figure(folder, count, fmt::format("page-{}.db", count)));
  }
  for (std::size_t i = 1; i < medians.size(); ++i) {
    fmt::print("growth  transactions page {} to {} lines  {:.2f}x\n", sizes[i - 1], sizes[i],
               medians[i] / medians[i - 1]);
  }
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
