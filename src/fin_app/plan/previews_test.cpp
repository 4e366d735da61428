/*
 * Runs both previews on the example household for the fixed day 2026-03-15 and checks the reports
 * in two ways. The start and end of the JSON text are compared with literals, which pins field
 * names and their order, while plan outcomes are compared with a separate run made by run_of and
 * summed by preview_outcome. Further tests feed rows that break several rules at once, so the
 * message returned shows which check comes first. The small helper functions are tested on
 * hand-made rows, and the last test goes through the app to show that previewing a household saves
 * nothing.
 */
#include "fin_app/plan/previews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/plan/plan_input.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using test_support::kToday;  // 2026-03-15

// The example household: married, one person born 1981-06-15 (44 today) retiring at 62.
const Household kExample = Household::example();

// The household's own plan run with 300 futures, as the previews run each copy.
fin_plan::QuickPlanResult run_of(const Household& h) {
  // The day, the empty picks and the 300 futures have to match what the previews use, because the
  // tests compare outcomes for exact equality, not within a tolerance.
  auto input = Household::to_plan_input(h, kToday);
  EXPECT_TRUE(input) << input.error();
  auto run = fin_plan::run_plan(*input, {}, 300);
  EXPECT_TRUE(run) << run.error();
  return *run;
}

// Shares are in basis points of the portfolio, so 9'000 is a stock share of 0.9 and 10'000 is all
// stocks.
GlideRow glide_row(bool on, std::int32_t start_bp, std::int32_t end_bp, std::int32_t start_age,
                   std::int32_t end_age) {
  return GlideRow{on, start_bp, end_bp, start_age, end_age};
}

// The two changes are relative, in basis points: 1'000 turns a rate of 0.10 into 0.11, not into
// 0.20.
TaxLawRow law_row(std::int32_t from_year, std::int32_t rate_bp, std::int32_t deduction_bp) {
  return TaxLawRow{.on = true,
                   .preset = "",
                   .from_year = from_year,
                   .rate_change_bp = rate_bp,
                   .pre2018_rates = false,
                   .deduction_change_bp = deduction_bp};
}

TEST(GlidePreview, WithoutAGlidePathTheDefaultFallsFromNinetyToFortyPercentAroundRetirement) {
  // Retirement at 62 gives the default its ages: 62 - 20 = 42 to start falling and 62 + 10 = 72 to
  // stop.
  auto report = glide_preview(kExample, std::nullopt, kToday, true);
  ASSERT_TRUE(report) << report.error();
  const std::string text = fin_json::json_to_text(*report);
  // The literal stops at planReturn because the values from there on are computed by the plan;
  // they are checked against a separate run below. The echoed row says "on":false although the
  // glided run has it switched on.
  EXPECT_TRUE(text.starts_with(
      R"({"glide":{"on":false,"startStockBp":9000,"endStockBp":4000,"startAge":42,"endAge":72},)"
      R"("assumed":true,"classes":{"stockReturn":0.05,"stockVolatility":0.17,"bondReturn":0.015,)"
      R"("bondVolatility":0.06,"correlation":0.1},"planReturn":)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("example":true})")) << text;

  const fin_plan::QuickPlanResult fixed = run_of(kExample);
  EXPECT_EQ(report->plan_return, fixed.real_return);
  EXPECT_EQ(report->plan_volatility, fixed.volatility);
  EXPECT_EQ(report->fixed, preview_outcome(fixed));
  EXPECT_NE(report->glided, report->fixed);

  // One row per age from today's to the horizon, dated from this year.
  ASSERT_EQ(report->years.size(), static_cast<std::size_t>(fixed.horizon_age - 44 + 1));
  // Both end ages have a row, hence the + 1 in the size above; a horizon of 95 would give 95 - 44
  // + 1 = 52 rows.
  EXPECT_EQ(report->years.front().year, 2026);
  EXPECT_EQ(report->years.front().age, 44);
  // At 44 the path is 2 years into a 30-year fall of 50 points: 0.9 - 0.5 * 2 / 30 is about 0.867.
  EXPECT_DOUBLE_EQ(report->years.front().stock_share, 0.9 - 0.5 * 2 / 30);
  // Index 28 is age 44 + 28 = 72, the end age, where the full fall to 40% must have been reached.
  EXPECT_EQ(report->years[28].age, 72);
  EXPECT_DOUBLE_EQ(report->years[28].stock_share, 0.4);
  EXPECT_EQ(report->years.back().year, 2026 + fixed.horizon_age - 44);
}

