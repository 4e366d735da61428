#pragma once

// The individual Monte Carlo trials behind a plan's success rate: every trial ordered from the
// earliest failure to the best outcome, grouped by outcome, and one chosen trial replayed year by
// year with a short story in plain sentences. The generator is seeded, so a trial number taken
// from the list names the same trial when its story is asked for.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/montecarlo/monte_carlo.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/projection_helpers.h"

namespace fin_plan::futures {

using montecarlo::DepletionAge;
using montecarlo::TrialPath;

struct FutureTrial {
  std::uint64_t trial = 0;  // 1-based, in run order
  double percentile = 0.0;
  Cents final_cents = 0;
  std::optional<std::int32_t> depleted_year;
  std::optional<std::int32_t> depleted_age;
  std::vector<Cents> balances;
  double average_return = 0.0;
  double early_return = 0.0;
  double worst_return = 0.0;
  std::int32_t worst_year = 0;
  bool operator==(const FutureTrial&) const = default;
};

struct FutureGroup {
  std::string label;
  bool ran_out = false;
  Cents from_cents = 0;
  Cents to_cents = 0;
  std::vector<std::uint64_t> members;  // positions in `futures`
  bool operator==(const FutureGroup&) const = default;
};

struct SimulatedFutures {
  std::uint64_t runs = 0;
  std::uint64_t seed = 0;
  double success_rate = 0.0;
  double real_return = 0.0;
  double volatility = 0.0;
  std::int32_t horizon_age = 0;
  std::int32_t start_year = 0;
  std::int32_t start_age = 0;
  std::vector<FutureGroup> groups;
  std::vector<FutureTrial> futures;  // in the order of trials
  std::uint64_t best = 0;
  std::uint64_t median = 0;
  std::uint64_t worst = 0;
  std::vector<DepletionAge> depletion_ages;
  std::optional<std::int32_t> median_depletion_age;
  double typical_early_return = 0.0;
  bool operator==(const SimulatedFutures&) const = default;
};

// The reply of the futures page: whether the plan is the built-in example, the figures used when
// the page names no runs or seed, and the set itself, whose keys stand beside these three.
struct FuturesReply {
  bool example = false;
  std::uint64_t default_runs = 500;
  std::uint64_t default_seed = kPlanSeed;
  SimulatedFutures futures;
  bool operator==(const FuturesReply&) const = default;
};

struct FutureYear {
  std::int32_t year = 0;
  std::int32_t age = 0;
  double market_return = 0.0;
  Cents start_cents = 0;
  Cents income_cents = 0;
  Cents spending_cents = 0;
  Cents taxes_cents = 0;
  Cents withdrawals_cents = 0;
  Cents end_cents = 0;
  bool is_short = false;  // the JSON key is "short"
  bool operator==(const FutureYear&) const = default;
};

struct FutureStory {
  FutureTrial summary;
  std::vector<FutureYear> rows;
  std::vector<std::string> story;
  bool operator==(const FutureStory&) const = default;
};

// Replays one run's returns: year index i gets the return at min(i, length - 1); an empty list
// gives 0.0.
class ReplayReturns final : public ReturnSource {
 public:
  explicit ReplayReturns(const std::vector<double>& returns) : returns_(returns) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  const std::vector<double>& returns_;
};

// Run indices in the order of trials: the year money ran out ascending (never after every year),
// then the final balance, then the run index; a total order.
[[nodiscard]] std::vector<std::size_t> trial_order(const std::vector<TrialPath>& trials);

[[nodiscard]] FutureTrial trial_summary(const TrialPath& run, std::uint64_t trial,
                                        double percentile, std::int32_t start_year);

[[nodiscard]] std::vector<FutureYear> future_years(const std::vector<ProjectionYear>& years,
                                                   const std::vector<double>& returns,
                                                   Cents starting_savings,
                                                   std::optional<std::int32_t> depleted_year);

// "$1.2M", "$250K", "-$12": the sign before the dollar sign.
[[nodiscard]] std::string money_text(Cents cents);

// The whole set of trials of the normal runs with the picks applied; the error is the display
// text of the parameter error.
[[nodiscard]] std::expected<SimulatedFutures, std::string> simulated_futures(
    const PlanInput& input, const params::Picks& picks, std::uint64_t runs, std::uint64_t seed);

// One trial (1-based run number) replayed year by year with its story.
[[nodiscard]] std::expected<FutureStory, std::string> simulated_future(const PlanInput& input,
                                                                       const params::Picks& picks,
                                                                       std::uint64_t runs,
                                                                       std::uint64_t seed,
                                                                       std::uint64_t trial);

// The same from finished runs, so the grouping and the story are tested on small fixtures.
[[nodiscard]] SimulatedFutures futures_of(const FuturesRun& run, std::uint64_t seed);
[[nodiscard]] std::expected<FutureStory, std::string> story_of(const FuturesRun& run,
                                                               std::uint64_t trial);

}  // namespace fin_plan::futures
