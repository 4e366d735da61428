#pragma once

// Schedule C: the business side of a tax year summed into the expense lines of the federal
// form, each category placed by a keyword table unless the user chose its line (setting
// "schedule_c_map"); and the four estimated-tax due dates of a tax year.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/tax/tax_records.h"

namespace fin_app {

using fin_db::ledger::CategoryAmount;

struct ScheduleCLine {
  std::string line;  // "24b"
  std::string label;
  fin_core::Cents cents = 0;  // the line's total spending
  fin_core::Cents deductible_cents = 0;
  std::vector<CategoryAmount> categories;

  bool operator==(const ScheduleCLine&) const = default;
};

struct ScheduleC {
  std::int32_t year = 0;
  fin_core::Cents gross_receipts_cents = 0;
  std::vector<CategoryAmount> income;
  std::vector<ScheduleCLine> lines;
  fin_core::Cents expenses_cents = 0;
  fin_core::Cents net_profit_cents = 0;

  bool operator==(const ScheduleC&) const = default;
};

// One line of the form for the page's line picker.
struct ScheduleCLineName {
  std::string line;
  std::string label;

  bool operator==(const ScheduleCLineName&) const = default;
};

// The tax a business profit causes on top of the household's wages, and what is due on it.
struct TaxOnProfit {
  fin_core::Cents profit_cents = 0;
  fin_core::Cents se_tax_cents = 0;
  fin_core::Cents federal_cents = 0;
  fin_core::Cents state_cents = 0;
  fin_core::Cents total_cents = 0;
  fin_core::Cents per_quarter_cents = 0;
  fin_core::Cents next_federal_cents = 0;
  fin_core::Cents next_state_cents = 0;
  fin_core::Cents left_cents = 0;
  fin_core::Cents household_federal_cents = 0;
  fin_core::Cents required_federal_cents = 0;
  bool safe_harbor_used = false;
  bool under1000 = false;

  bool operator==(const TaxOnProfit&) const = default;
};

struct EstimatedTaxStatus {
  std::int32_t year = 0;
  std::int64_t days_counted = 0;
  fin_core::Cents profit_so_far_cents = 0;
  TaxOnProfit from_transactions;
  std::optional<TaxOnProfit> from_plan;
  fin_core::Cents wages_cents = 0;
  std::string next_due;  // "%Y-%m-%d"
  std::uint8_t next_payment = 1;
  fin_core::Cents paid_federal_cents = 0;
  fin_core::Cents paid_state_cents = 0;
  std::optional<fin_core::Cents> withheld_federal_cents;
  std::optional<fin_plan::tax::PriorYearTax> prior_year;
  std::optional<std::int64_t> safe_harbor_rate;
  bool state_is_estimate = false;

  bool operator==(const EstimatedTaxStatus&) const = default;
};

struct StreamRow;
struct Household;

namespace schedule_c {

// One line of the form: its number, its caption and the share of its spending deducted.
struct LineInfo {
  std::string_view line;
  std::string_view label;
  std::int32_t percent = 100;
};

// The 17 lines in form order, "8" first and "27a" last.
[[nodiscard]] std::span<const LineInfo> line_table();
[[nodiscard]] std::vector<ScheduleCLineName> schedule_c_lines();
// The line with exactly this number ("16b", never "16B"), or none.
[[nodiscard]] std::optional<LineInfo> line_by_number(std::string_view number);
// The line the keyword table gives the category; "27a" when no word matches.
[[nodiscard]] std::string_view line_for_category(std::string_view category);
// The line in use: the map's valid line for exactly this name, else the keyword line.
[[nodiscard]] std::string_view line_in_use(const std::map<std::string, std::string>& map,
                                           std::string_view category);

// January 1 of the year, when the calendar can hold it.
[[nodiscard]] std::optional<fin_core::Day> first_day_of_year(std::int64_t year);
// The date itself, or the next day that is no weekend, third Monday of January or observed
// District of Columbia Emancipation Day.
[[nodiscard]] fin_core::Day next_business_day(fin_core::Day day);
// April 15, June 15, September 15 and the next January 15, each moved to a business day. The
// year and the next must be years of the calendar (first_day_of_year).
[[nodiscard]] std::array<fin_core::Day, 4> estimated_tax_due_dates(std::int32_t year);

// --- List steps ---------------------------------------------------------------------------

// The words of a lower-cased category: runs of Unicode letters and digits.
[[nodiscard]] std::vector<std::string> category_words(std::string_view lowered);
// The rows whose cents is not 0, in order.
[[nodiscard]] std::vector<CategoryAmount> nonzero_category_totals(
    std::vector<CategoryAmount> totals);
// One line per table row with a group, in form order; each group is taken out of the map.
[[nodiscard]] std::vector<ScheduleCLine> schedule_c_lines_from_groups(
    std::map<std::string, std::vector<CategoryAmount>, std::less<>>& groups);

// --- Wages and the tax on a profit ----------------------------------------------------------

// The kind-and-self-employment part of the wage test: kind absent, blank or "wages" (trimmed,
// ASCII case ignored), and not self-employed.
[[nodiscard]] bool is_wage_stream(const StreamRow& stream);
// Whether the stream runs in the year (no start or start <= year; no end or end >= year).
[[nodiscard]] bool is_active_in(const StreamRow& stream, std::int32_t year);

struct WageFigures {
  fin_core::Cents taxable = 0;
  fin_core::Cents social_security = 0;  // of the self-employed person
  fin_core::Cents medicare = 0;

  bool operator==(const WageFigures&) const = default;
};
[[nodiscard]] WageFigures household_wages(const Household& household, std::int32_t year);

// The household's filing text as a status, or none.
[[nodiscard]] std::optional<fin_plan::FilingStatus> filing_status_of(std::string_view filing);

// Steps 1 to 6: the taxes the profit adds; the payment fields are left for the caller.
[[nodiscard]] std::expected<TaxOnProfit, std::string> tax_on_profit(fin_plan::FilingStatus filing,
                                                                    std::string_view state,
                                                                    const WageFigures& wages,
                                                                    fin_core::Cents profit);

// --- List steps of the quarterly estimate ---------------------------------------------------

// The annualCents of the self-employed streams above 0 active in the year.
[[nodiscard]] std::vector<fin_core::Cents> self_employed_amounts_of_year(
    const std::vector<StreamRow>& streams, std::int32_t year);

}  // namespace schedule_c
}  // namespace fin_app
