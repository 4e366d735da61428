#include "fin_plan/montecarlo/monte_carlo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "fin_plan/montecarlo/random.h"
#include "fin_plan/projection/projection.h"

namespace fin_plan::montecarlo {
namespace {

using namespace std::chrono;

// One person in a state without income tax spending from Roth money; `born` sets the run length
// (born 1970: 40 years to 95 from 2026).
PlanInput plan(int born, Cents roth = 100'000'000, Cents spending = 4'000'000) {
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {{"p", "P", fin_core::Day{year{born}, month{6}, day{1}}, false}};
  in.state = "TX";
  in.roth_cents = roth;
  in.spending_cents = spending;
  return in;
}

// Two people in a taxed state with every kind of income the year's taxes read (wages, business
// profit, a government and a military pension), a survivor from 2045, two claims, a bracket
// conversion and required distributions: the paths through the state tax that a year takes.
PlanInput taxed_household() {
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {{"a", "A", fin_core::Day{year{1970}, month{4}, day{15}}, false},
               {"b", "B", fin_core::Day{year{1968}, month{9}, day{15}}, false}};
  in.filing = FilingStatus::married_joint;
  in.state = "CA";
  const auto piece = [](std::size_t person, Cents cents, std::int32_t last) {
    IncomePiece p;
    p.label = "piece";
    p.person = person;
    p.amount_cents = cents;
    p.first_year = 2026;
    p.last_year = last;
    return p;
  };
  IncomePiece job = piece(0, 12'000'000, 2036);
  job.contribution_cents = 2'300'000;
  job.match_cents = 600'000;
  IncomePiece shop = piece(1, 4'000'000, 2034);
  shop.self_employed = true;
  IncomePiece pension = piece(1, 1'800'000, 2070);
  pension.first_year = 2030;
  pension.pension = true;
  pension.public_pension = true;
  IncomePiece service = piece(0, 900'000, 2070);
  service.pension = true;
  service.military_pension = true;
  in.income = {job, shop, pension, service};
  in.claims = {{0, 3'600'000, 67}, {1, 2'400'000, 70}};
  in.traditional_shares = {0.6, 0.4};
  in.spending_cents = 9'000'000;
  in.cash_cents = 3'000'000;
  in.taxable_cents = 60'000'000;
  in.traditional_cents = 90'000'000;
  in.roth_cents = 25'000'000;
  in.medicare = true;
  in.survivor = SurvivorPlan{1, 2045};
  in.conversion = ConversionPlan{ConversionKind::bracket, 0, 0.22, 2037, 2041};
  return in;
}

// FNV-1a over every figure of the runs, doubles by their bits.
struct Fingerprint {
  std::uint64_t hash = 14695981039346656037ULL;
  void add(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ULL;
    }
  }
  void add(std::int64_t value) { add(static_cast<std::uint64_t>(value)); }
  void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
};

std::uint64_t fingerprint_of(const MonteCarloResult& result) {
  Fingerprint f;
  for (const TrialPath& trial : result.trials) {
    for (const Cents balance : trial.balances) f.add(balance);
    for (const double r : trial.returns) f.add(r);
    f.add(trial.final_cents);
    f.add(std::int64_t{trial.depleted_year.value_or(-1)});
    f.add(std::int64_t{trial.depleted_age.value_or(-1)});
  }
  f.add(result.p10_cents);
  f.add(result.p50_cents);
  f.add(result.p90_cents);
  f.add(result.success_rate);
  for (const auto& band : result.year_bands) {
    for (const Cents cents : {band.p10_cents, band.p50_cents, band.p90_cents}) f.add(cents);
    f.add(std::int64_t{band.year});
  }
  for (const HistogramBin& bin : result.histogram) {
    f.add(bin.from_cents);
    f.add(bin.to_cents);
    f.add(bin.count);
  }
  f.add(std::int64_t{result.median_depleted_year.value_or(-1)});
  return f.hash;
}

std::uint64_t fingerprint_of(const Projection& projection) {
  Fingerprint f;
  for (const ProjectionYear& row : projection.years) {
    for (const Cents cents :
         {row.earned_cents, row.social_security_cents, row.spending_cents, row.taxes_cents,
          row.withdrawals_cents, row.conversion_cents, row.rmd_cents, row.agi_cents,
          row.income_tax_cents, row.medicare_cents, row.balance_cents, row.cash_cents,
          row.taxable_cents, row.traditional_cents, row.roth_cents}) {
      f.add(cents);
    }
    f.add(row.marginal_rate);
    f.add(row.taxable_gain_share);
  }
  return f.hash;
}

RunOutcome outcome(Cents final_cents, std::optional<std::int32_t> depleted_age = {}) {
  RunOutcome out;
  out.trial.returns = {0.0};
  out.trial.balances = {final_cents};
  out.trial.final_cents = final_cents;
  if (depleted_age) {
    out.trial.depleted_year = 1970 + *depleted_age;
    out.trial.depleted_age = depleted_age;
  }
  out.row_years = {2026};
  return out;
}

TEST(MonteCarlo, SameSeedSameResultOnAnyNumberOfWorkers) {
  const PlanInput in = plan(1970, 60'000'000, 4'000'000);
  const MonteCarloResult one = run_normal(in, 0.04, 0.11, 40, 20260101, 1);
  EXPECT_EQ(one.runs, 40U);
  ASSERT_EQ(one.trials.size(), 40U);
  ASSERT_EQ(one.year_bands.size(), 40U);
  EXPECT_EQ(one.year_bands.front().year, 2026);
  EXPECT_EQ(one.year_bands.back().year, 2065);
  EXPECT_GT(one.success_rate, 0.0);
  EXPECT_LT(one.success_rate, 1.0);  // this plan runs out in some futures, not in all
  EXPECT_TRUE(one.median_depleted_year.has_value());
  EXPECT_FALSE(one.depletion_ages.empty());
  EXPECT_EQ(one, run_normal(in, 0.04, 0.11, 40, 20260101, 0));
  EXPECT_EQ(one, run_normal(in, 0.04, 0.11, 40, 20260101, 3));
  EXPECT_EQ(one, run_normal(in, 0.04, 0.11, 40, 20260101, 64));

  // The first run's returns are the generator's first draws, in year order.
  Rng rng = seeded_rng(20260101);
  for (const double r : one.trials[0].returns) {
    ASSERT_EQ(r, std::max(standard_normal(rng) * 0.11 + 0.04, -0.95));
  }
  // Runs continue the one stream: run 2 of a call is not run 1 of another.
  EXPECT_NE(one.trials[1].returns, one.trials[0].returns);

  const MonteCarloResult other = run_normal(in, 0.04, 0.11, 40, 20260102, 0);
  EXPECT_NE(other.trials[0].returns, one.trials[0].returns);

  const std::vector<double> history = {0.1, -0.2, 0.05, 0.3, -0.4, 0.07, 0.02};
  const MonteCarloResult boot = run_bootstrap(in, history, 3, 30, 5, 1);
  EXPECT_EQ(boot, run_bootstrap(in, history, 3, 30, 5, 0));
}

// The figures of a fixed seed as they came out before the year's lists were kept between calls
// and the yearly bands were found without sorting: any change in the order or the arithmetic of
// a year shows here, at every worker count.
TEST(MonteCarlo, AFixedSeedKeepsEveryFigure) {
  const PlanInput in = taxed_household();
  EXPECT_EQ(fingerprint_of(projection::project_at_rate(in, 0.04)), 1221084604277113341ULL);
  for (const unsigned workers : {1U, 3U, 8U}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(fingerprint_of(run_normal(in, 0.04, 0.11, 300, 20260101, workers)),
              3037793625749122275ULL);
  }
}

// A single earner near a city with its own tax who moves state, pays from named accounts,
// converts up to the first Medicare surcharge tier and draws blended under a tax-law change:
// the paths the taxed household above does not take, fixed the same way.
TEST(MonteCarlo, AMovingHouseholdKeepsEveryFigure) {
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 92;
  in.people = {{"a", "A", fin_core::Day{year{1966}, month{2}, day{10}}, false}};
  in.filing = FilingStatus::single;
  in.state = "NY";
  in.locality = "nyc";
  in.move_to = PlanMove{"PA", 2033};
  IncomePiece job;
  job.label = "job";
  job.amount_cents = 15'000'000;
  job.contribution_cents = 2'300'000;
  job.first_year = 2026;
  job.last_year = 2031;
  IncomePiece rent;
  rent.label = "rent";
  rent.amount_cents = 1'200'000;
  rent.non_wage = true;
  rent.first_year = 2026;
  rent.last_year = 2060;
  in.income = {job, rent};
  in.claims = {{0, 3'000'000, 68}};
  in.spending_cents = 7'000'000;
  in.cash_cents = 2'000'000;
  in.taxable_cents = 40'000'000;
  in.traditional_cents = 110'000'000;
  in.roth_cents = 5'000'000;
  in.medicare = true;
  in.giving_cents = 500'000;
  in.withdrawal_order = WithdrawalOrder::blended;
  in.account_payments = {{1'500'000, 2034, AccountKind::roth}, {800'000, 2040, AccountKind::cash}};
  in.yearly_costs = {{4'000'000, 2036}};
  in.tax_law = PlanTaxLaw{2030, 0.1, false, -0.2};
  in.conversion = ConversionPlan{ConversionKind::irmaa, 0, 0.0, 2032, 2039};
  const Projection average = projection::project_at_rate(in, 0.05);
  EXPECT_TRUE(std::ranges::any_of(
      average.years, [](const ProjectionYear& row) { return row.conversion_cents > 0; }));
  EXPECT_EQ(fingerprint_of(average), 3511518603472140779ULL);
  for (const unsigned workers : {1U, 3U}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(fingerprint_of(run_normal(in, 0.04, 0.12, 60, 77, workers)), 11779883331188929997ULL);
  }
}

TEST(MonteCarlo, NormalReturnEdges) {
  struct Case {
    double mean, volatility, every_return;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case c : {Case{0.04, 0.0, 0.04}, Case{0.03, -0.2, 0.03}, Case{0.02, nan, 0.02},
                       Case{-0.99, 0.0, -0.95}, Case{nan, 0.1, -0.95}}) {
    const MonteCarloResult r = run_normal(plan(1970), c.mean, c.volatility, 3, 9, 1);
    for (const TrialPath& t : r.trials) {
      ASSERT_EQ(t.returns.size(), 40U);
      for (const double x : t.returns)
        ASSERT_EQ(x, c.every_return) << c.mean << " " << c.volatility;
    }
  }
  // A deep-loss mean with volatility: every return at or above the floor, some on it.
  const MonteCarloResult deep = run_normal(plan(1970), -0.9, 0.3, 2, 9, 1);
  int on_floor = 0;
  for (const TrialPath& t : deep.trials) {
    for (const double x : t.returns) {
      ASSERT_GE(x, -0.95);
      on_floor += x == -0.95 ? 1 : 0;
    }
  }
  EXPECT_GT(on_floor, 0);
}

TEST(MonteCarlo, OneRunAndAPersonPastTheHorizon) {
  const MonteCarloResult one = run_normal(plan(1970), 0.05, 0.1, 1, 3, 0);
  ASSERT_EQ(one.trials.size(), 1U);
  const Cents final_cents = one.trials[0].final_cents;
  EXPECT_EQ(final_cents, one.trials[0].balances.back());
  EXPECT_EQ(one.p10_cents, final_cents);
  EXPECT_EQ(one.p50_cents, final_cents);
  EXPECT_EQ(one.p90_cents, final_cents);
  EXPECT_TRUE(one.success_rate == 0.0 || one.success_rate == 1.0);

  // Born 1920: 106 in 2026, beyond the horizon of 95, still one year.
  EXPECT_EQ(run_years(plan(1920)), 1U);
  const MonteCarloResult old = run_normal(plan(1920), 0.05, 0.1, 2, 3, 0);
  for (const TrialPath& t : old.trials) {
    EXPECT_EQ(t.returns.size(), 1U);
    EXPECT_EQ(t.balances.size(), 1U);
  }
  ASSERT_EQ(old.year_bands.size(), 1U);
  EXPECT_EQ(old.year_bands[0].year, 2026);
}

TEST(MonteCarlo, DepletionAgeAndYearRecorded) {
  // 500,000 of Roth money against 100,000 a year at no growth runs out in the sixth year.
  const MonteCarloResult r = run_normal(plan(1970, 50'000'000, 10'000'000), 0.0, 0.0, 2, 1, 1);
  EXPECT_EQ(r.success_rate, 0.0);
  for (const TrialPath& t : r.trials) {
    ASSERT_TRUE(t.depleted_year.has_value());
    EXPECT_EQ(*t.depleted_year, 2031);
    EXPECT_EQ(t.depleted_age, 61);
    EXPECT_EQ(t.final_cents, 0);
  }
  EXPECT_EQ(r.median_depleted_year, 2031);
  ASSERT_EQ(r.depletion_ages.size(), 1U);
  EXPECT_EQ(r.depletion_ages[0], (DepletionAge{61, 2}));
}

TEST(MonteCarlo, Statistics) {
  {  // Ten runs take indexes 1, 5 and 8; two runs 0, 1 and 1 (half away from zero).
    std::vector<RunOutcome> runs;
    for (const Cents f : {900, 0, 800, 100, 700, 200, 600, 300, 500, 400})
      runs.push_back(outcome(f));
    const MonteCarloResult r = summarize(std::move(runs));
    EXPECT_EQ((std::array{r.p10_cents, r.p50_cents, r.p90_cents}),
              (std::array<Cents, 3>{100, 500, 800}));
    EXPECT_EQ(r.year_bands[0], (YearBand{100, 500, 800, 2026}));
    EXPECT_EQ(r.success_rate, 1.0);
    EXPECT_FALSE(r.median_depleted_year.has_value());
    EXPECT_TRUE(r.depletion_ages.empty());
    // top 900: f x 10 / 901.
    std::vector<std::uint64_t> counts;
    for (const HistogramBin& b : r.histogram) counts.push_back(b.count);
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(r.histogram[9], (HistogramBin{810, 900, 1}));
  }
  {
    const MonteCarloResult r = summarize({outcome(7), outcome(5)});
    EXPECT_EQ((std::array{r.p10_cents, r.p50_cents, r.p90_cents}), (std::array<Cents, 3>{5, 7, 7}));
  }
  {  // Ran out at 80 and 83: the gap ages counted 0; the median year the upper middle one.
    const MonteCarloResult r =
        summarize({outcome(0, 83), outcome(50), outcome(0, 80), outcome(70)});
    EXPECT_EQ(r.depletion_ages, (std::vector<DepletionAge>{{80, 1}, {81, 0}, {82, 0}, {83, 1}}));
    EXPECT_EQ(r.median_depleted_year, 1970 + 83);
    EXPECT_EQ(r.success_rate, 0.5);
  }
  {  // All finals 0 and a negative one: top 1, everything in bin 0, bin 9 from 0 to 1.
    const MonteCarloResult r = summarize({outcome(0), outcome(-500), outcome(0)});
    ASSERT_EQ(r.histogram.size(), 10U);
    EXPECT_EQ(r.histogram[0], (HistogramBin{0, 0, 3}));
    for (std::size_t b = 1; b < 9; ++b) EXPECT_EQ(r.histogram[b], (HistogramBin{0, 0, 0}));
    EXPECT_EQ(r.histogram[9], (HistogramBin{0, 1, 0}));
    EXPECT_EQ(r.p10_cents, -500);
  }
  {  // A final balance at the 64-bit limit: bounds computed without overflow.
    const Cents top = std::numeric_limits<Cents>::max();
    const MonteCarloResult r = summarize({outcome(top), outcome(0)});
    EXPECT_EQ(r.histogram[9],
              (HistogramBin{static_cast<Cents>((static_cast<__int128>(9) * top) / 10), top, 1}));
    EXPECT_EQ(r.histogram[0].count, 1U);
    EXPECT_EQ(r.histogram[5].from_cents, top / 2);
  }
}

TEST(MonteCarlo, BootstrapBlocks) {
  const std::vector<double> ten = {0.0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09};
  const auto index_of = [&](double r) {
    return static_cast<std::size_t>(std::find(ten.begin(), ten.end(), r) - ten.begin());
  };
  {  // 7 years in blocks of 5: two blocks, the last 3 returns of the second dropped, and the
     // next run starts at the third draw.
    const MonteCarloResult r = run_bootstrap(plan(1937), ten, 5, 2, 11, 1);
    Rng rng = seeded_rng(11);
    for (const TrialPath& t : r.trials) {
      ASSERT_EQ(t.returns.size(), 7U);
      const std::uint64_t first = uniform_index(rng, 10);
      const std::uint64_t second = uniform_index(rng, 10);
      for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(index_of(t.returns[j]), (first + j) % 10);
      for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(index_of(t.returns[5 + j]), (second + j) % 10);
    }
  }
  {  // Block years 0: one draw per year.
    const MonteCarloResult r = run_bootstrap(plan(1937), ten, 0, 1, 11, 1);
    Rng rng = seeded_rng(11);
    for (const double x : r.trials[0].returns) EXPECT_EQ(index_of(x), uniform_index(rng, 10));
  }
  {  // Blocks longer than the history take the whole history, wrapping past its end; the
     // returns are floored.
    const std::vector<double> three = {0.1, -0.99, 0.3};
    const MonteCarloResult r = run_bootstrap(plan(1937), three, 50, 4, 2, 1);
    const std::vector<double> floored = {0.1, -0.95, 0.3};
    bool wrapped = false;
    for (const TrialPath& t : r.trials) {
      ASSERT_EQ(t.returns.size(), 7U);
      for (std::size_t start = 0; start < 7; start += 3) {
        const auto s = static_cast<std::size_t>(
            std::find(floored.begin(), floored.end(), t.returns[start]) - floored.begin());
        wrapped = wrapped || s != 0;
        for (std::size_t j = 0; j < 3 && start + j < 7; ++j) {
          EXPECT_EQ(t.returns[start + j], floored[(s + j) % 3]);
        }
      }
    }
    EXPECT_TRUE(wrapped);
  }
  {  // A one-year history gives that return, floored, in every year.
    const MonteCarloResult r = run_bootstrap(plan(1970), {-2.0}, 4, 2, 2, 0);
    for (const TrialPath& t : r.trials) {
      EXPECT_EQ(t.returns, std::vector<double>(40, -0.95));
    }
  }
}

TEST(MonteCarlo, BrokenPreconditionsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)run_normal(plan(1970), 0.04, 0.1, 0, 1, 1), "at least one run");
  EXPECT_DEATH((void)run_normal(plan(1970), 0.04, std::numeric_limits<double>::infinity(), 1, 1, 1),
               "finite");
  EXPECT_DEATH((void)run_bootstrap(plan(1970), {}, 1, 1, 1, 1), "history");
  PlanInput nobody = plan(1970);
  nobody.people.clear();
  EXPECT_DEATH((void)run_normal(nobody, 0.04, 0.1, 1, 1, 1), "one person");
}

TEST(SimulateFutures, AppliesThePicksAndClampsTheRuns) {
  const PlanInput base = plan(1970);
  const auto run =
      simulate_futures(base, {{"real_return", "Optimistic"}, {"horizon_age", "Age 90"}}, 1, 77);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->real_return, 0.06);
  EXPECT_EQ(run->volatility, 0.11);
  EXPECT_EQ(run->horizon_age, 90);
  EXPECT_EQ(run->input.horizon_age, 90);
  EXPECT_EQ(run->monte_carlo.runs, 100U);
  EXPECT_EQ(run->monte_carlo.trials[0].returns.size(), 35U);
  // The caller's seed as given.
  EXPECT_EQ(run->monte_carlo, montecarlo::run_normal(run->input, 0.06, 0.11, 100, 77));

  const auto bad = simulate_futures(base, {{"real_return", "Wild"}}, 500, 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
}

}  // namespace
}  // namespace fin_plan::montecarlo
