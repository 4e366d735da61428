/*
 * Ties the members of the plan's records to their JSON keys, so that one declaration per type
 * fixes both the names and their order. Each function takes an empty tag that selects the type,
 * and returns a list pairing keys with member pointers; it touches no data itself. Larger records
 * build on smaller ones: the plan result holds years, bins, milestones, alerts and limits, each
 * described by its own function. The request record goes the other way and turns a client's JSON
 * into figures.
 */
#pragma once

// The JSON forms of a plan run's result, the quick plan's request and the assumptions list, one
// declaration each, keys in their reply order. Every key of a result is always written: an absent
// year as null, an empty list as []. Include only where these records are read or written (it
// brings in the record layer).

#include <array>
#include <cstdint>
#include <string_view>

#include "fin_json/record.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/plan_summary.h"
#include "fin_plan/projection_helpers.h"
#include "fin_plan/quick_plan.h"
#include "fin_plan/tax/self_employed.h"

namespace fin_plan::montecarlo {

// The function sits in the namespace of its type, because argument-dependent lookup through the
// tag's template argument searches there. Moved elsewhere, it would no longer be found that way.
// The return type is deduced, so callers must see the body, and that keeps it in a header as an
// inline function.
inline auto json_record(fin_json::Tag<HistogramBin>) {
  using namespace fin_json::fields;
  return fin_json::record<HistogramBin>(
      "HistogramBin", required("fromCents", &HistogramBin::from_cents),
      required("toCents", &HistogramBin::to_cents), required("count", &HistogramBin::count));
}

}  // namespace fin_plan::montecarlo

namespace fin_plan::tax::federal::extras {

// The limits are declared in this nested namespace for the same lookup reason, although the plan
// result lists them under fin_plan.
inline auto json_record(fin_json::Tag<SelfEmployedLimit>) {
  using namespace fin_json::fields;
  using L = SelfEmployedLimit;
  return fin_json::record<L>("SelfEmployedLimit", required("label", &L::label),
                             required("netEarningsCents", &L::net_earnings_cents),
                             required("solo401kCents", &L::solo401k_cents),
                             required("sepIraCents", &L::sep_ira_cents),
                             required("savingCents", &L::saving_cents));
}

}  // namespace fin_plan::tax::federal::extras

