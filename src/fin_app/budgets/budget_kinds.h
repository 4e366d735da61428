#pragma once

// How each category's budget behaves (fixed costs, flexible spending, costs that come only in
// some months), set by the user or guessed from a year of spending, and the month's budgets
// grouped by it with their spending this month and this year.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"

namespace fin_app {

using fin_core::Cents;

// In the order the groups are listed.
enum class BudgetKind : std::uint8_t { Fixed, Flexible, NonMonthly };

// "fixed", "flexible", "nonMonthly": the stored and written text.
[[nodiscard]] std::string_view budget_kind_text(BudgetKind kind);
// "Fixed", "Flexible", "Non-monthly".
[[nodiscard]] std::string_view budget_kind_label(BudgetKind kind);
// The texts the budget page may send for a kind, exactly as written: the three stored texts
// and "nonmonthly", "non_monthly".
[[nodiscard]] std::optional<BudgetKind> budget_kind_from_page(std::string_view text);

struct BudgetGroupLine {
  std::string category;
  BudgetKind kind = BudgetKind::Flexible;
  bool guessed = false;  // no kind was set: it comes from the spending history
  Cents budget_cents = 0;
  Cents spent_cents = 0;
  Cents remaining_cents = 0;  // negative when over budget
  Cents year_budget_cents = 0;
  Cents year_spent_cents = 0;

  bool operator==(const BudgetGroupLine&) const = default;
};

struct BudgetGroup {
  BudgetKind kind = BudgetKind::Flexible;
  std::string label;
  Cents budget_cents = 0;
  Cents spent_cents = 0;
  Cents remaining_cents = 0;
  std::vector<BudgetGroupLine> rows;

  bool operator==(const BudgetGroup&) const = default;
};

// The kind a category's monthly spending points to (oldest month first, 0 for a month without
// spending): fewer than 3 months say nothing, so flexible; spending in fewer than half of the
// months is non-monthly; spending every month within a tenth of the average (at least 2.00) of
// each other is fixed; anything else flexible.
[[nodiscard]] BudgetKind guess_budget_kind(std::span<const Cents> amounts);

// --- List steps -------------------------------------------------------------------------------

// One category's amount in each month's spending, 0 where it has none (the spending history's
// own step, under the name the kind guess reads it by).
[[nodiscard]] std::vector<Cents> month_amounts(
    const std::vector<std::map<std::string, Cents>>& months, std::string_view category);
// The amounts above 0, in order.
[[nodiscard]] std::vector<Cents> positive_amounts(std::span<const Cents> amounts);
// By category name (bytes), stable.
void order_budget_group_lines(std::vector<BudgetGroupLine>& lines);
// One group per kind with lines, in kind order, each with its lines ordered and totalled.
[[nodiscard]] std::vector<BudgetGroup> budget_groups_by_kind(
    std::map<BudgetKind, std::vector<BudgetGroupLine>> lines);

}  // namespace fin_app
