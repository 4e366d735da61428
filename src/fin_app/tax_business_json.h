/*
 * Each overload ties a struct to its JSON object by pairing a key with a pointer to the member
 * that holds the value. The tag argument only carries the struct's type, which selects the
 * overload and lets argument-dependent lookup find it in this namespace. The functions keep no
 * state and don't depend on one another's order of calls.
 */
#pragma once

// The JSON forms of the business-tax replies: Schedule C and its line names, the found estimated
// payments, and the books measured against the plan. Include this only where they are written.

#include "fin_app/est_payments.h"
#include "fin_app/ledger_json.h"
#include "fin_app/plan_link.h"
#include "fin_app/schedule_c.h"
#include "fin_json/record.h"
#include "fin_plan/tax/tax_json.h"

namespace fin_app {

// The return type is deduced, so a caller must see this body before using it; inline lets several
// source files include it.
inline auto json_record(fin_json::Tag<ScheduleCLine>) {
  using namespace fin_json::fields;
  using L = ScheduleCLine;
  // Keys are spelled out apart from the member names: deductible_cents goes out as
  // "deductibleCents", so renaming the member leaves the JSON unchanged.
  return fin_json::record<L>("ScheduleCLine", required("line", &L::line),
                             required("label", &L::label), required("cents", &L::cents),
                             required("deductibleCents", &L::deductible_cents),
                             required("categories", &L::categories));
}

// The using-directive stays inside the function so that including this header doesn't bring the
// field helpers into fin_app.
inline auto json_record(fin_json::Tag<ScheduleC>) {
  using namespace fin_json::fields;
  using S = ScheduleC;
  return fin_json::record<S>("ScheduleC", required("year", &S::year),
                             required("grossReceiptsCents", &S::gross_receipts_cents),
                             required("income", &S::income), required("lines", &S::lines),
                             required("expensesCents", &S::expenses_cents),
                             required("netProfitCents", &S::net_profit_cents));
}

// Carries the same "line" and "label" keys as ScheduleCLine, without amounts or categories.
inline auto json_record(fin_json::Tag<ScheduleCLineName>) {
  using namespace fin_json::fields;
  return fin_json::record<ScheduleCLineName>("ScheduleCLineName",
                                             required("line", &ScheduleCLineName::line),
                                             required("label", &ScheduleCLineName::label));
}

inline auto json_record(fin_json::Tag<FoundPayment>) {
  using namespace fin_json::fields;
  using F = FoundPayment;
  return fin_json::record<F>("FoundPayment", required("txnId", &F::txn_id),
                             required("day", &F::day), required("payee", &F::payee),
                             required("cents", &F::cents), required("kind", &F::kind));
}

// The figures the books lack are written as null.
inline auto json_record(fin_json::Tag<PlanFromBooks>) {
  using namespace fin_json::fields;
  using P = PlanFromBooks;
  // Three figures may be absent: the spending and both business ones. The plan's spending is
  // required, so it is present even when there is no spending to set against it.
  return fin_json::record<P>("PlanFromBooks", required("from", &P::from), required("to", &P::to),
                             required("monthsWithData", &P::months_with_data),
                             optional("spendingCents", &P::spending_cents),
                             required("planSpendingCents", &P::plan_spending_cents),
                             optional("businessProfitCents", &P::business_profit_cents),
                             optional("planBusinessCents", &P::plan_business_cents),
                             required("business", &P::business));
}

}  // namespace fin_app
