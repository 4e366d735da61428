/*
 * Turns finished Monte Carlo trials into a ranked, grouped set and tells the year-by-year story of
 * a single trial. trial_order is the shared backbone: futures_of and story_of both rank with it,
 * so a trial gets the same percentile in the list and in its story. Group members and the best,
 * median and worst fields are positions in that ranking, while trial numbers are 1-based run
 * numbers. The story replays the trial's stored returns through the projection to recover the
 * yearly cash flows. The two outer entry points run the simulation first and pass its error
 * through unchanged.
 */
#include "fin_plan/futures/futures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "fin_plan/projection/projection.h"

namespace fin_plan::futures {
namespace {

// Length of the early window, shared by the early averages and the year count the story quotes, so
// the two agree.
constexpr std::size_t kEarlyYears = 10;

// Divides by the number of values really used, so three returns with a count of ten are divided by
// 3. An empty list gives 0.0 instead of a division by zero.
double mean_of_first(const std::vector<double>& values, std::size_t count) {
  const std::size_t n = std::min(count, values.size());
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<double>(n);
}

double early_mean(const std::vector<double>& returns) { return mean_of_first(returns, kEarlyYears); }

// Rank 0 maps to 0 and the last rank to 100; with five trials, position 1 gives 1 x 100 / 4 = 25.
// Fewer than two trials have no spread, and the early return also keeps n - 1 from being zero or
// wrapping around.
double percentile_at(std::size_t position, std::size_t n) {
  if (n < 2) return 50.0;
  return static_cast<double>(position) * 100.0 / static_cast<double>(n - 1);
}

std::string percent_text(double value) { return fmt::format("{:.1f}%", value * 100.0); }

// The first person listed sets the age; a plan without people reports 0.
std::int32_t start_age_of(const PlanInput& input) {
  if (input.people.empty()) return 0;
  return age_in_year(input.people.front(), input.start_year);
}

// The ten outcome buckets of the trials that lasted, after the group of those that ran out.
std::vector<FutureGroup> groups_of(const std::vector<FutureTrial>& futures) {
  std::vector<FutureGroup> groups;
  FutureGroup ran_out{"Ran out of money", true, 0, 0, {}};
  bool any_lasted = false;
  Cents top = std::numeric_limits<Cents>::min();
  for (std::size_t p = 0; p < futures.size(); ++p) {
    if (futures[p].depleted_year) {
      // Members are positions in the ranked list, not trial numbers, so the vector passed in must
      // already be in its final order.
      ran_out.members.push_back(p);
    } else {
      any_lasted = true;
      top = std::max(top, futures[p].final_cents);
    }
  }
  if (!ran_out.members.empty()) groups.push_back(std::move(ran_out));
  // Without a lasting trial, top still holds its starting minimum and no bucket range can be built
  // from it.
  if (!any_lasted) return groups;

  // A best balance of zero or less would give no usable range, so the width is at least 1.
  const Cents width = top < 2 ? 1 : top;
  // 128 bits: b x width and final x 10 overflow 64 bits for finals near the 64-bit limit.
  const __int128 wide = width;
  std::vector<std::vector<std::uint64_t>> buckets(10);
  for (std::size_t p = 0; p < futures.size(); ++p) {
    if (futures[p].depleted_year) continue;
    const __int128 final_cents = std::max<Cents>(futures[p].final_cents, 0);
    // Dividing by width + 1 keeps the best trial in the last bucket and puts a balance on a
    // boundary in the lower one. With a top of 1,000, a final of 1,000 gives 10,000 / 1,001 = 9,
    // and 100 gives 1,000 / 1,001 = 0, the bucket from 0 to 100.
    const auto bucket = static_cast<std::size_t>(
        std::min<__int128>(final_cents * 10 / (wide + 1), 9));
    buckets[bucket].push_back(p);
  }
  // Empty buckets are kept, so once any trial lasted there are ten ranges. Multiplying before
  // dividing makes each upper bound equal the next lower bound.
  for (std::size_t b = 0; b < 10; ++b) {
    const auto from = static_cast<Cents>(static_cast<__int128>(b) * wide / 10);
    const auto to = static_cast<Cents>(static_cast<__int128>(b + 1) * wide / 10);
    groups.push_back({fmt::format("{} to {}", money_text(from), money_text(to)), false, from, to,
                      std::move(buckets[b])});
  }
  return groups;
}

// For an even count this takes the upper of the two middle ages: of 70, 75, 80 and 85 it returns
// 80. The result is therefore an age that occurred, not an average.
std::optional<std::int32_t> median_age_of(const std::vector<FutureTrial>& futures) {
  std::vector<std::int32_t> ages;
  for (const FutureTrial& f : futures) {
    if (f.depleted_year && f.depleted_age) ages.push_back(*f.depleted_age);
  }
  if (ages.empty()) return std::nullopt;
  std::ranges::sort(ages);
  return ages[ages.size() / 2];
}

Cents starting_savings(const PlanInput& input) {
  return input.cash_cents + input.taxable_cents + input.traditional_cents + input.roth_cents;
}

std::vector<std::string> story_lines(const FutureTrial& summary, const std::vector<FutureYear>& rows,
                                     double typical_early, double real_return,
                                     Cents spending_cents) {
  std::vector<std::string> story;
  if (!summary.depleted_year) {
    story.push_back(
        fmt::format("The money lasted the whole plan, ending with {} in today's dollars.",
                    money_text(summary.final_cents)));
  } else if (summary.depleted_age) {
    story.push_back(fmt::format(
        "Savings ran out in {}, at age {}. From then on spending could not be fully covered.",
        *summary.depleted_year, *summary.depleted_age));
  } else {
    story.push_back(fmt::format("Savings ran out in {}.", *summary.depleted_year));
  }

  // The early years are judged against the average of all trials, and a gap under two percentage
  // points either way adds no sentence.
  const double d = summary.early_return - typical_early;
  const std::size_t early_years = std::min<std::size_t>(rows.size(), kEarlyYears);
  if (d <= -0.02) {
    story.push_back(fmt::format(
        "Bad luck early: the first {} years returned {} a year after inflation, against {} in a "
        "typical future. Losses while withdrawing are hard to win back (sequence-of-returns "
        "risk).",
        early_years, percent_text(summary.early_return), percent_text(typical_early)));
  } else if (d >= 0.02) {
    story.push_back(fmt::format(
        "Good luck early: the first {} years returned {} a year after inflation, against {} in a "
        "typical future.",
        early_years, percent_text(summary.early_return), percent_text(typical_early)));
  }

  const auto worst =
      std::ranges::find_if(rows, [&](const FutureYear& r) { return r.year == summary.worst_year; });
  if (worst != rows.end()) {
    story.push_back(fmt::format("The worst year was {} (age {}), when the market returned {}.",
                                worst->year, worst->age, percent_text(summary.worst_return)));
  }

  const double gap = summary.average_return - real_return;
  // Within half a percentage point of the assumed return the sentence stands without a verdict.
  const char* suffix = "";
  if (!(std::abs(gap) < 0.005)) {
    suffix = gap < 0 ? ", so this future was below average" : ", so this future was above average";
  }
  story.push_back(fmt::format(
      "Across the whole plan, returns averaged {} a year after inflation; the plan assumes {}{}.",
      percent_text(summary.average_return), percent_text(real_return), suffix));

  if (summary.depleted_year) {
    const FutureYear* heaviest = nullptr;
    for (const FutureYear& r : rows) {
      // Years from depletion onwards are left out, so the heaviest withdrawal comes from a year
      // when savings still carried the plan. On a tie the later year wins.
      if (r.is_short) continue;
      if (heaviest == nullptr || r.withdrawals_cents >= heaviest->withdrawals_cents) heaviest = &r;
    }
    // The start balance is the divisor below, so it must be positive. Withdrawing 60,000 from
    // 1,000,000 is a share of 0.06, which passes the 0.05 threshold and prints as 6.0%.
    if (heaviest != nullptr && heaviest->start_cents >= 1 && heaviest->withdrawals_cents > 0) {
      const double share = static_cast<double>(heaviest->withdrawals_cents) /
                           static_cast<double>(heaviest->start_cents);
      if (share > 0.05) {
        story.push_back(fmt::format(
            "In {} withdrawals were {} of savings, well above the 4% often thought sustainable.",
            heaviest->year, percent_text(share)));
      }
    }
    story.push_back(fmt::format(
        "Spending less (the plan uses {} a year), working longer or saving more would make "
        "futures like this one less likely.",
        money_text(spending_cents)));
  }
  return story;
}

}  // namespace

// Negative indices are raised to 0 before the cast, since a negative value turned unsigned would
// be huge and select the last return.
double ReplayReturns::return_of(std::int32_t year) const {
  if (returns_.empty()) return 0.0;
  const auto i = static_cast<std::size_t>(std::max(year, 0));
  return returns_[std::min(i, returns_.size() - 1)];
}

std::vector<std::size_t> trial_order(const std::vector<TrialPath>& trials) {
  std::vector<std::size_t> order(trials.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The year is widened to 64 bits so that the marker for lasting runs lies above any 32-bit year.
  const auto ran_out_year = [&](std::size_t i) {
    // A run that lasted sorts after every year a run can run out in.
    return trials[i].depleted_year ? static_cast<std::int64_t>(*trials[i].depleted_year)
                                   : std::numeric_limits<std::int64_t>::max();
  };
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const std::int64_t ya = ran_out_year(a);
    const std::int64_t yb = ran_out_year(b);
    if (ya != yb) return ya < yb;
    if (trials[a].final_cents != trials[b].final_cents) {
      return trials[a].final_cents < trials[b].final_cents;
    }
    // The sort is not stable, so this last tie-break is what makes equal trials land in the same
    // order on every call.
    return a < b;
  });
  return order;
}

