#include "fin_plan/montecarlo/monte_carlo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <utility>

#include "fin_core/fatal.h"
#include "fin_plan/montecarlo/random.h"
#include "fin_plan/projection/projection.h"

namespace fin_plan::montecarlo {
namespace {

constexpr double kFloor = -0.95;

double floored(double r) {
  return r >= kFloor ? r : kFloor;
}  // not a number too

// Year index k answers the run's return of year min(k, last).
class DrawnReturns final : public ReturnSource {
 public:
  explicit DrawnReturns(const std::vector<double>& returns) : returns_(returns) {}
  [[nodiscard]] double return_of(std::int32_t year) const override {
    const auto k = static_cast<std::size_t>(std::max(year, 0));
    return returns_[std::min(k, returns_.size() - 1)];
  }

 private:
  const std::vector<double>& returns_;
};

void require_runnable(const PlanInput& input, std::uint64_t runs) {
  if (runs == 0) fin_core::fatal("a Monte Carlo simulation needs at least one run");
  if (input.people.empty()) fin_core::fatal("a Monte Carlo simulation needs at least one person");
}

RunOutcome run_one(const PlanInput& input, std::vector<double> returns) {
  const Projection projection = projection::project(input, DrawnReturns(returns));
  RunOutcome out;
  out.trial.returns = std::move(returns);
  out.trial.balances.reserve(projection.years.size());
  out.row_years.reserve(projection.years.size());
  for (const ProjectionYear& row : projection.years) {
    out.trial.balances.push_back(row.balance_cents);
    out.row_years.push_back(row.year);
  }
  if (projection.depleted) {
    out.trial.depleted_year = projection.depleted_year;
    const auto row =
        std::ranges::find(projection.years, projection.depleted_year, &ProjectionYear::year);
    if (row != projection.years.end()) out.trial.depleted_age = row->age;
  }
  out.trial.final_cents = projection.years.empty() ? 0 : projection.years.back().balance_cents;
  return out;
}

// Projects every run, each into its own slot. Workers take the next run from a shared counter;
// the slots alone carry results, so the order in which runs finish changes nothing.
std::vector<RunOutcome> project_runs(const PlanInput& input,
                                     std::vector<std::vector<double>> returns, unsigned workers) {
  const std::size_t runs = returns.size();
  std::vector<RunOutcome> outcomes(runs);
  if (workers == 0) workers = std::max(1U, std::thread::hardware_concurrency());
  const auto threads =
      static_cast<std::size_t>(std::min<std::uint64_t>(workers, static_cast<std::uint64_t>(runs)));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next.fetch_add(1); k < runs; k = next.fetch_add(1)) {
      outcomes[k] = run_one(input, std::move(returns[k]));
    }
  };
  if (threads <= 1) {
    work();
    return outcomes;
  }
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  return outcomes;
}

std::size_t percentile_index(double p, std::size_t n) {
  return static_cast<std::size_t>(std::round(p * static_cast<double>(n - 1)));
}

// The 10th, 50th and 90th percentiles of a list sorted ascending (zeros when empty).
std::array<Cents, 3> percentiles(const std::vector<Cents>& sorted) {
  if (sorted.empty()) return {0, 0, 0};
  return {sorted[percentile_index(0.1, sorted.size())],
          sorted[percentile_index(0.5, sorted.size())],
          sorted[percentile_index(0.9, sorted.size())]};
}

// The same percentiles of an unsorted list, found as order statistics without sorting it all
// (the values are the same as the sorted list's; the list is left partly ordered).
std::array<Cents, 3> percentiles_of(std::vector<Cents>& values) {
  if (values.empty()) return {0, 0, 0};
  const std::size_t n = values.size();
  const std::size_t low = percentile_index(0.1, n);
  const std::size_t mid = percentile_index(0.5, n);
  const std::size_t high = percentile_index(0.9, n);
  const auto at = [&](std::size_t i) { return values.begin() + static_cast<std::ptrdiff_t>(i); };
  std::nth_element(values.begin(), at(mid), values.end());
  // Everything before the middle is no larger than it, everything after no smaller.
  if (low < mid) std::nth_element(values.begin(), at(low), at(mid));
  if (high > mid) std::nth_element(at(mid + 1), at(high), values.end());
  return {values[low], values[mid], values[high]};
}

std::vector<HistogramBin> histogram(const std::vector<Cents>& finals) {
  Cents top = 1;
  for (const Cents f : finals) top = std::max(top, f);
  std::vector<HistogramBin> bins(10);
  const auto wide_top = static_cast<__int128>(top);
  for (const Cents f : finals) {
    const __int128 bin = static_cast<__int128>(std::max<Cents>(f, 0)) * 10 / (wide_top + 1);
    ++bins[static_cast<std::size_t>(std::min<__int128>(bin, 9))].count;
  }
  // In 128 bits: b x top overflows 64 bits when a final balance nears the limit.
  for (std::size_t b = 0; b < 10; ++b) {
    bins[b].from_cents = static_cast<Cents>(static_cast<__int128>(b) * wide_top / 10);
    bins[b].to_cents = static_cast<Cents>(static_cast<__int128>(b + 1) * wide_top / 10);
  }
  return bins;
}

}  // namespace

