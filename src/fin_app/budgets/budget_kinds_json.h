/*
 * Gives the budget kinds and groups their JSON form through overloads that fin_json picks by the
 * Tag of each type.
 */
#pragma once

// The JSON forms of the budget kinds and the budget groups. Include this only where they are
// written or read.

#include "fin_app/budgets/budget_kinds.h"
#include "fin_json/record.h"

namespace fin_app {

// The texts match the enumerators by position, so a new kind needs its text in the same place.
// Changing a text makes settings already stored with it unreadable.
inline auto json_enum(fin_json::Tag<BudgetKind>) {
  return fin_json::enum_texts("fixed", "flexible", "nonMonthly");
}

inline auto json_record(fin_json::Tag<BudgetGroupLine>) {
  using namespace fin_json::fields;
  using L = BudgetGroupLine;
  return fin_json::record<L>(
      "BudgetGroupLine", required("category", &L::category), required("kind", &L::kind),
      required("guessed", &L::guessed), required("budgetCents", &L::budget_cents),
      required("spentCents", &L::spent_cents), required("remainingCents", &L::remaining_cents),
      required("yearBudgetCents", &L::year_budget_cents),
      required("yearSpentCents", &L::year_spent_cents));
}

// Each row is written through the BudgetGroupLine record above, so a change there also changes
// this form.
inline auto json_record(fin_json::Tag<BudgetGroup>) {
  using namespace fin_json::fields;
  using G = BudgetGroup;
  return fin_json::record<G>(
      "BudgetGroup", required("kind", &G::kind), required("label", &G::label),
      required("budgetCents", &G::budget_cents), required("spentCents", &G::spent_cents),
      required("remainingCents", &G::remaining_cents), required("rows", &G::rows));
}

}  // namespace fin_app
