#pragma once

// A seeded generator of realistic statement lines for the benchmarks: card purchases whose
// payees carry channel words, store numbers and non-ASCII names, log-normal amounts, salaries
// twice a month, transfers between accounts, refunds, spread over three years and ordered by
// day as a bank's export is. The same seed always gives the same lines.

#include <cstdint>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/import.h"

namespace vantry_bench {

struct StatementShape {
  std::vector<std::int64_t> accounts;  // the first is the checking account salaries go to
  fin_core::Day first_day =
      fin_core::Day{std::chrono::year{2023}, std::chrono::January, std::chrono::day{1}};
  int days = 3 * 365;
};

// `count` lines over the shape's days, by day.
[[nodiscard]] std::vector<fin_db::ledger::NewTxn> statement_lines(std::uint64_t seed,
                                                                  std::size_t count,
                                                                  const StatementShape& shape);

}  // namespace vantry_bench
