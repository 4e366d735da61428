#pragma once

// Monthly budgets per side with the overall budget "*" and the rollover marks, the status of a
// period against them, and the proposal of budgets from the household's own average spending.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/grain.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_json/value.h"

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_app {

using fin_core::Cents;

// The key of the overall budget of a side; it never becomes a category row.
inline constexpr std::string_view kOverallBudget = "*";

struct Budgets {
  std::map<std::string, Cents> monthly;  // never holds 0 or a negative amount
  std::set<std::string> rollover;        // may name categories no longer budgeted

  // {"monthly":{...},"rollover":[...]}, keys in byte order.
  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Budgets, std::string> read_json(std::string_view text);
  [[nodiscard]] fin_json::Value to_value() const;

  bool operator==(const Budgets&) const = default;
};

struct BudgetStatusRow {
  std::string category;  // or "Total"
  Cents budget_cents = 0;
  Cents spent_cents = 0;
  Cents remaining_cents = 0;
  Cents rollover_cents = 0;
  bool rolls = false;

  bool operator==(const BudgetStatusRow&) const = default;
};

struct CategoryAverage {
  std::string category;
  Cents average_cents = 0;
  Cents last_month_cents = 0;
  std::uint32_t months_with_spending = 0;
  std::optional<Cents> current_cents;

  bool operator==(const CategoryAverage&) const = default;
};

struct BudgetFill {
  std::uint32_t months = 0;
  std::optional<std::string> from_month;
  std::optional<std::string> to_month;
  std::vector<CategoryAverage> rows;
  Cents total_average_cents = 0;

  bool operator==(const BudgetFill&) const = default;
};

struct BudgetPick {
  std::string category;
  Cents monthly_cents = 0;

  bool operator==(const BudgetPick&) const = default;
};

// Working totals of one category over the averaged months.
struct CategoryHistoryTotals {
  Cents total = 0;
  Cents last_month_cents = 0;
  std::uint32_t months_with_spending = 0;
};

// --- List steps -------------------------------------------------------------------------------

// The totals of one period keyed by category (a repeated name adds up, saturating).
[[nodiscard]] std::map<std::string, Cents> collect_category_totals(
    const std::vector<fin_db::ledger::CategoryAmount>& rows);
// The same rows in category order.
[[nodiscard]] std::vector<fin_db::ledger::CategoryAmount> order_category_totals_by_name(
    std::vector<fin_db::ledger::CategoryAmount> rows);
// One category's total in each period, 0 where it has none.
[[nodiscard]] std::vector<Cents> category_history(
    const std::vector<std::map<std::string, Cents>>& periods, std::string_view category);
// One row per category in name order; months is at least 1.
[[nodiscard]] std::vector<CategoryAverage> budget_fill_rows(
    std::map<std::string, CategoryHistoryTotals> totals, std::int64_t months,
    const std::map<std::string, Cents>& monthly);
// Remaining ascending, then name.
void sort_budget_status_rows(std::vector<BudgetStatusRow>& rows);
// Average descending, then name.
void sort_budget_fill_rows(std::vector<CategoryAverage>& rows);

}  // namespace fin_app
