#pragma once

// The one computation behind the plan page: the assumption picks applied, the average-return
// path, the normal-returns Monte Carlo runs, and what the page shows of them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/montecarlo/monte_carlo.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/plan_summary.h"
#include "fin_plan/tax/self_employed.h"

namespace fin_plan {

struct NormalPlanRun {
  Projection average;
  montecarlo::MonteCarloResult monte_carlo;
  double real_return = 0.0;
  double volatility = 0.0;
  double spending_change = 0.0;
  std::int32_t horizon_age = 0;
  std::int32_t ss_claim_age = 0;
};

struct PlanYear {
  std::int32_t year = 0;
  std::int32_t age = 0;
  Cents balance_cents = 0;
  Cents spending_cents = 0;
  Cents taxes_cents = 0;
  Cents p10_cents = 0;
  Cents p50_cents = 0;
  Cents p90_cents = 0;
  Cents agi_cents = 0;
  Cents income_tax_cents = 0;
  double marginal_rate = 0.0;
  Cents earned_cents = 0;
  Cents social_security_cents = 0;
  Cents withdrawals_cents = 0;
  Cents rmd_cents = 0;
  Cents medicare_cents = 0;
  bool operator==(const PlanYear&) const = default;
};

struct LegacyView {
  Cents gross_cents = 0;
  Cents exemption_cents = 0;
  Cents estate_tax_cents = 0;
  Cents inherited_ira_per_year_cents = 0;
  Cents heir_income_tax_cents = 0;
  Cents net_to_heirs_cents = 0;
  bool operator==(const LegacyView&) const = default;
};

struct QuickPlanResult {
  double success_rate = 0.0;
  std::optional<std::int32_t> depleted_year;  // of the average path
  Cents p10_cents = 0;
  Cents p50_cents = 0;
  Cents p90_cents = 0;
  std::vector<PlanYear> years;
  std::vector<montecarlo::HistogramBin> histogram;
  std::uint64_t runs = 0;
  std::uint64_t seed = 0;
  double real_return = 0.0;
  double volatility = 0.0;
  std::int32_t horizon_age = 0;
  std::int32_t ss_claim_age = 0;
  std::vector<Milestone> milestones;
  LegacyView legacy;
  std::vector<PlanAlert> alerts;
  std::vector<SelfEmployedLimit> self_employed_limits;
  bool operator==(const QuickPlanResult&) const = default;
};

inline constexpr std::uint64_t kPlanSeed = 20260101;

[[nodiscard]] std::expected<NormalPlanRun, ParamError> run_normal_plan(
    const PlanInput& input, const params::Params& params, const params::Picks& picks,
    std::uint64_t runs, std::uint64_t seed, bool claim_for_all);

// run_normal_plan with the picked claim age applied to every claim.
[[nodiscard]] std::expected<NormalPlanRun, ParamError> run_picked_plan(
    const PlanInput& input, const params::Params& params, const params::Picks& picks,
    std::uint64_t runs, std::uint64_t seed);

// The estate at the end of the average path: federal estate tax over the exemption, and the
// income tax the heirs pay on the pre-tax balance they inherit.
[[nodiscard]] LegacyView legacy_view(const PlanInput& input, const Projection& average);

// The default parameters, runs held to 10..5000 and the fixed seed, so the same plan gives the
// same figures everywhere. The error is the parameter error's text.
[[nodiscard]] std::expected<QuickPlanResult, std::string> run_plan(const PlanInput& input,
                                                                   const params::Picks& picks,
                                                                   std::uint64_t runs);

}  // namespace fin_plan

namespace fin_plan::params {

// apply_params with the picked claim age applied to every claim.
[[nodiscard]] std::expected<AppliedParams, ParamError> apply_picks(const PlanInput& input,
                                                                   const Params& params,
                                                                   const Picks& picks);

}  // namespace fin_plan::params
