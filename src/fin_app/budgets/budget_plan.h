#pragma once

// The budget plan refines the monthly budgets month by month: planned amounts of a category in
// particular months, and a planned monthly income per income category. The budget grid lays
// the budgets, the plan and the books out as one table of months or years.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/budgets/budget_kinds.h"
#include "fin_app/budgets/budgets.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_json/value.h"

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_app {

using fin_core::Cents;

// The stored plan of one side.
struct BudgetPlan {
  // Category to month key ("2026-03") to planned cents; a category stays only while it has a
  // month. 0 is kept: it plans nothing for that month, over the monthly budget.
  std::map<std::string, std::map<std::string, Cents>> months;
  // Category to planned monthly income; 0 is never kept.
  std::map<std::string, Cents> income;

  // {"months":{...},"income":{...}}, keys in byte order at every level.
  void write_json(fin_json::Writer& writer) const;
  // An object by its keys or an array [months, income]; both default to empty. The reader's
  // error text otherwise.
  [[nodiscard]] static std::expected<BudgetPlan, std::string> from_value(
      const fin_json::Value& value);
  // Members in key order.
  [[nodiscard]] fin_json::Value to_value() const;

  bool operator==(const BudgetPlan&) const = default;
};

struct BudgetCell {
  Cents actual_cents = 0;  // received or spent, never below 0
  Cents planned_cents = 0;
  std::string source;  // "set", "budget", "recurring", "mixed", or empty: nothing planned

  bool operator==(const BudgetCell&) const = default;
};

struct BudgetGridRow {
  std::string category;
  std::string group;  // "income", "fixed", "flexible" or "nonMonthly"
  std::optional<std::uint32_t> due_day;
  bool budgeted = false;  // some cell plans more than 0
  std::vector<BudgetCell> cells;

  bool operator==(const BudgetGridRow&) const = default;
};

struct BudgetGrid {
  std::string grain;  // "month" or "year"
  std::vector<std::string> periods;
  std::int64_t current = -1;  // the column holding this month, -1 when none does
  std::vector<BudgetGridRow> rows;

  bool operator==(const BudgetGrid&) const = default;
};

inline constexpr std::size_t kMaxPlanMonths = 120;

namespace budget_plan {

enum class RowKind : std::uint8_t { Income, Spending };

// One recurring payee of a category, as the estimate of a month reads it.
struct RecurringEntry {
  std::string cadence;
  fin_core::Day last_seen;
  Cents typical_cents = 0;  // negative for payments
};

// What the grid works from: the columns, the totals of their months, and what plans them.
struct GridData {
  const fin_db::DbConnection* db = nullptr;
  std::optional<fin_db::Side> filter;               // lines of one side only
  std::optional<fin_core::Day> earliest_month;      // first day of the first line's month
  fin_core::Day current_month;                      // its first day
  std::vector<std::vector<fin_core::Day>> columns;  // each the first days of its months
  // Month key to category totals; a month without any is absent.
  std::map<std::string, std::map<std::string, Cents>> money_in;
  std::map<std::string, std::map<std::string, Cents>> money_out;
  Budgets budgets;
  BudgetPlan plan;
  std::map<std::string, std::vector<RecurringEntry>> recurring;
  std::map<std::string, std::uint32_t> due_days;
  std::map<std::string, BudgetKind> kinds;
  std::vector<std::map<std::string, Cents>> kind_history;  // oldest month first
};

// One month's totals by category in one direction: none for a month after the current one or
// before the earliest one (and none at all without lines).
[[nodiscard]] std::expected<std::map<std::string, Cents>, std::string> month_totals(
    const GridData& data, fin_core::Day month, fin_db::ledger::Flow flow);

// What the recurring payees of the category plan for one month, in the row's direction.
[[nodiscard]] Cents recurring_estimate(const std::vector<RecurringEntry>& entries,
                                       fin_core::Day month, RowKind kind);

[[nodiscard]] BudgetGridRow grid_row(const GridData& data, const std::string& category,
                                     RowKind kind);

}  // namespace budget_plan

// --- List steps -------------------------------------------------------------------------------

// Every budgeted category but the overall budget "*".
[[nodiscard]] std::set<std::string> budgeted_categories(
    const std::map<std::string, Cents>& monthly);
// Whether the grid shows a name: it is not among those shown elsewhere, or it is kept anyway.
[[nodiscard]] bool budget_grid_category_filter(const std::set<std::string>& shown_elsewhere,
                                               const std::set<std::string>& kept,
                                               std::string_view name);
// Every category with a planned income.
[[nodiscard]] std::set<std::string> planned_income_categories(
    const std::map<std::string, Cents>& income);
// Income first, then fixed, flexible and the rest; by due day (none counts 99); by name. Stable.
void sort_budget_grid_rows(std::vector<BudgetGridRow>& rows);

}  // namespace fin_app
