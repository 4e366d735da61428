#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/local.h"
#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/state_records.h"

namespace fin_plan::projection {

using fin_core::Cents;

// What the projection has worked out for one year before it asks for the year's tax. It reads
// no data: the records are the run's own, read once and passed in. Per-person lists hold the
// counted people only, in household order.
struct YearContext {
  FilingStatus filing = FilingStatus::single;
  Cents social_security = 0;                     // gross benefits of the year
  const tax::FederalTaxYear* federal = nullptr;  // the record in force (never null)
  // The record's tables of the filing status, when the caller found them already.
  const tax::FederalStatusTables* federal_tables = nullptr;
  std::uint8_t people_65_plus = 0;  // at most 2
  std::int32_t year = 0;
  Cents business_deduction = 0;  // qualified business income deduction
  Cents pension_income = 0;      // pension, public and military streams
  Cents public_pension_income = 0;
  Cents required_distributions = 0;
  Cents base_ordinary = 0;         // the ordinary income the year was set up for
  std::vector<std::int32_t> ages;  // on December 31
  std::vector<std::int32_t> birth_years;
  std::vector<Cents> military_pensions;  // per person
  std::vector<Cents> wages_by_person;
  std::vector<Cents> business_by_person;
  const tax::state::StateTaxYear* state_data = nullptr;  // never null
  std::string state;                                     // the year's state of residence
  // The state's rules in `state_data`, when the caller found them already (else looked up here).
  const tax::state::StateRules* state_rules = nullptr;
  const Locality* locality = nullptr;  // the row that applies this year, or none
  Cents business_profit = 0;
  Cents wages = 0;
  // The state's input with this context's lists already in place (by fill_state_lists), when
  // the caller keeps one for the year's many calls; each call writes its own figures into it.
  tax::state::StateTaxInput* state_input = nullptr;
};

// The state's input for the context: its per-person lists, every figure 0. The lists keep
// their room.
void fill_state_lists(const YearContext& context, tax::state::StateTaxInput& input);

// The taxable part of the year's Social Security under the federal 50% / 85% rule, given the
// other ordinary and preferential income.
[[nodiscard]] Cents taxable_social_security(FilingStatus filing, Cents benefits,
                                            Cents other_income);

// The year's income tax: federal (on income with the taxable Social Security), state and local.
// Payroll and self-employment taxes are the projection's own.
[[nodiscard]] Cents year_taxes(const YearContext& context, Cents ordinary, Cents preferential);

// The extra senior deduction applies to years before this one.
inline constexpr std::int32_t kSeniorDeductionEnds = 2029;

}  // namespace fin_plan::projection
