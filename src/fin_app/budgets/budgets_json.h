/*
 * Ties each budget struct to its JSON field names through one json_record overload per struct,
 * picked by the Tag argument. Each overload returns a record naming the members and saying whether
 * a field is required, defaulted or optional. Fields are written in the order listed here, so
 * moving one changes the text that is stored or sent.
 */
#pragma once

// The JSON forms of the budgets, the budget status rows and the budget fill. Include this only
// where they are written or read.

#include "fin_app/budgets/budgets.h"
#include "fin_json/record.h"

namespace fin_app {

// "rollover" may be missing from older values.
inline auto json_record(fin_json::Tag<Budgets>) {
  using namespace fin_json::fields;
  return fin_json::record<Budgets>("Budgets", required("monthly", &Budgets::monthly),
                                   defaulted("rollover", &Budgets::rollover));
}

inline auto json_record(fin_json::Tag<BudgetStatusRow>) {
  using namespace fin_json::fields;
  return fin_json::record<BudgetStatusRow>(
      "BudgetStatusRow", required("category", &BudgetStatusRow::category),
      required("budgetCents", &BudgetStatusRow::budget_cents),
      required("spentCents", &BudgetStatusRow::spent_cents),
      required("remainingCents", &BudgetStatusRow::remaining_cents),
      required("rolloverCents", &BudgetStatusRow::rollover_cents),
      required("rolls", &BudgetStatusRow::rolls));
}

// currentCents stays empty for a category that has spending but no budget yet, which keeps it
// apart from a real amount.
inline auto json_record(fin_json::Tag<CategoryAverage>) {
  using namespace fin_json::fields;
  return fin_json::record<CategoryAverage>(
      "CategoryAverage", required("category", &CategoryAverage::category),
      required("averageCents", &CategoryAverage::average_cents),
      required("lastMonthCents", &CategoryAverage::last_month_cents),
      required("monthsWithSpending", &CategoryAverage::months_with_spending),
      optional("currentCents", &CategoryAverage::current_cents));
}

// With no month to average over, fromMonth and toMonth are written as null beside months 0 and an
// empty rows list.
inline auto json_record(fin_json::Tag<BudgetFill>) {
  using namespace fin_json::fields;
  return fin_json::record<BudgetFill>(
      "BudgetFill", required("months", &BudgetFill::months),
      optional("fromMonth", &BudgetFill::from_month), optional("toMonth", &BudgetFill::to_month),
      required("rows", &BudgetFill::rows),
      required("totalAverageCents", &BudgetFill::total_average_cents));
}

// The order matters for reading too: a pick may come as a two-element array, so ["Fun",6] fills
// category first and monthlyCents second.
inline auto json_record(fin_json::Tag<BudgetPick>) {
  using namespace fin_json::fields;
  return fin_json::record<BudgetPick>("BudgetPick", required("category", &BudgetPick::category),
                                      required("monthlyCents", &BudgetPick::monthly_cents));
}

}  // namespace fin_app
