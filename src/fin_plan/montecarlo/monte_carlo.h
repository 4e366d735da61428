#pragma once

// Monte Carlo runs of a plan: many projections, each fed its own sequence of yearly real
// returns (normal draws or a block bootstrap of a return history), condensed into a success
// rate, percentiles, year bands, a histogram and the years and ages at which money ran out.
// Every run's returns come from one seeded generator on the calling thread, in run order; only
// the projections and the yearly bands are spread over worker threads, each into a slot of its
// own, so no figure depends on the thread count.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_plan::montecarlo {

struct YearBand {
  Cents p10_cents = 0;
  Cents p50_cents = 0;
  Cents p90_cents = 0;
  std::int32_t year = 0;
  bool operator==(const YearBand&) const = default;
};

struct HistogramBin {
  Cents from_cents = 0;
  Cents to_cents = 0;
  std::uint64_t count = 0;
  bool operator==(const HistogramBin&) const = default;
};

struct TrialPath {
  std::vector<double> returns;  // one per projection year
  std::vector<Cents> balances;  // of every row
  std::optional<std::int32_t> depleted_year;
  std::optional<std::int32_t> depleted_age;
  Cents final_cents = 0;
  bool operator==(const TrialPath&) const = default;
};

struct DepletionAge {
  std::int32_t age = 0;
  std::uint64_t count = 0;
  bool operator==(const DepletionAge&) const = default;
};

struct MonteCarloResult {
  std::vector<YearBand> year_bands;
  std::vector<HistogramBin> histogram;  // always ten, lowest first
  std::vector<TrialPath> trials;        // in run order
  std::vector<DepletionAge> depletion_ages;
  std::optional<std::int32_t> median_depleted_year;
  std::uint64_t runs = 0;
  double success_rate = 0.0;
  Cents p10_cents = 0;
  Cents p50_cents = 0;
  Cents p90_cents = 0;
  bool operator==(const MonteCarloResult&) const = default;
};

// The number of returns a run draws: the years from the start year to the first person's
// horizon, at least one.
[[nodiscard]] std::uint64_t run_years(const PlanInput& input);

// `workers` 0 uses every core; 1 projects on the calling thread. Runs 0, no person or an
// infinite volatility (an empty history for the bootstrap) are faults of the caller and end the
// process.
[[nodiscard]] MonteCarloResult run_normal(const PlanInput& input, double mean, double volatility,
                                          std::uint64_t runs, std::uint64_t seed,
                                          unsigned workers = 0);
[[nodiscard]] MonteCarloResult run_bootstrap(const PlanInput& input,
                                             const std::vector<double>& history,
                                             std::uint64_t block_years, std::uint64_t runs,
                                             std::uint64_t seed, unsigned workers = 0);

// The statistics of finished runs (in run order) of one plan input.
struct RunOutcome {
  TrialPath trial;
  std::vector<std::int32_t> row_years;
};
[[nodiscard]] MonteCarloResult summarize(std::vector<RunOutcome> outcomes);

}  // namespace fin_plan::montecarlo

namespace fin_plan {

// The applied assumption values and the normal-returns runs made with them.
struct FuturesRun : params::AppliedParams {
  montecarlo::MonteCarloResult monte_carlo;
};

// The default parameters with the picks applied to every claim, then the normal runs at the
// real return and volatility in force; runs held to 100..2000, the seed used as given. The
// error is the display text of the parameter error.
[[nodiscard]] std::expected<FuturesRun, std::string> simulate_futures(const PlanInput& base,
                                                                      const params::Picks& picks,
                                                                      std::uint64_t runs,
                                                                      std::uint64_t seed);

}  // namespace fin_plan