FutureTrial trial_summary(const TrialPath& run, std::uint64_t trial, double percentile,
                          std::int32_t start_year) {
  FutureTrial out;
  out.trial = trial;
  out.percentile = percentile;
  out.final_cents = run.final_cents;
  out.depleted_year = run.depleted_year;
  out.depleted_age = run.depleted_age;
  out.balances = run.balances;
  out.average_return = mean_of_first(run.returns, run.returns.size());
  out.early_return = early_mean(run.returns);
  // With no returns, the worst year stays the start year and the worst return 0.0. Otherwise the
  // offset counts from the start: a lowest value at index 3 of a plan starting in 2026 gives 2029.
  out.worst_year = start_year;
  if (!run.returns.empty()) {
    const auto lowest = std::ranges::min_element(run.returns);  // the first of equal values
    out.worst_return = *lowest;
    out.worst_year = start_year + static_cast<std::int32_t>(lowest - run.returns.begin());
  }
  return out;
}

// Chains the balances: the first row opens with the starting savings and each later one with the
// previous row's end. Years beyond the returns show 0.0, and every year from the depletion year on
// is marked short.
std::vector<FutureYear> future_years(const std::vector<ProjectionYear>& years,
                                     const std::vector<double>& returns, Cents starting_savings,
                                     std::optional<std::int32_t> depleted_year) {
  std::vector<FutureYear> rows;
  rows.reserve(years.size());
  Cents start = starting_savings;
  for (std::size_t i = 0; i < years.size(); ++i) {
    const ProjectionYear& y = years[i];
    FutureYear row;
    row.year = y.year;
    row.age = y.age;
    row.market_return = i < returns.size() ? returns[i] : 0.0;
    row.start_cents = start;
    row.income_cents = y.earned_cents + y.social_security_cents;
    row.spending_cents = y.spending_cents;
    row.taxes_cents = y.taxes_cents;
    row.withdrawals_cents = y.withdrawals_cents;
    row.end_cents = y.balance_cents;
    row.is_short = depleted_year.has_value() && y.year >= *depleted_year;
    start = row.end_cents;
    rows.push_back(row);
  }
  return rows;
}

