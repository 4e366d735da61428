#pragma once

// Mine, yours and ours: the period split by owner (each person of the household, then Joint)
// with what came in, what went out and on which categories, what the owner's accounts hold and
// owe, and the monthly budgets each owner keeps for their own categories. These budgets are
// apart from the side budgets: they live in "budgets.owners" and nothing else reads them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"

namespace fin_app {

struct OwnerChoice;
struct PeriodLine;
struct AccountRow;

// Owner id (a person id or "joint") to category to monthly cents; both levels in byte order.
using OwnerBudgets = std::map<std::string, std::map<std::string, fin_core::Cents>>;

struct OwnerBudgetRow {
  std::string category;
  fin_core::Cents budget_cents = 0;  // monthly × the months of the period
  fin_core::Cents monthly_cents = 0;
  fin_core::Cents spent_cents = 0;  // the owner's spending on it in the period, 0 when none

  bool operator==(const OwnerBudgetRow&) const = default;
};

struct OwnerSummary {
  std::string id;  // a person id or "joint"
  std::string label;
  fin_core::Cents income_cents = 0;
  fin_core::Cents spending_cents = 0;  // purchases positive; refunds lower it
  fin_core::Cents holds_cents = 0;     // the positive balances of the owner's accounts
  fin_core::Cents owes_cents = 0;      // the negative balances, negated
  std::map<std::string, fin_core::Cents> by_category;  // no entry nets to 0
  std::vector<OwnerBudgetRow> budgets;                 // in category order

  bool operator==(const OwnerSummary&) const = default;
};

struct MineYoursOurs {
  std::string from;
  std::string to;
  std::int64_t months = 1;
  std::vector<OwnerSummary> owners;  // the people in household order, then Joint

  bool operator==(const MineYoursOurs&) const = default;
};

// --- List steps -------------------------------------------------------------------------------

// The calendar months from the month of `from` through the month of `to`, both counted; at
// least 1.
[[nodiscard]] std::int64_t months_covered(fin_core::Day from, fin_core::Day to);

// One summary per owner choice, in order, with no budgets yet. Transfer and matched lines count
// in no total; a line without a category counts under "Uncategorized".
[[nodiscard]] std::vector<OwnerSummary> owner_totals(const std::vector<OwnerChoice>& owners,
                                                     const std::vector<PeriodLine>& lines,
                                                     const std::vector<AccountRow>& accounts);
// The owner's budgets in category order against their spending of the period.
[[nodiscard]] std::vector<OwnerBudgetRow> owner_budget_rows(
    std::map<std::string, fin_core::Cents> budgets,
    const std::map<std::string, fin_core::Cents>& by_category, std::int64_t months);
// Each summary gets its owner's budget rows; an owner without budgets keeps an empty list.
[[nodiscard]] std::vector<OwnerSummary> owners_with_budgets(std::vector<OwnerSummary> summaries,
                                                            const OwnerBudgets& budgets,
                                                            std::int64_t months);

// The compact stored text of "budgets.owners".
[[nodiscard]] std::string serialize_owner_budgets_map(const OwnerBudgets& budgets);

}  // namespace fin_app
