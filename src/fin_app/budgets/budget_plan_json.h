#pragma once

// The JSON forms of the budget plan and the budget grid. Include this only where they are
// written or read.

#include "fin_app/budgets/budget_plan.h"
#include "fin_json/record.h"

namespace fin_app {

// Both maps default to empty, so {} and [] are an empty plan; null is refused.
inline auto json_record(fin_json::Tag<BudgetPlan>) {
  using namespace fin_json::fields;
  return fin_json::record<BudgetPlan>("BudgetPlan", defaulted("months", &BudgetPlan::months),
                                      defaulted("income", &BudgetPlan::income));
}

inline auto json_record(fin_json::Tag<BudgetCell>) {
  using namespace fin_json::fields;
  return fin_json::record<BudgetCell>("BudgetCell",
                                      required("actualCents", &BudgetCell::actual_cents),
                                      required("plannedCents", &BudgetCell::planned_cents),
                                      required("source", &BudgetCell::source));
}

inline auto json_record(fin_json::Tag<BudgetGridRow>) {
  using namespace fin_json::fields;
  using R = BudgetGridRow;
  return fin_json::record<R>("BudgetGridRow", required("category", &R::category),
                             required("group", &R::group), optional("dueDay", &R::due_day),
                             required("budgeted", &R::budgeted), required("cells", &R::cells));
}

inline auto json_record(fin_json::Tag<BudgetGrid>) {
  using namespace fin_json::fields;
  using G = BudgetGrid;
  return fin_json::record<G>("BudgetGrid", required("grain", &G::grain),
                             required("periods", &G::periods), required("current", &G::current),
                             required("rows", &G::rows));
}

}  // namespace fin_app
