#pragma once

// The books held against the plan: the last twelve whole months measured as yearly spending and
// yearly business profit, beside the saved household's own figures.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"

namespace fin_app {

struct StreamRow;

struct PlanFromBooks {
  std::string from;  // "%Y-%m-%d"
  std::string to;
  std::int64_t months_with_data = 0;
  std::optional<fin_core::Cents> spending_cents;  // none when no month has data
  fin_core::Cents plan_spending_cents = 0;
  // None unless business mode is on and some month has data.
  std::optional<fin_core::Cents> business_profit_cents;
  // The self-employed streams' annualCents; none when there are none.
  std::optional<fin_core::Cents> plan_business_cents;
  bool business = false;

  bool operator==(const PlanFromBooks&) const = default;
};

namespace plan_link {

// --- List steps ---------------------------------------------------------------------------

// The annualCents of every self-employed stream, whatever its years and amount.
[[nodiscard]] std::vector<fin_core::Cents> self_employed_amounts(
    const std::vector<StreamRow>& streams);
// The positions of the self-employed streams, ascending.
[[nodiscard]] std::vector<std::size_t> self_employed_stream_positions(
    const std::vector<StreamRow>& streams);
// The running total with the month's income-tax categories added (saturating).
[[nodiscard]] fin_core::Cents add_income_tax_totals(
    std::vector<fin_db::ledger::CategoryAmount> month_totals, fin_core::Cents running);

// The whole-month total as a year: total × 12 / months, truncated toward zero, in 128 bits and
// held within 64 bits. months must be above 0.
[[nodiscard]] fin_core::Cents yearly_from_months(__int128 total, std::int64_t months);

}  // namespace plan_link
}  // namespace fin_app