// Takes cents and picks the unit by magnitude after the sign is set aside: 25,000,000 cents are
// 250,000 dollars and print as "$250K".
std::string money_text(Cents cents) {
  const double v = static_cast<double>(cents) / 100.0;
  const char* sign = v < 0 ? "-" : "";
  const double m = std::abs(v);
  if (m >= 1'000'000.0) return fmt::format("{}${:.1f}M", sign, m / 1'000'000.0);
  if (m >= 1'000.0) return fmt::format("{}${:.0f}K", sign, m / 1'000.0);
  return fmt::format("{}${:.0f}", sign, m);
}

SimulatedFutures futures_of(const FuturesRun& run, std::uint64_t seed) {
  const montecarlo::MonteCarloResult& mc = run.monte_carlo;
  const std::size_t n = mc.trials.size();
  SimulatedFutures out;
  out.runs = n;
  out.seed = seed;
  out.success_rate = mc.success_rate;
  out.real_return = run.real_return;
  out.volatility = run.volatility;
  out.horizon_age = run.horizon_age;
  out.start_year = run.input.start_year;
  out.start_age = start_age_of(run.input);

  const std::vector<std::size_t> order = trial_order(mc.trials);
  out.futures.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t index = order[p];
    // The run index plus one becomes the trial number, which story_of turns back into an index.
    out.futures.push_back(
        trial_summary(mc.trials[index], index + 1, percentile_at(p, n), run.input.start_year));
  }
  out.groups = groups_of(out.futures);
  // These are ranks: with 500 trials best is 499 and median 250. An empty set leaves all three at
  // 0.
  out.best = n == 0 ? 0 : n - 1;
  out.median = n / 2;
  out.worst = 0;
  out.depletion_ages = mc.depletion_ages;
  out.median_depletion_age = median_age_of(out.futures);
  if (n > 0) {
    double sum = 0.0;
    for (const FutureTrial& f : out.futures) sum += f.early_return;
    out.typical_early_return = sum / static_cast<double>(n);
  }
  return out;
}