TEST(GlidePreview, TheRowGivenIsGlidedEvenWhenSwitchedOffAndEchoedAsGiven) {
  // Switched off on purpose: a page can preview a row before turning it on, so the flag must not
  // stop the glided run yet must come back unchanged.
  const GlideRow given = glide_row(false, 10'000, 0, 45, 50);
  auto report = glide_preview(kExample, given, kToday, false);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->glide, given);
  EXPECT_FALSE(report->assumed);
  EXPECT_FALSE(report->example);
  Household switched_on = kExample;
  // Same numbers as the given row with only the flag turned on, so equal outcomes prove that the
  // preview flips the flag on its own copy.
  switched_on.glide = glide_row(true, 10'000, 0, 45, 50);
  EXPECT_EQ(report->glided, preview_outcome(run_of(switched_on)));
  EXPECT_NE(report->glided, report->fixed);

  // Without a page row the household's own is previewed; the fixed plan drops it.
  Household with_glide = kExample;
  // Numbers unlike the first row's, so a mix-up between the page's row and the household's would
  // show in the echoed glide.
  with_glide.glide = glide_row(true, 7'000, 3'000, 50, 70);
  auto own = glide_preview(with_glide, std::nullopt, kToday, false);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->glide, *with_glide.glide);
  EXPECT_FALSE(own->assumed);
  // Apart from its glide path this household equals the example, so the fixed outcomes match only
  // if the preview takes the path out before the fixed run.
  EXPECT_EQ(own->fixed, report->fixed);
}

TEST(GlidePreview, TheChecksRefuseInTheirOrder) {
  struct Case {
    GlideRow row;
    std::string_view error;
  };
  // The third row fixes the order of the age checks: 130 to 125 both runs backwards and lies above
  // 120, and the message about running backwards wins. The fourth runs forwards, so only the range
  // check can refuse it.
  const Case cases[] = {
      {glide_row(true, 12'000, 4'000, 42, 72), "Stock shares should be between 0 and 100 percent."},
      {glide_row(true, 9'000, -1, 42, 72), "Stock shares should be between 0 and 100 percent."},
      {glide_row(true, 9'000, 4'000, 130, 125),
       "The glide path should end at or after the age it starts falling."},
      {glide_row(true, 9'000, 4'000, 42, 121), "Glide path ages should be between 0 and 120."},
  };
  for (const Case& c : cases) {
    auto report = glide_preview(kExample, c.row, kToday, false);
    ASSERT_FALSE(report) << c.error;
    EXPECT_EQ(report.error(), c.error);
  }
  // The default path is built from the first person's retirement, so an empty list of people has
  // to end in this error before any person is read.
  Household nobody = kExample;
  nobody.people.clear();
  auto report = glide_preview(nobody, std::nullopt, kToday, false);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "A household needs between one and four people.");
}

TEST(TaxLawPreview, WithoutAChangeTheHigherPresetIsComparedFrom2030) {
  auto report = tax_law_preview(kExample, std::nullopt, kToday, true);
  ASSERT_TRUE(report) << report.error();
  const std::string text = fin_json::json_to_text(*report);
  EXPECT_TRUE(
      text.starts_with(R"({"taxLaw":{"on":false,"preset":"higher","fromYear":2030,)"
                       R"("rateChangeBp":1000,"pre2018Rates":false,)"
                       R"("deductionChangeBp":0},"assumed":true,"presets":[{"key":"higher",)"))
      << text;
  EXPECT_NE(text.find(R"("todayRates":[0.1,0.12,0.22,0.24,0.32,0.35,0.37],"changedRates":[)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("example":true})")) << text;
  ASSERT_EQ(report->presets.size(), 3u);
  EXPECT_EQ(report->presets[2].key, "lower");
  ASSERT_EQ(report->changed_rates.size(), 7u);
  // A change of 1'000 basis points scales every bracket by 1.1, so the top rate of 0.37 becomes
  // 0.407.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_DOUBLE_EQ(report->changed_rates[i], report->today_rates[i] * 1.1);
  }

  // The laws agree until 2030; from then on the higher rates cost more.
  ASSERT_FALSE(report->years.empty());
  EXPECT_EQ(report->years.front().year, 2026);
  // The loop accepts equal taxes from 2030 on, since a year may owe none under either law. This
  // flag then demands at least one year that costs strictly more, or a change with no effect would
  // pass.
  bool higher_later = false;
  for (const TaxLawYear& year : report->years) {
    if (year.year < 2030) {
      EXPECT_EQ(year.changed_law_cents, year.today_law_cents) << year.year;
    } else {
      EXPECT_GE(year.changed_law_cents, year.today_law_cents) << year.year;
    }
    higher_later = higher_later || year.changed_law_cents > year.today_law_cents;
  }
  EXPECT_TRUE(higher_later);
  EXPECT_GT(report->changed_law.lifetime_taxes_cents, report->today_law.lifetime_taxes_cents);
  // The today's-law side must be the household's plain plan, untouched by the previewed change.
  EXPECT_EQ(report->today_law, preview_outcome(run_of(kExample)));
}

