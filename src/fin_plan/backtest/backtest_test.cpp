/*
 * Checks the table parser, the real return formula, the back-test windows and their ranking, the
 * comparison across shares, the bootstrap and the stress scenarios. Plans come from one small
 * builder whose birth year sets the plan length, so a test picks how many windows it gets.
 * Expected figures are mostly rebuilt by calling the projection or Monte Carlo code directly with
 * the same inputs, then compared exactly. A change in those engines therefore moves both sides
 * together, while a change in how the replays feed them fails here.
 */
#include "fin_plan/backtest/backtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "fin_plan/backtest/stress.h"
#include "fin_plan/montecarlo/monte_carlo.h"
#include "fin_plan/projection/projection.h"

namespace fin_plan {
namespace {

using namespace std::chrono;
using backtest::HistoryYear;

// One person in a state without income tax spending from Roth money; with the default horizon
// of 95 the plan runs 96 - (age at the end of 2026) years.
PlanInput plan(int born, Cents roth = 100'000'000, Cents spending = 4'000'000) {
  // Amounts are in cents: the defaults are 1,000,000 dollars of Roth money and 40,000 dollars of
  // yearly spending.
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {{"p", "P", fin_core::Day{year{born}, month{6}, day{1}}, false}};
  in.state = "TX";
  in.roth_cents = roth;
  in.spending_cents = spending;
  return in;
}

// Pays 50,000 dollars a year from 2026 through last_year. The pension and self_employed flags are
// left alone, so the tests that need them set them on the returned piece.
IncomePiece wages(std::int32_t last_year) {
  IncomePiece piece;
  piece.label = "work";
  piece.amount_cents = 5'000'000;
  piece.first_year = 2026;
  piece.last_year = last_year;
  return piece;
}

// Mixes CRLF and bare LF lines. Only 1990, 1994 and 1995 survive: a sixth field is ignored, but a
// missing, unreadable or space-padded one drops the whole line.
TEST(History, ParsesLinesAndSkipsWhatIsNotARow) {
  const std::vector<HistoryYear> rows = backtest::parse_history(
      "# source\r\nyear,sp500,tbill,tbond,inflation\r\n"
      "1990,0.1,0.2,0.3,0.4\r\n"
      "1991,0.1,0.2,0.3\n"       // four fields
      "1992,x,0.2,0.3,0.4\n"     // bad number
      "1993, 0.1,0.2,0.3,0.4\n"  // fields are not trimmed
      "\r\n"
      "1994,0.5,0.6,0.7,0.8,extra\r\n"
      "1995,-0.5,0,0,0");  // last line without LF
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], (HistoryYear{1990, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(rows[1], (HistoryYear{1994, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(rows[2], (HistoryYear{1995, -0.5, 0.0, 0.0, 0.0}));
  EXPECT_TRUE(backtest::parse_history("# only\nyear,a,b,c,d\n").empty());
}

TEST(History, BuiltInTableMatchesTheSharedData) {
  const std::vector<HistoryYear> rows = backtest::history();
  ASSERT_EQ(rows.size(), 98U);
  // Proves that the years have no gaps, so a row's index is its year less 1928; the lookups below
  // and in other tests rely on that.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].year, 1928 + int(i));
  for (const HistoryYear& want : {HistoryYear{1928, 0.438112, 0.030800, 0.008355, -0.011561},
                                  HistoryYear{1929, -0.082979, 0.031600, 0.042038, 0.005848},
                                  HistoryYear{1930, -0.251236, 0.045500, 0.045409, -0.063953},
                                  HistoryYear{1931, -0.438375, 0.023100, -0.025589, -0.093168},
                                  HistoryYear{2023, 0.260607, 0.052800, 0.038800, 0.033521},
                                  HistoryYear{2024, 0.248786, 0.051800, -0.016372, 0.028881},
                                  HistoryYear{2025, 0.177237, 0.042100, 0.077955, 0.027351}}) {
    EXPECT_EQ(rows[static_cast<std::size_t>(want.year - 1928)], want);
  }
  // The file is optional. The skip comes after the checks above, so those have run even where the
  // folder is absent.
  std::ifstream shared(VANTRY_SHARED_RETURNS);
  if (!shared) GTEST_SKIP() << "shared data folder not present";
  std::string line;
  std::size_t i = 0;
  while (std::getline(shared, line)) {
    // The empty test must come first, as line[0] and line.back() need at least one character.
    if (line.empty() || line[0] == '#' || line.starts_with("year")) continue;
    if (line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    // This file has four columns and no tbill, so that column of the table is not compared with
    // it.
    std::string year, sp500, tbond, inflation;
    std::getline(fields, year, ',');
    std::getline(fields, sp500, ',');
    std::getline(fields, tbond, ',');
    std::getline(fields, inflation, ',');
    // Stops a file with more rows than the table before rows[i] is read out of range; the count
    // after the loop catches one with fewer.
    ASSERT_LT(i, rows.size());
    EXPECT_EQ(rows[i].year, std::stoi(year));
    EXPECT_EQ(rows[i].sp500, std::stod(sp500)) << year;
    EXPECT_EQ(rows[i].tbond, std::stod(tbond)) << year;
    EXPECT_EQ(rows[i].inflation, std::stod(inflation)) << year;
    ++i;
  }
  EXPECT_EQ(i, 98U);
}

TEST(History, RealPortfolioReturnClampsTheShare) {
  // Index 3 is 1931, as the table starts in 1928.
  const HistoryYear y1931 = backtest::history()[3];
  // Bonds lost 2.6% but prices fell 9.3%, so the real return is a gain: 0.974411 / 0.906832 - 1,
  // about 0.0745.
  const double bonds = (-0.025589 + 1.0) / (1.0 - 0.093168) - 1.0;
  EXPECT_DOUBLE_EQ(backtest::real_portfolio_return(y1931, 0.0), bonds);
  EXPECT_NEAR(bonds, 0.0745, 0.0001);
  // A share below 0 must act as no stocks and, next, one above 1 as all stocks, rather than as a
  // short or borrowed position.
  EXPECT_EQ(backtest::real_portfolio_return(y1931, -0.2), bonds);
  EXPECT_EQ(backtest::real_portfolio_return(y1931, 1.5),
            backtest::real_portfolio_return(y1931, 1.0));
  EXPECT_DOUBLE_EQ(backtest::real_portfolio_return(y1931, 1.0),
                   (-0.438375 + 1.0) / (1.0 - 0.093168) - 1.0);
}

TEST(Backtest, ThirtyYearPlanRunsEveryWindow) {
  const PlanInput in = plan(1960);  // 66 at the end of 2026: 30 years to 95
  const auto test = run_backtest(in, {}, 1.5);
  ASSERT_TRUE(test.has_value()) << test.error();
  // The share is reported as requested, although the returns are computed with it held to 1.
  EXPECT_EQ(test->stock_share, 1.5);
  EXPECT_EQ(test->years, 30U);
  EXPECT_EQ(test->first_year, 1928);
  EXPECT_EQ(test->last_year, 2025);
  // 98 rows less 30 years plus 1 gives 69 windows, and the last start is 2025 - 29 = 1996.
  ASSERT_EQ(test->windows.size(), 69U);
  EXPECT_EQ(test->windows.front().start_year, 1928);
  EXPECT_EQ(test->windows.back().start_year, 1996);

  // The first window is the plain projection through 1928..1957 at full stocks.
  const auto applied = params::apply_params(in, params::default_params(), {}, true);
  std::vector<double> returns;
  double growth = 1.0;
  for (std::size_t k = 0; k < 30; ++k) {
    returns.push_back(backtest::real_portfolio_return(backtest::history()[k], 1.0));
    growth *= 1.0 + returns.back();
  }
  // Projects applied->input rather than in, because run_windows also projects the plan after the
  // parameters are applied.
  const Projection first = projection::project(applied->input, backtest::WindowReturns(returns));
  const BacktestWindow& w = test->windows.front();
  EXPECT_EQ(w.final_cents, first.years.back().balance_cents);
  EXPECT_EQ(w.succeeded, !first.depleted);
  EXPECT_DOUBLE_EQ(w.annualised_return, std::pow(growth, 1.0 / 30.0) - 1.0);

  std::size_t succeeded = 0;
  for (const BacktestWindow& window : test->windows) {
    succeeded += window.succeeded;
    // A depletion year is present exactly when the window failed.
    EXPECT_EQ(window.depleted_year.has_value(), !window.succeeded);
  }
  EXPECT_DOUBLE_EQ(test->success_rate, static_cast<double>(succeeded) / 69.0);

  // `worst` is the first three windows in window order.
  std::vector<BacktestWindow> sorted = test->windows;
  // Uses the same comparator as run_backtest, so this checks the choice of the first three; the
  // comparator's own rules are tested separately below.
  std::ranges::stable_sort(sorted, backtest::window_order);
  ASSERT_EQ(test->worst.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(test->worst[i], sorted[i].start_year);
}

TEST(Backtest, WindowOrderAndWorstWhenEveryWindowSucceeds) {
  using W = BacktestWindow;
  // Failure outranks balance: the failed window comes first although it ends with 900 against 100.
  EXPECT_TRUE(backtest::window_order(W{1990, false, 900, {}, 0.0}, W{1980, true, 100, {}, 0.0}));
  // Both succeeded, so the lower balance comes first despite its later start.
  EXPECT_TRUE(backtest::window_order(W{1990, true, 100, {}, 0.0}, W{1980, true, 200, {}, 0.0}));
  EXPECT_TRUE(backtest::window_order(W{1980, true, 100, {}, 0.0}, W{1990, true, 100, {}, 0.0}));
  // The swapped tie must give false, since a sort needs a strict order.
  EXPECT_FALSE(backtest::window_order(W{1990, true, 100, {}, 0.0}, W{1980, true, 100, {}, 0.0}));

  // Ten billion dollars against 1,000 a year lasts through every window, so failure cannot decide
  // the order and only balance and start year are left.
  const auto rich = run_backtest(plan(1960, 1'000'000'000'000, 100'000), {}, 0.6);
  ASSERT_TRUE(rich.has_value()) << rich.error();
  EXPECT_EQ(rich->success_rate, 1.0);
  std::vector<BacktestWindow> sorted = rich->windows;
  std::ranges::sort(sorted, [](const W& a, const W& b) {
    return a.final_cents != b.final_cents ? a.final_cents < b.final_cents
                                          : a.start_year < b.start_year;
  });
  ASSERT_EQ(rich->worst.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rich->worst[i], sorted[i].start_year);
}

TEST(Backtest, LengthLimitsAndErrors) {
  // Horizon 100: born 2023 is 3 at the end of 2026 (98 years), born 2024 is 2 (99 years).
  const params::Picks to100{{"horizon_age", "Age 100"}};
  // The plan is as long as the table, the longest that still fits, and gets the single window
  // starting in 1928.
  const auto whole = backtest::run_windows(plan(2023), to100, 0.5);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->years, 98U);
  ASSERT_EQ(whole->windows.size(), 1U);
  EXPECT_EQ(whole->windows.front().start_year, 1928);
  // run_windows leaves worst empty; run_backtest fills it in.
  EXPECT_TRUE(whole->worst.empty());

  EXPECT_EQ(run_backtest(plan(2024), to100, 0.5).error(),
            "The plan runs 99 years but history only covers 98.");
  PlanInput bad_year = plan(1960);
  // Beyond the 32767 that std::chrono::year can hold, so it is refused before the plan's length is
  // computed.
  bad_year.start_year = 40000;
  EXPECT_EQ(run_backtest(bad_year, {}, 0.5).error(), "bad start year");
  const params::Picks bad_pick{{"real_return", "Wild"}};
  // The expected text is taken from apply_params instead of being written out, so the checks below
  // test that each entry point passes it on unchanged, whatever its wording.
  const std::string pick_text =
      params::apply_params(plan(1960), params::default_params(), bad_pick, true).error().text();
  EXPECT_EQ(run_backtest(plan(1960), bad_pick, 0.5).error(), pick_text);
  EXPECT_EQ(backtest_compare(plan(1960), bad_pick, {0.5}).error(), pick_text);
  EXPECT_EQ(quickplan::bootstrap(plan(1960), bad_pick, 0.5, 5, 10).error(), pick_text);
  EXPECT_EQ(stress_test(plan(1960), bad_pick).error(), pick_text);
}

TEST(BacktestCompare, RowsPerShare) {
  // Savings of 200,000 dollars cover a little over three years of spending at 60,000 before
  // returns, in a plan of six.
  const PlanInput in = plan(1936, 20'000'000, 6'000'000);  // 90: six years
  const std::vector<double> nine = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 1.5};
  const auto rows = backtest_compare(in, {}, nine);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // Nine shares go in and eight rows come out: the last one, 1.5, is dropped without an error.
  ASSERT_EQ(rows->size(), 8U);
  for (std::size_t i = 0; i < 8; ++i) {
    const BacktestCompareRow& row = (*rows)[i];
    const auto test = run_backtest(in, {}, nine[i]);
    EXPECT_EQ(row.stock_share, nine[i]);
    EXPECT_EQ(row.success_rate, test->success_rate);
    EXPECT_EQ(row.worst_year, test->worst.front());
    // Finds the window behind worst_year to check that its balance is floored at 0 in the row.
    const auto worst =
        std::ranges::find(test->windows, row.worst_year, &BacktestWindow::start_year);
    EXPECT_EQ(row.worst_final_cents, std::max<Cents>(worst->final_cents, 0));
    EXPECT_GE(row.worst_final_cents, 0);
    std::vector<Cents> finals;
    for (const auto& w : test->windows) finals.push_back(w.final_cents);
    std::ranges::sort(finals);
    // 93 is odd, so index 46 is the true middle.
    EXPECT_EQ(row.median_final_cents, finals[finals.size() / 2]);  // 93 windows
  }
  // No shares is a success with no rows, not an error.
  EXPECT_TRUE(backtest_compare(in, {}, {})->empty());
  EXPECT_EQ(backtest_compare(plan(2024), {{"horizon_age", "Age 100"}}, {0.5}).error(),
            "The plan runs 99 years but history only covers 98.");
}

TEST(Bootstrap, RunsAndBlocksAreHeld) {
  // A one-year plan keeps even the case of 5000 runs short.
  const PlanInput in = plan(1931);  // 95 at the end of 2026: one year
  struct Case {
    std::uint64_t blocks, runs, used_blocks, used_runs;
  };
  // In turn: 3 runs are raised to 10; a block of 0 becomes 1 and 10,000 runs are cut to 5000; a
  // block of 500 is held to the table's 98 years.
  for (const Case c : {Case{5, 3, 5, 10}, Case{0, 10'000, 1, 5000}, Case{500, 10, 98, 10}}) {
    const auto result = quickplan::bootstrap(in, {}, 1.5, c.blocks, c.runs);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->runs, c.used_runs);
    EXPECT_EQ(result->block_years, c.used_blocks);
    EXPECT_EQ(result->stock_share, 1.5);
  }
  // The figures are the Monte Carlo bootstrap's with seed 20260101 over the table's returns.
  std::vector<double> history;
  for (const auto& row : backtest::history()) {
    history.push_back(backtest::real_portfolio_return(row, 0.6));
  }
  const PlanInput thin = plan(1960, 60'000'000, 5'000'000);
  const auto applied = params::apply_params(thin, params::default_params(), {}, true);
  // Seed and run count must match what bootstrap uses, or the exact comparisons below fail. Forty
  // lies inside 10..5000, so it is passed on unchanged.
  const auto mc = montecarlo::run_bootstrap(applied->input, history, 5, 40, 20260101);
  const auto result = quickplan::bootstrap(thin, {}, 0.6, 5, 40);
  EXPECT_EQ(result->success_rate, mc.success_rate);
  EXPECT_EQ(result->p10_cents, mc.p10_cents);
  EXPECT_EQ(result->p50_cents, mc.p50_cents);
  EXPECT_EQ(result->p90_cents, mc.p90_cents);
}

TEST(Stress, RowsTextsAndRetirement) {
  PlanInput in = plan(1960, 50'000'000, 4'000'000);
  in.income = {wages(2030)};
  IncomePiece pension = wages(2040);
  pension.pension = true;
  in.income.push_back(pension);  // does not move the retirement
  IncomePiece business = wages(2029);
  business.self_employed = true;
  in.income.push_back(business);
  // Wages last through 2030, so retirement is the year after. The pension until 2040 does not
  // count, and the business ends earlier, in 2029.
  EXPECT_EQ(stress::retire_year(in), 2031);

  const auto report = stress_test(in, {});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->retire_year, 2031);
  EXPECT_EQ(report->base_return, 0.04);
  ASSERT_EQ(report->rows.size(), 5U);
  const char* keys[] = {"steady", "crash", "two_bad", "lost_decade", "low"};
  // The order of the rows is part of the result; the checks below address them by index.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(report->rows[i].key, keys[i]);
  EXPECT_EQ(report->rows[0].name, "Steady returns");
  EXPECT_EQ(report->rows[0].what, "4.0% a year after inflation, every year");
  EXPECT_EQ(report->rows[1].name, "A crash the year you retire");
  EXPECT_EQ(report->rows[1].what,
            "Investments fall 30% in your first year of retirement, then grow as usual");
  EXPECT_EQ(report->rows[2].what, "Down 20% then 15% in your first two years of retirement");
  EXPECT_EQ(report->rows[3].name, "A lost decade");
  EXPECT_EQ(report->rows[3].what,
            "No growth after inflation for the first ten years of retirement");
  EXPECT_EQ(report->rows[4].name, "Lower returns throughout");
  EXPECT_EQ(report->rows[4].what, "2.0% a year after inflation, every year");

  // Each row is the projection through its path with E = 5.
  const auto applied = params::apply_params(in, params::default_params(), {}, true);
  // 5 is the retirement year less the start year, 2031 - 2026, and return_of counts from the
  // plan's first year.
  const auto scenarios = stress::scenarios(0.04, 5);
  EXPECT_EQ(scenarios[1].returns->return_of(4), 0.04);
  // Only the retirement year itself crashes; the years on both sides keep the base return.
  EXPECT_EQ(scenarios[1].returns->return_of(5), -0.3);
  EXPECT_EQ(scenarios[1].returns->return_of(6), 0.04);
  for (std::size_t i = 0; i < 5; ++i) {
    const Projection run = projection::project(applied->input, *scenarios[i].returns);
    EXPECT_EQ(report->rows[i].final_cents, run.years.back().balance_cents) << keys[i];
    EXPECT_EQ(report->rows[i].succeeded, !run.depleted);
    EXPECT_EQ(report->rows[i].depleted_year.has_value(), run.depleted);
  }
  // The steady path beats the crash of the same plan.
  EXPECT_GT(report->rows[0].final_cents, report->rows[1].final_cents);

  // The low path takes two percentage points off the base, so a base of 1% turns negative and its
  // text shows the sign.
  const auto low = stress::scenarios(0.01, 0);
  EXPECT_EQ(low[4].what, "-1.0% a year after inflation, every year");
  // Written as the subtraction so that the exact comparison sees the same rounding.
  EXPECT_EQ(low[4].returns->return_of(0), 0.01 - 0.02);
}

TEST(Stress, NoWagesOrAlreadyRetiredIsTheStartYear) {
  PlanInput in = plan(1960);
  EXPECT_EQ(stress::retire_year(in), 2026);
  // Wages that ended in 2020 would give 2021; the result is held to the plan's start year.
  in.income = {wages(2020)};
  EXPECT_EQ(stress::retire_year(in), 2026);
  const auto report = stress_test(in, {{"real_return", "Cautious"}});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->retire_year, 2026);
  EXPECT_EQ(report->base_return, 0.02);
  // A base of 2% less two points must print as 0.0%, without a minus sign.
  EXPECT_EQ(report->rows[4].what, "0.0% a year after inflation, every year");
  const auto paths = stress::scenarios(0.02, 0);
  // Retiring at once puts the lost decade on indexes 0 to 9; index 10 is the first year back at
  // the base return.
  EXPECT_EQ(paths[3].returns->return_of(0), 0.0);
  EXPECT_EQ(paths[3].returns->return_of(9), 0.0);
  EXPECT_EQ(paths[3].returns->return_of(10), 0.02);
  // A stream running to the last representable year retires there, without overflow.
  in.income = {wages(std::numeric_limits<std::int32_t>::max())};
  // The usual step to the following year does not fit in 32 bits here, so the result stays at the
  // maximum.
  EXPECT_EQ(stress::retire_year(in), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace fin_plan