namespace fin_plan {

// The alert texts, from the one table the summary words use.
inline std::array<std::string_view, 4> json_enum(fin_json::Tag<AlertSeverity>) {
  // A new severity needs its own entry here and a larger array size in the return type. The array
  // holds views, so alert_severity_text must return text that outlives the call.
  return {alert_severity_text(AlertSeverity::good), alert_severity_text(AlertSeverity::info),
          alert_severity_text(AlertSeverity::warn), alert_severity_text(AlertSeverity::danger)};
}

inline auto json_record(fin_json::Tag<PlanAlert>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanAlert>("PlanAlert", required("key", &PlanAlert::key),
                                     required("severity", &PlanAlert::severity),
                                     required("message", &PlanAlert::message));
}

inline auto json_record(fin_json::Tag<Milestone>) {
  using namespace fin_json::fields;
  // The strings are what clients see and the member names are not: renaming a member leaves the
  // reply unchanged, while changing a string breaks its readers.
  return fin_json::record<Milestone>(
      "Milestone", required("key", &Milestone::key), required("label", &Milestone::label),
      required("year", &Milestone::year), required("age", &Milestone::age));
}

// The net amount is the gross less the estate tax and the heirs' income tax. The yearly inherited
// amount is a separate view of the same money and must not be subtracted again.
inline auto json_record(fin_json::Tag<LegacyView>) {
  using namespace fin_json::fields;
  using L = LegacyView;
  return fin_json::record<L>("LegacyView", required("grossCents", &L::gross_cents),
                             required("exemptionCents", &L::exemption_cents),
                             required("estateTaxCents", &L::estate_tax_cents),
                             required("inheritedIraPerYearCents", &L::inherited_ira_per_year_cents),
                             required("heirIncomeTaxCents", &L::heir_income_tax_cents),
                             required("netToHeirsCents", &L::net_to_heirs_cents));
}

// A new yearly figure needs a member in PlanYear, a copy in run_plan and an entry here. Amounts
// are in cents; marginalRate is a double.
inline auto json_record(fin_json::Tag<PlanYear>) {
  using namespace fin_json::fields;
  using Y = PlanYear;
  return fin_json::record<Y>(
      "PlanYear", required("year", &Y::year), required("age", &Y::age),
      required("balanceCents", &Y::balance_cents), required("spendingCents", &Y::spending_cents),
      required("taxesCents", &Y::taxes_cents), required("p10Cents", &Y::p10_cents),
      required("p50Cents", &Y::p50_cents), required("p90Cents", &Y::p90_cents),
      required("agiCents", &Y::agi_cents), required("incomeTaxCents", &Y::income_tax_cents),
      required("marginalRate", &Y::marginal_rate), required("earnedCents", &Y::earned_cents),
      required("socialSecurityCents", &Y::social_security_cents),
      required("withdrawalsCents", &Y::withdrawals_cents), required("rmdCents", &Y::rmd_cents),
      required("medicareCents", &Y::medicare_cents));
}

inline auto json_record(fin_json::Tag<QuickPlanResult>) {
  using namespace fin_json::fields;
  using R = QuickPlanResult;
  // depletedYear is the one optional key, empty when the average path never runs out. The runs
  // value is the count the simulation reports, which can differ from the request because run_plan
  // holds it to 10..5000.
  return fin_json::record<R>(
      "QuickPlanResult", required("successRate", &R::success_rate),
      optional("depletedYear", &R::depleted_year), required("p10Cents", &R::p10_cents),
      required("p50Cents", &R::p50_cents), required("p90Cents", &R::p90_cents),
      required("years", &R::years), required("histogram", &R::histogram),
      required("runs", &R::runs), required("seed", &R::seed),
      required("realReturn", &R::real_return), required("volatility", &R::volatility),
      required("horizonAge", &R::horizon_age), required("ssClaimAge", &R::ss_claim_age),
      required("milestones", &R::milestones), required("legacy", &R::legacy),
      required("alerts", &R::alerts), required("selfEmployedLimits", &R::self_employed_limits));
}

}  // namespace fin_plan

namespace fin_plan::quickplan {

// Read only. The reader checks kinds and ranges of numbers, nothing else: quick_plan judges the
// figures. `picks` may be left out (no picks) but not given as null.
inline auto json_record(fin_json::Tag<QuickPlanRequest>) {
  using namespace fin_json::fields;
  using Q = QuickPlanRequest;
  // A missing amount is an error, not a zero: someone without cash still has to send cashCents as
  // 0. Left out, runs becomes 500, which lies inside the 10..5000 that run_plan allows and is
  // written in the 64-bit unsigned type it takes.
  return fin_json::record<Q>(
      "QuickPlanRequest", required("currentYear", &Q::current_year), required("age", &Q::age),
      required("retireAge", &Q::retire_age), required("filing", &Q::filing),
      required("state", &Q::state), required("salaryCents", &Q::salary_cents),
      required("contributionCents", &Q::contribution_cents),
      required("spendingCents", &Q::spending_cents), required("cashCents", &Q::cash_cents),
      required("taxableCents", &Q::taxable_cents),
      required("traditionalCents", &Q::traditional_cents), required("rothCents", &Q::roth_cents),
      required("ssAnnualCents", &Q::ss_annual_cents), defaulted("picks", &Q::picks),
      defaulted("runs", &Q::runs, std::uint64_t{500}));
}

}  // namespace fin_plan::quickplan

namespace fin_plan::params {

inline auto json_record(fin_json::Tag<AssumptionOption>) {
  using namespace fin_json::fields;
  using O = AssumptionOption;
  return fin_json::record<O>("AssumptionOption", required("label", &O::label),
                             required("value", &O::value), required("likelihood", &O::likelihood),
                             required("probability", &O::probability),
                             required("source", &O::source));
}

// Each option inside is written by the AssumptionOption record above, so a key added there shows
// up in every assumption of the list.
inline auto json_record(fin_json::Tag<Assumption>) {
  using namespace fin_json::fields;
  using A = Assumption;
  return fin_json::record<A>("Assumption", required("key", &A::key),
                             required("options", &A::options), required("active", &A::active),
                             required("picked", &A::picked));
}

}  // namespace fin_plan::params