TEST(TaxLawPreview, TheChecksRefuseInTheirOrderAndTheFilingStatusIsRead) {
  struct Case {
    TaxLawRow row;
    std::string_view error;
  };
  // The rows that break several rules show the order: rate change first, then deduction change,
  // then year. The fourth breaks all three and gets the rate message; the fifth has a valid rate
  // and gets the deduction message, although 1999 is refused when it stands alone.
  const Case cases[] = {
      {law_row(1999, 1'000, 0), "Pick a year for the tax change."},
      {law_row(2201, 1'000, 0), "Pick a year for the tax change."},
      {law_row(2030, -6'000, 0), "Rate change should be between -50% and +100%."},
      {law_row(1999, -6'000, -9'500), "Rate change should be between -50% and +100%."},
      {law_row(1999, 0, -9'500), "Standard deduction change should be between -90% and +100%."},
  };
  for (const Case& c : cases) {
    auto report = tax_law_preview(kExample, c.row, kToday, false);
    ASSERT_FALSE(report) << c.error;
    EXPECT_EQ(report.error(), c.error);
  }
  // The household's own change is checked too, even when it is switched off.
  Household stored = kExample;
  // Both changes are zero, so the year is the only thing left to refuse.
  stored.tax_law = law_row(1999, 0, 0);
  stored.tax_law->on = false;
  auto own = tax_law_preview(stored, std::nullopt, kToday, false);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "Pick a year for the tax change.");

  Household widowed = kExample;
  // No law is passed in, so the valid built-in change is used and the refusal can only come from
  // the filing status.
  widowed.filing = "widowed";
  auto report = tax_law_preview(widowed, std::nullopt, kToday, false);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Choose a filing status.");
}

TEST(PreviewSteps, YearsPairToTheShorterListAndOutcomesSumTheRows) {
  auto row = [](std::int32_t year, fin_core::Cents taxes, fin_core::Cents balance) {
    fin_plan::PlanYear y;
    y.year = year;
    y.taxes_cents = taxes;
    y.balance_cents = balance;
    return y;
  };
  const std::vector<fin_plan::PlanYear> today{row(2026, 100, 0), row(2027, 200, 0),
                                              row(2028, 300, 0)};
  // The years differ from those in the first list to show that rows pair by position and take the
  // first list's year: 2026 pairs with 2030, 2027 with 2031, and the unpaired 2028 is dropped.
  const std::vector<fin_plan::PlanYear> changed{row(2030, 150, 0), row(2031, 250, 0)};
  EXPECT_EQ(tax_law_years(today, changed),
            (std::vector<TaxLawYear>{{2026, 100, 150}, {2027, 200, 250}}));
  EXPECT_EQ(tax_law_years(changed, {}), std::vector<TaxLawYear>{});

  // No yearly rows yet, so the final balance and lifetime taxes must fall back to 0 and the
  // depleted year to null.
  fin_plan::QuickPlanResult run;
  run.success_rate = 0.25;
  run.p50_cents = 7;
  EXPECT_EQ(fin_json::json_to_text(preview_outcome(run)),
            R"({"successRate":0.25,"p50Cents":7,"finalCents":0,"lifetimeTaxesCents":0,)"
            R"("depletedYear":null})");
  // INT64_MAX + 1 would overflow, so the sum must stay at the maximum. The balances 5 and 9 show
  // that the last row's is taken, not the first or the total.
  run.years = {row(2026, INT64_MAX, 5), row(2027, 1, 9)};
  run.depleted_year = 2040;
  // JSON has no form for NaN, so the rate is expected as null.
  run.success_rate = std::nan("");
  EXPECT_EQ(fin_json::json_to_text(preview_outcome(run)),
            R"({"successRate":null,"p50Cents":7,"finalCents":9,)"
            R"("lifetimeTaxesCents":9223372036854775807,"depletedYear":2040})");

  EXPECT_EQ(todays_bracket_rates({{0, 0.1}, {1'000, 0.2}}), (std::vector<double>{0.1, 0.2}));
}

// Supplies the app that the household test calls; the tests above need only the free functions.
class PreviewHouseholdTest : public test_support::AppTest {};

TEST_F(PreviewHouseholdTest, TheRecordIsCheckedAndPlannedAsSavedWouldBeButNotStored) {
  Household edited = kExample;
  edited.state = "tx";
  // The pick has to come back beside the plan input, since a plan run takes picks as a separate
  // argument.
  edited.picks = {{"horizon_age", "Age 90"}};
  auto prepared = app.preview_household(edited);
  ASSERT_TRUE(prepared) << prepared.error();
  // The lower-case "tx" comes back as "TX", which shows that the record is normalized before it is
  // planned.
  EXPECT_EQ(prepared->input.state, "TX");
  EXPECT_EQ(prepared->input.start_year, 2026);
  EXPECT_EQ(prepared->picks, (fin_plan::params::Picks{{"horizon_age", "Age 90"}}));

  Household crowded = kExample;
  // Five copies of a valid person, so only the count can be the reason for the refusal.
  crowded.people.assign(5, kExample.people.front());
  auto refused = app.preview_household(crowded);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A household needs between one and four people.");

  Household bad_state = kExample;
  bad_state.state = "t";
  ASSERT_FALSE(app.preview_household(bad_state));

  // Checked last, after one accepted and two refused previews, so it covers both outcomes.
  EXPECT_EQ(app.household_is_saved(), false);
}

}  // namespace
}  // namespace fin_app
