// How the page's calls grow with the books: the transaction list (newest 500 of 2025), the
// monthly period totals of three years, 36 months of net worth history, the recurring payments
// of three years, a 12-month forecast, the budget status of a month and the XLSX export of 2025,
// each timed on seeded books of 10k, 100k and 1M lines. Each call prints its median time at
// every size and, against the size before it (the baseline of the same run), the factor per
// tenfold growth: linear work gives about 10x, work that only reads what it shows about 1x.
// A reference line first times one bare read of every line's payee on a second connection with
// the same page cache: once the books outgrow that cache, each read of every line decrypts every
// page again, and that line's factor shows what this costs the store itself.
//
// The 1M-line books take a few minutes to build; `page_growth_bench 100000` (or
// VANTRY_BENCH_MAX_LINES=100000) stops at 100k lines for a quick run; VANTRY_BENCH_ONLY=word
// times only the calls whose names hold the word (for a profile of one call);
// VANTRY_BENCH_KEEP=folder keeps the books there between runs and builds only those missing (a
// store of an older version is upgraded when it opens, which then costs the first call).

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/books/forecast.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/books/recurring.h"
#include "fin_app/books/transactions.h"
#include "fin_app/budgets/budgets.h"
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

fin_core::Day day_of(int y, unsigned m, unsigned d) {
  return fin_core::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

struct Call {
  std::string name;
  // The App over the books, and a second connection to them opened as the App's was (the same
  // page cache size) for the reference read.
  std::function<void(fin_app::App&, DbConnection&)> run;
};

std::vector<Call> page_calls() {
  std::vector<Call> calls = {
      // Not a page call: what one read of every line's payee costs the store itself, so that the
      // growth of the calls that must read every line can be set against the store's own.
      {"reference: every line's payee (bare SELECT)",
       [](fin_app::App&, DbConnection& db) {
         const auto read = db.query_row(
             "SELECT sum(length(payee)) FROM txn WHERE day BETWEEN '2023-01-01' AND '2025-12-31'",
             {}, [](const fin_db::Row& r) { return r.int64(0); });
         if (!read || *read <= 0) fail("the reference read found no lines");
       }},
      {"transaction list (newest 500 of 2025)",
       [](fin_app::App& app, DbConnection&) {
         const auto list = app.transactions("2025-01-01", "2025-12-31", false);
         check(list, "transactions");
         if (list->size() != fin_app::kMaxListedLines) fail("the list came out short");
       }},
      {"period totals (36 months)",
       [](fin_app::App& app, DbConnection&) {
         check(app.period_totals(day_of(2023, 1, 1), day_of(2025, 12, 31), "month"),
               "period_totals");
       }},
      {"net worth history (36 months)",
       [](fin_app::App& app, DbConnection&) {
         check(app.net_worth_history(36), "net_worth_history");
       }},
      {"recurring (2023 to 2025)",
       [](fin_app::App& app, DbConnection&) {
         check(app.recurring("2023-01-01", "2025-12-31"), "recurring");
       }},
      {"forecast (12 months)",
       [](fin_app::App& app, DbConnection&) { check(app.forecast(12), "forecast"); }},
      {"budget status (December 2025)",
       [](fin_app::App& app, DbConnection&) {
         check(app.budget_status("2025-12-15", "month", std::nullopt), "budget_status");
       }},
      {"XLSX export (2025)",
       [](fin_app::App& app, DbConnection&) {
         const auto bytes = app.transactions_xlsx("2025-01-01", "2025-12-31", std::nullopt);
         check(bytes, "transactions_xlsx");
         if (bytes->empty()) fail("the workbook came out empty");
       }},
  };
  if (const char* only = std::getenv("VANTRY_BENCH_ONLY")) {
    std::erase_if(calls,
                  [&](const Call& call) { return call.name.find(only) == std::string::npos; });
    if (calls.empty()) fail("no call's name holds the word of VANTRY_BENCH_ONLY");
  }
  return calls;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

// The median seconds of every call on books of `count` lines.
std::vector<double> time_calls(const BenchFolder& folder, std::size_t count,
                               const std::vector<Call>& calls) {
  const char* keep = std::getenv("VANTRY_BENCH_KEEP");
  const auto path = keep ? std::filesystem::path(keep) / fmt::format("growth-{}.db", count)
                         : folder.file(fmt::format("growth-{}.db", count));
  Stopwatch building;
  if (!keep || !std::filesystem::exists(path)) {
    DbConnection db = new_store(path);
    fill_page_books(db, count);
  }
  fin_app::App app = app_over(open_store(path));
  DbConnection reference = open_store(path);
  for (const auto& [category, cents] :
       {std::pair{"Groceries", 60'000}, {"Dining", 25'000}, {"Fuel", 15'000}, {"*", 300'000}}) {
    check(app.set_budget(category, cents, std::nullopt), "set_budget");
  }
  fmt::print("books of {} lines built in {:.1f} s\n", count, building.seconds());
  std::fflush(stdout);

  // Short calls on small books get more runs, so that a busy moment weighs less in the median.
  const int n = runs(count >= 1'000'000 ? 3 : count >= 100'000 ? 7 : 15);
  std::vector<double> medians;
  for (const Call& call : calls) {
    call.run(app, reference);  // the first run warms the page cache as a user's second look would
    std::vector<double> samples;
    for (int i = 0; i < n; ++i) {
      Stopwatch clock;
      call.run(app, reference);
      samples.push_back(clock.seconds());
    }
    medians.push_back(median(samples));
    fmt::print("  {:<40} {:>9} lines  {:.4f} s  n {}\n", call.name, count, medians.back(), n);
    std::fflush(stdout);
  }
  if (!keep) std::filesystem::remove(path);
  return medians;
}

std::size_t max_lines(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("VANTRY_BENCH_MAX_LINES");
  if (text == nullptr) return 1'000'000;
  const long long value = std::atoll(text);
  if (value < 10'000) fail("the largest books must hold at least 10000 lines");
  return static_cast<std::size_t>(value);
}

void run(std::size_t largest) {
  const BenchFolder folder;
  const std::vector<Call> calls = page_calls();
  std::vector<std::size_t> sizes;
  for (std::size_t count = 10'000; count <= largest; count *= 10) sizes.push_back(count);
  std::vector<std::vector<double>> times;  // [size][call]
  for (const std::size_t count : sizes) times.push_back(time_calls(folder, count, calls));

  for (std::size_t c = 0; c < calls.size(); ++c) {
    std::string line = fmt::format("growth  {:<40}", calls[c].name);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      line += fmt::format("  {}k {:.4f} s", sizes[s] / 1000, times[s][c]);
      if (s > 0) line += fmt::format(" ({:.2f}x)", times[s][c] / times[s - 1][c]);
    }
    fmt::print("{}\n", line);
  }
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  vantry_bench::run(vantry_bench::max_lines(argc, argv));
}
