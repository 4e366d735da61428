/*
 * Ties the members of the business-tax structs to their JSON keys through json_record overloads,
 * each picked by its Tag argument. The overloads stand in the namespace of their types, where
 * argument-dependent lookup on the Tag can find them, and a struct held by another, such as Gap in
 * WithholdingCheck, has an overload of its own. The order of the fields is the order of the keys
 * in the text, and tests compare whole replies, so moving or renaming a key changes what readers
 * see. Nothing is calculated here: totals and differences must be right before a struct is
 * written.
 */
#pragma once

// The JSON forms of the business-tax replies: Schedule C and its line names, the found estimated
// payments, and the books measured against the plan. Include this only where they are written.

#include "fin_app/tax/est_payments.h"
#include "fin_app/household/household.h"
#include "fin_app/household/household_json.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/filing/paystub.h"
#include "fin_app/plan/plan_link.h"
#include "fin_app/tax/schedule_c.h"
#include "fin_app/tax/withholding.h"
#include "fin_json/record.h"
#include "fin_plan/tax/tax_json.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<ScheduleCLine>) {
  using namespace fin_json::fields;
  using L = ScheduleCLine;
  return fin_json::record<L>("ScheduleCLine", required("line", &L::line),
                             required("label", &L::label), required("cents", &L::cents),
                             required("deductibleCents", &L::deductible_cents),
                             required("categories", &L::categories));
}

// The two totals are written as they stand in the struct and are not derived again from the lines.
// Whoever fills it has to keep netProfitCents equal to grossReceiptsCents less expensesCents, as
// in 550000 - 110672 = 439328.
inline auto json_record(fin_json::Tag<ScheduleC>) {
  using namespace fin_json::fields;
  using S = ScheduleC;
  return fin_json::record<S>("ScheduleC", required("year", &S::year),
                             required("grossReceiptsCents", &S::gross_receipts_cents),
                             required("income", &S::income), required("lines", &S::lines),
                             required("expensesCents", &S::expenses_cents),
                             required("netProfitCents", &S::net_profit_cents));
}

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
  // The plan's own spending is required, while the figure from the books beside it may be null; a
  // reader has to check for that before comparing the two.
  return fin_json::record<P>("PlanFromBooks", required("from", &P::from), required("to", &P::to),
                             required("monthsWithData", &P::months_with_data),
                             optional("spendingCents", &P::spending_cents),
                             required("planSpendingCents", &P::plan_spending_cents),
                             optional("businessProfitCents", &P::business_profit_cents),
                             optional("planBusinessCents", &P::plan_business_cents),
                             required("business", &P::business));
}

// A negative difference means too little was withheld: with 900000 estimated and 700000 withheld
// it is -200000.
inline auto json_record(fin_json::Tag<Gap>) {
  using namespace fin_json::fields;
  return fin_json::record<Gap>("Gap", required("estimatedCents", &Gap::estimated_cents),
                               required("withheldCents", &Gap::withheld_cents),
                               required("differenceCents", &Gap::difference_cents));
}

// While the list of missing labels is not empty, the withheld figures leave those jobs out
// although their pay is in the taxable wages, so the differences look worse than they may be.
inline auto json_record(fin_json::Tag<WithholdingCheck>) {
  using namespace fin_json::fields;
  using W = WithholdingCheck;
  return fin_json::record<W>(
      "WithholdingCheck", required("taxableWagesCents", &W::taxable_wages_cents),
      required("federal", &W::federal), required("state", &W::state),
      required("missing", &W::missing), required("stateIsEstimate", &W::state_is_estimate));
}

// The federal requirement can be 0 while federalCents is not: when under1000 is true nothing
// federal is required, yet the state amounts still are. The amounts for the next payment and
// leftCents already have the payments made taken off.
inline auto json_record(fin_json::Tag<TaxOnProfit>) {
  using namespace fin_json::fields;
  using T = TaxOnProfit;
  return fin_json::record<T>(
      "TaxOnProfit", required("profitCents", &T::profit_cents),
      required("seTaxCents", &T::se_tax_cents), required("federalCents", &T::federal_cents),
      required("stateCents", &T::state_cents), required("totalCents", &T::total_cents),
      required("perQuarterCents", &T::per_quarter_cents),
      required("nextFederalCents", &T::next_federal_cents),
      required("nextStateCents", &T::next_state_cents), required("leftCents", &T::left_cents),
      required("householdFederalCents", &T::household_federal_cents),
      required("requiredFederalCents", &T::required_federal_cents),
      required("safeHarborUsed", &T::safe_harbor_used), required("under1000", &T::under1000));
}

