/*
 * Describes how the reply structs turn into JSON objects, with one json_record overload for each
 * struct. A MineYoursOurs holds OwnerSummary values and those hold OwnerBudgetRow values, so
 * writing the outer struct uses the three overloads together. They stand in fin_app because
 * argument-dependent lookup on Tag<T> also searches the namespace of T.
 */
#pragma once

// The JSON forms of the mine-yours-ours reply. Include this only where it is written or read.

#include "fin_app/budgets/owner_budgets.h"
#include "fin_json/record.h"

namespace fin_app {

// The order of the fields here is the order of the keys in the written text, which the reply test
// compares as a whole string.
inline auto json_record(fin_json::Tag<OwnerBudgetRow>) {
  using namespace fin_json::fields;
  return fin_json::record<OwnerBudgetRow>("OwnerBudgetRow",
                                          required("category", &OwnerBudgetRow::category),
                                          required("budgetCents", &OwnerBudgetRow::budget_cents),
                                          required("monthlyCents", &OwnerBudgetRow::monthly_cents),
                                          required("spentCents", &OwnerBudgetRow::spent_cents));
}

inline auto json_record(fin_json::Tag<OwnerSummary>) {
  using namespace fin_json::fields;
  // by_category is written as an object keyed by category name, budgets as an array of row
  // objects.
  return fin_json::record<OwnerSummary>("OwnerSummary", required("id", &OwnerSummary::id),
                                        required("label", &OwnerSummary::label),
                                        required("incomeCents", &OwnerSummary::income_cents),
                                        required("spendingCents", &OwnerSummary::spending_cents),
                                        required("holdsCents", &OwnerSummary::holds_cents),
                                        required("owesCents", &OwnerSummary::owes_cents),
                                        required("byCategory", &OwnerSummary::by_category),
                                        required("budgets", &OwnerSummary::budgets));
}

inline auto json_record(fin_json::Tag<MineYoursOurs>) {
  using namespace fin_json::fields;
  return fin_json::record<MineYoursOurs>(
      "MineYoursOurs", required("from", &MineYoursOurs::from), required("to", &MineYoursOurs::to),
      required("months", &MineYoursOurs::months), required("owners", &MineYoursOurs::owners));
}

}  // namespace fin_app
