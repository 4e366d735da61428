#pragma once

// The household's data for a date range, gathered in one pass under the App lock: whose each
// line and account is (one person's or Joint), which side it is on and what it counts as. The
// mine-yours-ours page totals it per owner; the household workbook writes it out on a worker
// thread, so the value owns everything and never points back into the App.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fin_app/budgets/budgets.h"
#include "fin_app/household/household.h"
#include "fin_app/books/owners.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/sides.h"
#include "fin_plan/params.h"

namespace fin_app {

// How a line counts: a netted line is matched against its partner and counts nowhere; a
// refund is spending with a positive amount, which lowers the spending.
enum class LineKind : std::uint8_t { Income, Spending, Transfer, Matched };

// One account; `owner` is an index into the period's owner choices.
struct AccountRow {
  std::string name;
  std::string kind;
  std::string institution;  // empty when the account has none
  std::string side;         // "personal" or "business"
  std::size_t owner = 0;
  fin_core::Cents balance = 0;

  bool operator==(const AccountRow&) const = default;
};

// One line of the period, or one part of a split line.
struct PeriodLine {
  std::string account;  // empty when the account is not among the listed ones
  std::string payee;
  std::string memo;
  std::string category;  // empty when none
  std::string tags;      // the stored pieces joined by ", "
  std::string note;
  std::string part;  // "Part 2 of 3"; empty for a whole line
  fin_core::Cents cents = 0;
  std::size_t owner = 0;
  fin_core::Day day;
  fin_db::Side side = fin_db::Side::Personal;
  LineKind kind = LineKind::Income;

  bool operator==(const PeriodLine&) const = default;
};

struct PeriodData {
  Household household;
  std::vector<OwnerChoice> owner_choices;          // the people, then Joint last
  std::vector<AccountRow> accounts;                // by owner index, then name
  std::vector<PeriodLine> lines;                   // by day, then line id, parts in split order
  std::vector<BudgetStatusRow> budget_status;      // the month holding `to`
  std::map<std::string, fin_core::Cents> budgets;  // the personal side's monthly budgets
  std::vector<fin_plan::params::Assumption> assumptions;
  std::vector<ScenarioPlan> scenarios;  // the base plan first, then each saved scenario that ran
  std::vector<std::string> problems;    // a plan or scenario that could not be prepared
  fin_core::Day today;
  fin_core::Day from;
  fin_core::Day to;
  bool business = false;
};

// --- List steps -------------------------------------------------------------------------------

// The place of the owner among the choices: the first whose id equals the person's id, or
// "joint" for none; the last place (Joint) when nothing matches.
[[nodiscard]] std::size_t owner_position(const std::vector<OwnerChoice>& choices,
                                         const std::optional<std::string>& owner);

// By owner index, then name in byte order; equal rows keep their order.
void sort_workbook_rows(std::vector<AccountRow>& rows);

// The stored tags with every piece between commas joined again by ", " (pieces untrimmed).
[[nodiscard]] std::string joined_tags(std::string_view stored);

// What the line counts as, first rule that holds: netted, then the category exactly
// "Transfer", then below zero or a refund, else income.
[[nodiscard]] LineKind line_kind(std::string_view category, fin_core::Cents cents, bool netted,
                                 bool refund);

}  // namespace fin_app
