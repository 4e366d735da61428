#pragma once

// A seeded generator of realistic statement lines for the benchmarks: card purchases whose
// payees carry channel words, store numbers and non-ASCII names, log-normal amounts, salaries
// twice a month, transfers between accounts, refunds, spread over three years and ordered by
// day as a bank's export is. The same seed always gives the same lines.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/connection.h"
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

// An amount as a statement writes it: "-12.34".
[[nodiscard]] std::string amount_text(fin_core::Cents cents);

// The lines as an SGML OFX download of one account, with a closing ledger balance.
[[nodiscard]] std::string ofx_text(const std::vector<fin_db::ledger::NewTxn>& lines);

// The lines as a bank's CSV export: "Date,Description,Memo,Amount", cells quoted where they
// hold a comma or a quote.
[[nodiscard]] std::string csv_text(const std::vector<fin_db::ledger::NewTxn>& lines);

// Fills a new store with `count` generated lines and what a list shows beside them: notes and
// tags, hand-set merchants, sides, owners, hidden, netted and refund marks, split parts on a few.
void fill_page_books(fin_db::DbConnection& db, std::size_t count);

}  // namespace vantry_bench