std::uint64_t run_years(const PlanInput& input) {
  if (input.people.empty()) fin_core::fatal("a Monte Carlo simulation needs at least one person");
  const std::int64_t left = static_cast<std::int64_t>(input.horizon_age) -
                            age_in_year(input.people.front(), input.start_year);
  return static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0)) + 1;
}

MonteCarloResult summarize(std::vector<RunOutcome> outcomes) {
  MonteCarloResult result;
  const std::size_t runs = outcomes.size();
  result.runs = runs;
  std::vector<Cents> finals;
  finals.reserve(runs);
  std::vector<std::int32_t> depleted_years;
  std::vector<std::int32_t> depleted_ages;
  std::vector<std::vector<Cents>> per_year;
  const std::vector<std::int32_t>* years = nullptr;
  std::uint64_t successes = 0;
  for (const RunOutcome& run : outcomes) {
    const TrialPath& trial = run.trial;
    if (trial.depleted_year) {
      depleted_years.push_back(*trial.depleted_year);
      if (trial.depleted_age) depleted_ages.push_back(*trial.depleted_age);
    } else {
      ++successes;
    }
    const std::size_t shared = std::min(trial.returns.size(), trial.balances.size());
    if (per_year.size() < shared) per_year.resize(shared);
    for (std::size_t k = 0; k < shared; ++k) {
      if (per_year[k].empty()) per_year[k].reserve(runs);
      per_year[k].push_back(trial.balances[k]);
    }
    if (years == nullptr && !run.row_years.empty()) years = &run.row_years;
    finals.push_back(trial.final_cents);
  }

  std::ranges::sort(finals);
  const auto [p10, p50, p90] = percentiles(finals);
  result.p10_cents = p10;
  result.p50_cents = p50;
  result.p90_cents = p90;
  result.success_rate =
      runs == 0 ? 0.0 : static_cast<double>(successes) / static_cast<double>(runs);
  if (!depleted_years.empty()) {
    std::ranges::sort(depleted_years);
    result.median_depleted_year = depleted_years[depleted_years.size() / 2];
  }
  if (years != nullptr) {
    const std::size_t bands = std::min(per_year.size(), years->size());
    result.year_bands.reserve(bands);
    for (std::size_t k = 0; k < bands; ++k) {
      const auto [b10, b50, b90] = percentiles_of(per_year[k]);
      result.year_bands.push_back({b10, b50, b90, (*years)[k]});
    }
  }
  result.histogram = histogram(finals);
  if (!depleted_ages.empty()) {
    const auto [low, high] = std::ranges::minmax(depleted_ages);
    for (std::int64_t age = low; age <= high; ++age) {
      result.depletion_ages.push_back(
          {static_cast<std::int32_t>(age),
           static_cast<std::uint64_t>(std::ranges::count(depleted_ages, age))});
    }
  }
  result.trials.reserve(runs);
  for (RunOutcome& run : outcomes) result.trials.push_back(std::move(run.trial));
  return result;
}

MonteCarloResult run_normal(const PlanInput& input, double mean, double volatility,
                            std::uint64_t runs, std::uint64_t seed, unsigned workers) {
  require_runnable(input, runs);
  if (std::isinf(volatility)) fin_core::fatal("a Monte Carlo volatility must be finite");
  const double sigma = volatility > 0.0 ? volatility : 0.0;  // not a number counts 0
  const std::uint64_t years = run_years(input);
  Rng rng = seeded_rng(seed);
  std::vector<std::vector<double>> returns(runs);
  for (auto& run : returns) {
    run.reserve(years);
    for (std::uint64_t k = 0; k < years; ++k) {
      run.push_back(floored(standard_normal(rng) * sigma + mean));
    }
  }
  return summarize(project_runs(input, std::move(returns), workers));
}

MonteCarloResult run_bootstrap(const PlanInput& input, const std::vector<double>& history,
                               std::uint64_t block_years, std::uint64_t runs, std::uint64_t seed,
                               unsigned workers) {
  require_runnable(input, runs);
  if (history.empty()) fin_core::fatal("a bootstrap needs a return history");
  const std::size_t length = history.size();
  const std::size_t block =
      block_years == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(block_years, length));
  const std::uint64_t years = run_years(input);
  Rng rng = seeded_rng(seed);
  std::vector<std::vector<double>> returns(runs);
  for (auto& run : returns) {
    run.reserve(years + block);
    while (run.size() < years) {
      const auto start = static_cast<std::size_t>(uniform_index(rng, length));
      for (std::size_t j = 0; j < block; ++j) run.push_back(floored(history[(start + j) % length]));
    }
    run.resize(years);
  }
  return summarize(project_runs(input, std::move(returns), workers));
}

}  // namespace fin_plan::montecarlo

namespace fin_plan {

std::expected<FuturesRun, std::string> simulate_futures(const PlanInput& base,
                                                        const params::Picks& picks,
                                                        std::uint64_t runs, std::uint64_t seed) {
  const params::Params table = params::default_params();
  auto applied = params::apply_params(base, table, picks, true);
  if (!applied) return std::unexpected(applied.error().text());
  FuturesRun run;
  static_cast<params::AppliedParams&>(run) = std::move(*applied);
  run.monte_carlo = montecarlo::run_normal(run.input, run.real_return, run.volatility,
                                           std::clamp<std::uint64_t>(runs, 100, 2000), seed);
  return run;
}

}  // namespace fin_plan
