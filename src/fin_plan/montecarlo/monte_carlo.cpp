#include "fin_plan/montecarlo/monte_carlo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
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

// Every run of a plan has the same row years, and the summary reads those of the first run
// alone: the others keep none, which spares an allocation per run.
RunOutcome run_one(const PlanInput& input, std::vector<double> returns, bool keep_years) {
  const Projection projection = projection::project(input, DrawnReturns(returns));
  RunOutcome out;
  out.trial.returns = std::move(returns);
  out.trial.balances.reserve(projection.years.size());
  for (const ProjectionYear& row : projection.years) {
    out.trial.balances.push_back(row.balance_cents);
  }
  if (keep_years) {
    out.row_years.reserve(projection.years.size());
    for (const ProjectionYear& row : projection.years) out.row_years.push_back(row.year);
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

// The returns of the next run, drawn from the call's one generator in run order.
using DrawRun = std::function<void(std::vector<double>&)>;

std::size_t thread_count(unsigned workers, std::size_t tasks) {
  if (workers == 0) workers = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<std::size_t>(std::min<std::uint64_t>(workers, tasks));
}

// Runs work() on `threads` threads, the calling one among them, after `first` on the caller.
template <class First, class Work>
void on_threads(std::size_t threads, const First& first, const Work& work) {
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  first();
  work();
}

// Projects every run, each into its own slot. The calling thread draws the runs in order and
// publishes how many are drawn; the workers take the next run from a shared counter as soon as
// its returns are there, so the draws overlap the projections instead of preceding them. The
// slots alone carry results, so the order in which runs finish changes nothing.
std::vector<RunOutcome> project_runs(const PlanInput& input, std::size_t runs, unsigned workers,
                                     const DrawRun& draw) {
  std::vector<RunOutcome> outcomes(runs);
  const std::size_t threads = thread_count(workers, runs);
  if (threads <= 1) {
    for (std::size_t k = 0; k < runs; ++k) {
      std::vector<double> returns;
      draw(returns);
      outcomes[k] = run_one(input, std::move(returns), k == 0);
    }
    return outcomes;
  }
  std::vector<std::vector<double>> returns(runs);
  // On lines of their own: every worker takes from `next`, and reads `drawn` before each run.
  alignas(64) std::atomic<std::size_t> drawn{0};
  alignas(64) std::atomic<std::size_t> next{0};
  const auto draw_all = [&] {
    // Published in small batches: a store per run would bounce its line between the threads.
    constexpr std::size_t kBatch = 8;
    for (std::size_t k = 0; k < runs; ++k) {
      draw(returns[k]);
      if ((k + 1) % kBatch == 0 || k + 1 == runs) drawn.store(k + 1, std::memory_order_release);
    }
  };
  const auto work = [&] {
    for (std::size_t k = next.fetch_add(1); k < runs; k = next.fetch_add(1)) {
      while (drawn.load(std::memory_order_acquire) <= k) std::this_thread::yield();
      outcomes[k] = run_one(input, std::move(returns[k]), k == 0);
    }
  };
  on_threads(threads, draw_all, work);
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

namespace {

// The statistics, the yearly bands spread over `workers` threads: each year's band is an order
// statistic of that year's balances in run order, found apart from every other year's.
MonteCarloResult summarized(std::vector<RunOutcome> outcomes, unsigned workers) {
  MonteCarloResult result;
  const std::size_t runs = outcomes.size();
  result.runs = runs;
  std::vector<Cents> finals;
  finals.reserve(runs);
  std::vector<std::int32_t> depleted_years;
  std::vector<std::int32_t> depleted_ages;
  std::size_t columns = 0;  // the most years any run has both a return and a balance of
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
    columns = std::max(columns, std::min(trial.returns.size(), trial.balances.size()));
    if (years == nullptr && !run.row_years.empty()) years = &run.row_years;
    finals.push_back(trial.final_cents);
  }

  const std::size_t bands = years == nullptr ? 0 : std::min(columns, years->size());
  result.year_bands.resize(bands);
  std::atomic<std::size_t> next_band{0};
  const auto band_work = [&] {
    std::vector<Cents> column;
    column.reserve(runs);
    for (std::size_t k = next_band.fetch_add(1); k < bands; k = next_band.fetch_add(1)) {
      column.clear();
      for (const RunOutcome& run : outcomes) {
        const TrialPath& trial = run.trial;
        if (k < trial.returns.size() && k < trial.balances.size()) {
          column.push_back(trial.balances[k]);
        }
      }
      const auto [b10, b50, b90] = percentiles_of(column);
      result.year_bands[k] = {b10, b50, b90, (*years)[k]};
    }
  };

  const auto the_rest = [&] {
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
    result.histogram = histogram(finals);
    if (!depleted_ages.empty()) {
      const auto [low, high] = std::ranges::minmax(depleted_ages);
      for (std::int64_t age = low; age <= high; ++age) {
        result.depletion_ages.push_back(
            {static_cast<std::int32_t>(age),
             static_cast<std::uint64_t>(std::ranges::count(depleted_ages, age))});
      }
    }
  };
  const std::size_t threads = thread_count(workers, bands);
  if (threads <= 1) {
    the_rest();
    band_work();
  } else {
    on_threads(threads, the_rest, band_work);
  }
  result.trials.reserve(runs);
  for (RunOutcome& run : outcomes) result.trials.push_back(std::move(run.trial));
  return result;
}

}  // namespace

MonteCarloResult summarize(std::vector<RunOutcome> outcomes) {
  return summarized(std::move(outcomes), 1);
}

MonteCarloResult run_normal(const PlanInput& input, double mean, double volatility,
                            std::uint64_t runs, std::uint64_t seed, unsigned workers) {
  require_runnable(input, runs);
  if (std::isinf(volatility)) fin_core::fatal("a Monte Carlo volatility must be finite");
  const double sigma = volatility > 0.0 ? volatility : 0.0;  // not a number counts 0
  const std::uint64_t years = run_years(input);
  Rng rng = seeded_rng(seed);
  const DrawRun draw = [&](std::vector<double>& run) {
    run.reserve(years);
    for (std::uint64_t k = 0; k < years; ++k) {
      run.push_back(floored(standard_normal(rng) * sigma + mean));
    }
  };
  return summarized(project_runs(input, runs, workers, draw), workers);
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
  const DrawRun draw = [&](std::vector<double>& run) {
    run.reserve(years + block);
    while (run.size() < years) {
      const auto start = static_cast<std::size_t>(uniform_index(rng, length));
      for (std::size_t j = 0; j < block; ++j) run.push_back(floored(history[(start + j) % length]));
    }
    run.resize(years);
  };
  return summarized(project_runs(input, runs, workers, draw), workers);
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