// Every key is written; the ones without a value as null.
inline auto json_record(fin_json::Tag<EstimatedTaxStatus>) {
  using namespace fin_json::fields;
  using E = EstimatedTaxStatus;
  // A null differs from a 0 here. The withheld figure is null when a wage row has no recorded
  // withholding, and fromPlan is null when the plan has no self-employed income. The rate, 100 or
  // 110 percent, is null as long as no prior year is recorded.
  return fin_json::record<E>(
      "EstimatedTaxStatus", required("year", &E::year), required("daysCounted", &E::days_counted),
      required("profitSoFarCents", &E::profit_so_far_cents),
      required("fromTransactions", &E::from_transactions), optional("fromPlan", &E::from_plan),
      required("wagesCents", &E::wages_cents), required("nextDue", &E::next_due),
      required("nextPayment", &E::next_payment),
      required("paidFederalCents", &E::paid_federal_cents),
      required("paidStateCents", &E::paid_state_cents),
      optional("withheldFederalCents", &E::withheld_federal_cents),
      optional("priorYear", &E::prior_year), optional("safeHarborRate", &E::safe_harbor_rate),
      required("stateIsEstimate", &E::state_is_estimate));
}

// The plain amounts are those of one pay period, and the annual ones are these times
// periodsPerYear: 400000 cents at 24 periods give 9600000. The rate is federal and state tax
// together over gross pay in basis points, so 40000 + 10000 on 400000 is 1250. The pay date is
// null when the stub names none.
inline auto json_record(fin_json::Tag<Paystub>) {
  using namespace fin_json::fields;
  using P = Paystub;
  return fin_json::record<P>(
      "Paystub", required("employer", &P::employer), optional("payDate", &P::pay_date),
      required("frequency", &P::frequency), required("periodsPerYear", &P::periods_per_year),
      required("grossCents", &P::gross_cents), required("netCents", &P::net_cents),
      required("federalTaxCents", &P::federal_tax_cents),
      required("stateTaxCents", &P::state_tax_cents),
      required("socialSecurityCents", &P::social_security_cents),
      required("medicareCents", &P::medicare_cents),
      required("retirementCents", &P::retirement_cents),
      required("benefitsCents", &P::benefits_cents),
      required("annualGrossCents", &P::annual_gross_cents),
      required("annualRetirementCents", &P::annual_retirement_cents),
      required("incomeTaxRateBp", &P::income_tax_rate_bp));
}

// The benefits are cents per month, not per year, and the retirement age is in years. An age for
// which the statement gives no amount is null, and choosing that age later is refused.
inline auto json_record(fin_json::Tag<SsaBenefits>) {
  using namespace fin_json::fields;
  using S = SsaBenefits;
  return fin_json::record<S>(
      "SsaBenefits", optional("monthlyAt62Cents", &S::monthly_at_62_cents),
      optional("monthlyAtFullRetirementCents", &S::monthly_at_full_retirement_cents),
      optional("fullRetirementAge", &S::full_retirement_age),
      optional("monthlyAt70Cents", &S::monthly_at_70_cents));
}

// An income row as a command replies it: every key written, the empty id included (the stored
// form leaves the empty ones out).
struct StreamRowReply {
  std::string id;
  std::string label;
  // The zero-based position of the person in the household's list of people, not an id; in a
  // household of two it is 0 or 1.
  std::uint64_t person = 0;
  fin_core::Cents annual_cents = 0;
  bool self_employed = false;
  // Both years are inclusive. Without a start year the row counts as already running, and without
  // an end year it does not stop.
  std::optional<std::int32_t> start_year;
  std::optional<std::int32_t> end_year;
  fin_core::Cents contribution_cents = 0;
  // Passed on just as the row holds it, not trimmed or lower-cased. An absent or blank kind counts
  // as wages, so null does not mean that the kind is unknown.
  std::optional<std::string> kind;
  fin_core::Cents employer_match_cents = 0;
  fin_core::Cents hsa_cents = 0;
  std::optional<std::int32_t> growth_bp;
  std::optional<fin_core::Cents> limit_cents;
  std::vector<ChangeRow> changes;

  // Fills the reply by position, so this list must follow the order in which the members are
  // declared. Neighbours such as the two years, or the employer match and the HSA amount, share a
  // type: swapping them would still compile and would send each amount under the other's key. A
  // new member has to go in at the same place in both lists.
  [[nodiscard]] static StreamRowReply of(const StreamRow& row) {
    return {row.id,
            row.label,
            row.person,
            row.annual_cents,
            row.self_employed,
            row.start_year,
            row.end_year,
            row.contribution_cents,
            row.kind,
            row.employer_match_cents,
            row.hsa_cents,
            row.growth_bp,
            row.limit_cents,
            row.changes};
  }
};

inline auto json_record(fin_json::Tag<StreamRowReply>) {
  using namespace fin_json::fields;
  using R = StreamRowReply;
  // The record is named "StreamRow", not after this struct. The person is unsigned and is given
  // its codec explicitly, and the optional fields come out as null instead of being dropped.
  return fin_json::record<R>(
      "StreamRow", required("id", &R::id), required("label", &R::label),
      required<fin_json::UsizeCodec>("person", &R::person),
      required("annualCents", &R::annual_cents), required("selfEmployed", &R::self_employed),
      optional("startYear", &R::start_year), optional("endYear", &R::end_year),
      required("contributionCents", &R::contribution_cents), optional("kind", &R::kind),
      required("employerMatchCents", &R::employer_match_cents), required("hsaCents", &R::hsa_cents),
      optional("growthBp", &R::growth_bp), optional("limitCents", &R::limit_cents),
      required("changes", &R::changes));
}

}  // namespace fin_app