std::expected<FutureStory, std::string> story_of(const FuturesRun& run, std::uint64_t trial) {
  const std::vector<TrialPath>& trials = run.monte_carlo.trials;
  const std::size_t n = trials.size();
  // Rejecting 0 protects the subtraction below from wrapping, and passing this check proves there
  // is at least one trial, so the average can divide by n.
  if (trial == 0 || trial > n) {
    return std::unexpected(fmt::format("There is no simulated future number {}.", trial));
  }
  const std::size_t index = trial - 1;
  const std::vector<std::size_t> order = trial_order(trials);
  const auto position = static_cast<std::size_t>(std::ranges::find(order, index) - order.begin());

  FutureStory out;
  out.summary =
      trial_summary(trials[index], trial, percentile_at(position, n), run.input.start_year);

  double typical_early = 0.0;
  for (const TrialPath& t : trials) typical_early += early_mean(t.returns);
  typical_early /= static_cast<double>(n);

  const TrialPath& path = trials[index];
  // ReplayReturns keeps only a reference, so the path in the run must outlive this call. The rows
  // take their depletion year from this replay, while the summary keeps the one recorded by the
  // trial.
  const Projection projection = projection::project(run.input, ReplayReturns(path.returns));
  out.rows = future_years(projection.years, path.returns, starting_savings(run.input),
                          projection.depleted ? std::optional(projection.depleted_year)
                                              : std::nullopt);
  out.story = story_lines(out.summary, out.rows, typical_early, run.real_return,
                          run.input.spending_cents);
  return out;
}

std::expected<SimulatedFutures, std::string> simulated_futures(const PlanInput& input,
                                                               const params::Picks& picks,
                                                               std::uint64_t runs,
                                                               std::uint64_t seed) {
  auto run = simulate_futures(input, picks, runs, seed);
  if (!run) return std::unexpected(std::move(run.error()));
  return futures_of(*run, seed);
}

std::expected<FutureStory, std::string> simulated_future(const PlanInput& input,
                                                         const params::Picks& picks,
                                                         std::uint64_t runs, std::uint64_t seed,
                                                         std::uint64_t trial) {
  // The whole set is simulated again, so a trial number from the list fits only with the same
  // input, picks, runs and seed.
  auto run = simulate_futures(input, picks, runs, seed);
  if (!run) return std::unexpected(std::move(run.error()));
  return story_of(*run, trial);
}

}  // namespace fin_plan::futures
