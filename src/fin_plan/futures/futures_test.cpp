/*
 * Checks how finished trials are ranked, grouped and summed up, and how one future is retold year
 * by year. Most tests build trials by hand with path and run_of, so every expected position, bound
 * and percentile can be worked out on paper. The last test runs the real simulation and checks
 * that the list of futures and the story of a single one agree for the same plan, run count and
 * seed. Trial numbers count from 1 in the order of the runs, while positions in the sorted list
 * count from 0.
 */
#include "fin_plan/futures/futures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace fin_plan::futures {
namespace {

using namespace std::chrono;

// One person born 1970 in a state without income tax, spending from Roth money; 40 years.
PlanInput plan(Cents roth = 100'000'000, Cents spending = 4'000'000) {
  // Ages 56 in 2026 to 95 in 2065 make the 40 years that the row count below relies on.
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {{"p", "P", fin_core::Day{year{1970}, month{6}, day{1}}, false}};
  in.state = "TX";
  in.roth_cents = roth;
  in.spending_cents = spending;
  return in;
}

// Builds a trial that has only what the ranking reads: the final balance, the returns and, when
// ran_out is given, the depletion year. The age follows from the 1970 birth year of plan(), so
// 2040 gives 70.
TrialPath path(Cents final_cents, std::optional<std::int32_t> ran_out = {},
               std::vector<double> returns = {0.0}) {
  TrialPath t;
  t.returns = std::move(returns);
  t.balances = {final_cents};
  t.final_cents = final_cents;
  if (ran_out) {
    t.depleted_year = *ran_out;
    t.depleted_age = *ran_out - 1970;
  }
  return t;
}

// Wraps hand-made trials as a finished run. The run count is read after the move, from the new
// owner, because the parameter no longer holds the trials by then.
FuturesRun run_of(std::vector<TrialPath> trials) {
  FuturesRun run;
  run.input = plan();
  run.real_return = 0.04;
  run.volatility = 0.11;
  run.horizon_age = 95;
  run.monte_carlo.trials = std::move(trials);
  run.monte_carlo.runs = run.monte_carlo.trials.size();
  return run;
}

std::vector<std::uint64_t> trial_numbers(const SimulatedFutures& f) {
  std::vector<std::uint64_t> out;
  for (const FutureTrial& t : f.futures) out.push_back(t.trial);
  return out;
}

TEST(Futures, MoneyText) {
  // The unit is picked from the amount before rounding: $999.99 is still under the thousands limit
  // and rounds to "$1000", and $999,600 stays in thousands as "$1000K".
  const struct {
    Cents cents;
    const char* text;
  } cases[] = {
      {-123'456'789, "-$1.2M"},      {99'999, "$1000"},      {100'000, "$1K"},
      {95'000, "$950"},              {-1'200, "-$12"},       {99'960'000, "$1000K"},
      {123'456'789, "$1.2M"},        {25'000'000, "$250K"},  {0, "$0"},
  };
  for (const auto& c : cases) EXPECT_EQ(money_text(c.cents), c.text) << c.cents;
}

TEST(Futures, OrderOfTrials) {
  // Runs 1 and 3 ran out the same year (ordered by final), run 4 earlier; runs 2 and 5 lasted
  // with equal finals (run order), run 6 lasted with less.
  const SimulatedFutures f = futures_of(run_of({path(-50, 2040), path(700), path(-90, 2040),
                                                path(0, 2035), path(700), path(300)}),
                                        9);
  // Depleted trials come first, the earliest year in front, then the lasting ones by rising final
  // balance. Between the two of 2040, -90 goes before -50.
  EXPECT_EQ(trial_numbers(f), (std::vector<std::uint64_t>{4, 3, 1, 6, 2, 5}));
  EXPECT_EQ(f.futures[0].percentile, 0.0);
  // The percentile is the position over the last position: 1 / 5 is 20, so the ends are exactly 0
  // and 100.
  EXPECT_EQ(f.futures[1].percentile, 20.0);
  EXPECT_EQ(f.futures[5].percentile, 100.0);
  EXPECT_EQ(f.seed, 9U);
  EXPECT_EQ(f.runs, 6U);
  EXPECT_EQ(f.best, 5U);
  // With an even count the upper of the two middle positions is taken: 6 / 2 = 3.
  EXPECT_EQ(f.median, 3U);
  EXPECT_EQ(f.worst, 0U);
  // Ages 65, 70, 70 in futures order: the middle one.
  EXPECT_EQ(f.median_depletion_age, 70);
  EXPECT_EQ(f.start_age, 56);

  // One group for the depleted trials and ten equal ones for the rest, so the lasting bucket b
  // sits at index b + 1.
  ASSERT_EQ(f.groups.size(), 11U);
  EXPECT_EQ(f.groups[0], (FutureGroup{"Ran out of money", true, 0, 0, {0, 1, 2}}));
  // top 700: buckets floor(final x 10 / 701); 300 -> 4, 700 -> 9.
  EXPECT_EQ(f.groups[5].members, (std::vector<std::uint64_t>{3}));
  // Bucket 4 of a top of 700 runs from 700 x 4 / 10 to 700 x 5 / 10. Dividing by 701 and not 700
  // keeps the top itself in bucket 9, where 700 would otherwise give 10.
  EXPECT_EQ(f.groups[5].from_cents, 280);
  EXPECT_EQ(f.groups[5].to_cents, 350);
  EXPECT_EQ(f.groups[10].members, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(f.groups[10].to_cents, 700);
}

TEST(Futures, GroupEdges) {
  {  // One run: percentile 50, every position 0.
    const SimulatedFutures f = futures_of(run_of({path(500, {}, {0.01, 0.03})}), 1);
    ASSERT_EQ(f.futures.size(), 1U);
    // A single run has no last position to divide by, so its percentile is set to the middle.
    EXPECT_EQ(f.futures[0].percentile, 50.0);
    EXPECT_EQ(f.best, 0U);
    EXPECT_EQ(f.median, 0U);
    EXPECT_EQ(f.worst, 0U);
    EXPECT_DOUBLE_EQ(f.typical_early_return, 0.02);
  }
  {  // All lasting: ten groups from $0, no median age.
    const SimulatedFutures f =
        futures_of(run_of({path(100'000'000), path(50'000'000), path(-700)}), 1);
    ASSERT_EQ(f.groups.size(), 10U);
    EXPECT_EQ(f.groups[0].label, "$0 to $100K");
    EXPECT_FALSE(f.groups[0].ran_out);
    EXPECT_EQ(f.groups[9].label, "$900K to $1.0M");
    // The negative final counts as 0: bucket 0.
    EXPECT_EQ(f.groups[0].members, (std::vector<std::uint64_t>{0}));
    // Exactly half of the top belongs to the group that ends there, again because the divisor is
    // one more than the top: 50,000,000 x 10 / 100,000,001 is just under 5.
    EXPECT_EQ(f.groups[4].members, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(f.groups[9].members, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(f.median_depletion_age);
  }
  {  // All running out: one group.
    const SimulatedFutures f = futures_of(run_of({path(0, 2050), path(0, 2049)}), 1);
    ASSERT_EQ(f.groups.size(), 1U);
    EXPECT_EQ(f.groups[0].members, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(f.median_depletion_age, 80);  // the upper of 79 and 80
  }
  {  // A final at the 64-bit limit: bounds in 128 bits.
    constexpr Cents kMax = std::numeric_limits<Cents>::max();
    const SimulatedFutures f = futures_of(run_of({path(kMax), path(0)}), 1);
    ASSERT_EQ(f.groups.size(), 10U);
    EXPECT_EQ(f.groups[9].to_cents, kMax);
    // The largest balance times 9 does not fit in 64 bits, so the expected bound is widened before
    // the multiplication and narrowed after the division.
    EXPECT_EQ(f.groups[8].to_cents, static_cast<Cents>(static_cast<__int128>(kMax) * 9 / 10));
    EXPECT_EQ(f.groups[9].members, (std::vector<std::uint64_t>{1}));
  }
  {  // No runs.
    const SimulatedFutures f = futures_of(run_of({}), 1);
    // An empty run gives empty lists and zero positions, not an error.
    EXPECT_TRUE(f.futures.empty());
    EXPECT_TRUE(f.groups.empty());
    EXPECT_EQ(f.best, 0U);
    EXPECT_EQ(f.median, 0U);
    EXPECT_FALSE(f.median_depletion_age);
    EXPECT_EQ(f.typical_early_return, 0.0);
  }
}

TEST(Futures, TrialSummaryAndReplay) {
  // The two equal lows fall in 2029 and 2033, and the gain of 0.5 sits at index 11, outside the
  // first ten years, so the early average and the whole average must differ.
  std::vector<double> returns(12, 0.01);
  returns[3] = -0.2;
  returns[7] = -0.2;
  returns[11] = 0.5;
  const FutureTrial t = trial_summary(path(5, 2060, returns), 3, 25.0, 2026);
  EXPECT_EQ(t.trial, 3U);
  EXPECT_EQ(t.worst_return, -0.2);
  EXPECT_EQ(t.worst_year, 2029);  // the first of the equal lows
  // Ten years: eight at 0.01 and two at -0.2. The whole average below adds one more 0.01 and the
  // 0.5, over twelve years.
  EXPECT_DOUBLE_EQ(t.early_return, (8 * 0.01 - 0.4) / 10);
  EXPECT_DOUBLE_EQ(t.average_return, (9 * 0.01 - 0.4 + 0.5) / 12);
  EXPECT_EQ(t.depleted_age, 90);

  // Without returns the averages are 0, with no division by a zero count, and the worst year falls
  // back to the start year.
  const FutureTrial none = trial_summary(path(5, {}, {}), 1, 50.0, 2026);
  EXPECT_EQ(none.worst_year, 2026);
  EXPECT_EQ(none.average_return, 0.0);
  EXPECT_EQ(none.early_return, 0.0);

  const std::vector<double> two{0.1, -0.3};
  const std::vector<double> empty;
  EXPECT_EQ(ReplayReturns(two).return_of(0), 0.1);
  EXPECT_EQ(ReplayReturns(two).return_of(1), -0.3);
  // An index past the end repeats the last return, and an empty list gives 0 for every index asked
  // here.
  EXPECT_EQ(ReplayReturns(two).return_of(9), -0.3);
  EXPECT_EQ(ReplayReturns(empty).return_of(0), 0.0);
}

TEST(Futures, EarlyLuckThresholds) {
  // Two runs of one return each: the typical early return is their exact half-sum, so the
  // differences are exactly +-0.02 (0.04 = 2 x 0.02 in binary too).
  const FuturesRun exact = run_of({path(100'000'000, {}, {0.04}), path(100'000'000, {}, {0.0})});
  // The typical return is 0.02, so each run lies exactly two points from it. Both get their
  // sentence, which shows that the limit itself counts as good or bad luck.
  const auto good = story_of(exact, 1);
  const auto bad = story_of(exact, 2);
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(good->story[1],
            "Good luck early: the first 10 years returned 4.0% a year after inflation, against "
            "2.0% in a typical future.");
  EXPECT_EQ(bad->story[1],
            "Bad luck early: the first 10 years returned 0.0% a year after inflation, against 2.0% "
            "in a typical future. Losses while withdrawing are hard to win back "
            "(sequence-of-returns risk).");
  // Equal finals: run order.
  EXPECT_EQ(good->summary.percentile, 0.0);
  EXPECT_EQ(bad->summary.percentile, 100.0);

  // Just inside the band: no sentence; the worst year comes next.
  const double inside = std::nextafter(0.04, 0.0);
  // The largest double below 0.04 is halved for the typical return, which leaves a gap a hair
  // under 0.02. It still prints as 4.0%, so only the missing sentence tells the two cases apart.
  const auto calm =
      story_of(run_of({path(100'000'000, {}, {inside}), path(100'000'000, {}, {0.0})}), 1);
  ASSERT_TRUE(calm);
  EXPECT_EQ(calm->story[1], "The worst year was 2026 (age 56), when the market returned 4.0%.");
  EXPECT_EQ(calm->story[2],
            "Across the whole plan, returns averaged 4.0% a year after inflation; the plan "
            "assumes 4.0%.");
  // The early-luck sentence moves the later ones down by one, so the average stands at index 3
  // here and at 2 in the calm story. The "below average" ending appears at a four-point gap but
  // not for the hair's difference above.
  EXPECT_EQ(bad->story[3],
            "Across the whole plan, returns averaged 0.0% a year after inflation; the plan "
            "assumes 4.0%, so this future was below average.");
}

TEST(Futures, RunsAndStoryNameTheSameTrial) {
  // $45K a year from $600K is a 7.5% withdrawal, heavy enough for some futures to fail and light
  // enough for others to last.
  const PlanInput in = plan(60'000'000, 4'500'000);
  const auto all = simulated_futures(in, {}, 120, 20260101);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->runs, 120U);
  ASSERT_EQ(all->futures.size(), 120U);
  ASSERT_TRUE(all->futures[0].depleted_year) << "the fixture should fail in some futures";

  // The first and last positions are the worst and the best future. The check on futures[0] above
  // makes sure that the depleted branch below is entered at least once.
  for (const std::size_t position : {std::size_t{0}, std::size_t{119}}) {
    const FutureTrial& listed = all->futures[position];
    const auto one = simulated_future(in, {}, 120, 20260101, listed.trial);
    ASSERT_TRUE(one.has_value()) << one.error();
    // The single future is simulated again from the same plan, run count and seed, and its summary
    // must equal the listed one in every field, percentile included.
    EXPECT_EQ(one->summary, listed);
    ASSERT_EQ(one->rows.size(), 40U);
    EXPECT_EQ(one->rows[0].start_cents, 60'000'000);
    for (std::size_t i = 1; i < one->rows.size(); ++i) {
      // Each year opens with exactly the closing balance of the year before, to the cent.
      EXPECT_EQ(one->rows[i].start_cents, one->rows[i - 1].end_cents);
    }
    if (listed.depleted_year) {
      // A year is short from the depletion year to the end of the plan, not just in the year the
      // money runs out.
      for (const FutureYear& r : one->rows) EXPECT_EQ(r.is_short, r.year >= *listed.depleted_year);
      EXPECT_EQ(one->story.front().rfind("Savings ran out in ", 0), 0U);
      EXPECT_EQ(one->story.back(),
                "Spending less (the plan uses $45K a year), working longer or saving more would "
                "make futures like this one less likely.");
    } else {
      for (const FutureYear& r : one->rows) EXPECT_FALSE(r.is_short);
      EXPECT_EQ(one->story.front().rfind("The money lasted the whole plan", 0), 0U);
    }
  }

  // Just outside both ends of the valid range 1 to 120.
  for (const std::uint64_t missing : {std::uint64_t{0}, std::uint64_t{121}}) {
    const auto none = simulated_future(in, {}, 120, 20260101, missing);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), fmt::format("There is no simulated future number {}.", missing));
  }
  // An unknown option is refused with an error in the list and in the single future alike.
  const auto bad = simulated_futures(in, {{"real_return", "Wild"}}, 120, 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
  EXPECT_FALSE(simulated_future(in, {{"real_return", "Wild"}}, 120, 1, 1).has_value());
}

}  // namespace
}  // namespace fin_plan::futures
