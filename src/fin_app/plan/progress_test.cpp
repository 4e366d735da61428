// Savings progress and its journal, plan versus actual, and the portfolio's yearly returns,
// with the App's clock fixed on 2026-03-15.

#include "fin_app/plan/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_vs_actual.h"
#include "fin_app/plan/portfolio_years.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"
#include "fin_json/test_roads.h"
#include "fin_plan/backtest/backtest.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {
namespace {

using fin_core::Cents;
using fin_core::Day;
using test_support::AppTest;

// A text that does not parse fails the test without stopping it, and today's fixed day stands in
// for the result. A loop over many cases therefore still reaches its later rows.
[[nodiscard]] Day day_of(std::string_view text) {
  const auto day = fin_core::parse_day(text);
  EXPECT_TRUE(day) << text;
  return day.value_or(test_support::kToday);
}

// Each test gets its own fixture object, so settings and lines put in by one test do not reach the
// next through it. The helpers report trouble with EXPECT and return a usable value, because
// ASSERT cannot be used in a function that returns one.
class ProgressTest : public AppTest {
 protected:
  // Reads the setting's raw text past the App's loaders, so a test can compare exactly what was
  // written. A missing key and a failed read both come back as nullopt, but the failed read also
  // marks the test as failed.
  [[nodiscard]] std::optional<std::string> stored(std::string_view key) {
    auto text = fin_db::settings::get(app.db(), key);
    EXPECT_TRUE(text);
    return text ? *text : std::nullopt;
  }

  // Month-end balances from March 2025 to this month: 1,000.00 more in the checking account
  // each month.
  std::int64_t add_year_of_balances() {
    const auto checking = add_account("Checking");
    // Thirteen lines run from 2025-03 (m = 0) to 2026-03 (m = 12). December 2025 (m = 9) thus ends
    // at 1,000,000 cents and March 2026 at 1,300,000, the figures later tests rely on.
    for (int m = 0; m < 13; ++m) {
      // Adding months to a year_month carries into the next year: March 2025 plus 10 is January
      // 2026.
      const auto month = std::chrono::year_month{std::chrono::year{2025}, std::chrono::March} +
                         std::chrono::months{m};
      // The 5th lies before the clock's 15th, so the line of the current month is already in the
      // past and counts in today's balance.
      add_line(checking, fin_core::format_month(month) + "-05", 100'000, "PAYROLL");
    }
    return checking;
  }

  // The streamed error() runs only when the check fails, so it is not called on a result that
  // holds a value. A failure yields a default PlanVsActual, which lets the caller's own checks run
  // on.
  [[nodiscard]] PlanVsActual compare() {
    auto result = app.plan_vs_actual();
    EXPECT_TRUE(result) << result.error();
    return result ? *result : PlanVsActual{};
  }
};

// --- Stored forms -----------------------------------------------------------------------------

TEST_F(ProgressTest, StoredFormsReadAndWrite) {
  using fin_json::test_roads::text_road;
  // The result is "ok" or the reader's full message, position included, so a change of wording or
  // column shows up here.
  struct Case {
    std::string_view text;
    std::string result;
  };
  // A record may also come as an array of its fields in order. In a bad pair the column tells
  // where reading stopped: the short one at its closing bracket (61), the long one at its third
  // number (64), the map at the bracket before it (55).
  const Case baselines[] = {
      {R"({"started":"2026-01-01","startSavingsCents":5,"years":[[2031,125000000]]})", "ok"},
      {R"(["2026-01-01",5,[]])", "ok"},
      {R"({"started":"2026-01-01","startSavingsCents":5,"years":[[2031]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 61"},
      {R"({"started":"2026-01-01","startSavingsCents":5,"years":[[2031,5,6]]})",
       "trailing characters at line 1 column 64"},
      {R"({"started":"2026-01-01","startSavingsCents":5,"years":[{"year":2031}]})",
       "invalid type: map, expected a tuple of size 2 at line 1 column 55"},
  };
  for (const Case& c : baselines) EXPECT_EQ(text_road<Baseline>(c.text), c.result) << c.text;
  EXPECT_EQ(text_road<JournalEntry>(R"({"date":"2026-01-01","savingsCents":1})"),
            "missing field `note` at line 1 column 38");
  // The start of a portfolio year may be left out. In the array form below, the reported length of
  // 2 therefore covers the year and the absent start, and the first element really missed is the
  // required endCents.
  EXPECT_EQ(text_road<PortfolioYear>(R"({"year":2024,"endCents":100,"addedCents":0})"), "ok");
  EXPECT_EQ(text_road<PortfolioYear>("[2024]"),
            "invalid length 2, expected struct PortfolioYear with 4 elements at line 1 column 6");
  // A year and its savings are written as a two-element array rather than an object, the same
  // shape the reader cases above accept.
  EXPECT_EQ(fin_json::json_to_text(Baseline{"2026-01-01", 5, {{2031, 125'000'000}}}),
            R"({"started":"2026-01-01","startSavingsCents":5,"years":[[2031,125000000]]})");
  // A zero amount and an empty note are still written, since the reader requires both fields.
  EXPECT_EQ(fin_json::json_to_text(JournalEntry{"2026-01-01", 0, ""}),
            R"({"date":"2026-01-01","savingsCents":0,"note":""})");
  // An absent start leaves its key out of the text instead of writing null.
  EXPECT_EQ(fin_json::json_to_text(PortfolioYear{2024, std::nullopt, 100, 0}),
            R"({"year":2024,"endCents":100,"addedCents":0})");
}

// --- Journal and baseline ---------------------------------------------------------------------

TEST_F(ProgressTest, JournalKeepsOneEntryPerDateInDateOrder) {
  // The dates arrive out of order and February comes twice. The later February entry must replace
  // the earlier one whole, amount and note, rather than stand beside it.
  ASSERT_TRUE(app.add_journal_entry("2026-02-01", 500, " feb "));
  ASSERT_TRUE(app.add_journal_entry("2026-01-01", 400, ""));
  ASSERT_TRUE(app.add_journal_entry("2026-03-01", 600, "mar"));
  ASSERT_TRUE(app.add_journal_entry("2026-02-01", 550, "feb again"));
  // Ordering compares date text byte by byte. With four-digit years and two-digit months and days,
  // that is also calendar order.
  EXPECT_EQ(stored("progress.journal"),
            R"([{"date":"2026-01-01","savingsCents":400,"note":""},)"
            R"({"date":"2026-02-01","savingsCents":550,"note":"feb again"},)"
            R"({"date":"2026-03-01","savingsCents":600,"note":"mar"}])");

  ASSERT_TRUE(app.remove_journal_entry("2026-01-01"));
  ASSERT_TRUE(app.remove_journal_entry("2020-01-01"));  // none: no error
  // Removal matches the stored text byte for byte, so the date must be exact: a trailing space is
  // refused, as is 2026-02-30, which has the right shape but names no day.
  for (const std::string_view bad : {"", "01/02/2026", "2026-02-30", "2026-02-01 ", "soon"}) {
    EXPECT_EQ(app.remove_journal_entry(bad).error(), "Enter the date as year-month-day.") << bad;
  }
  const auto journal = app.load_journal();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 2U);
  EXPECT_EQ(journal->front().date, "2026-02-01");

  // Refusals in their order; nothing is written.
  const std::string before = *stored("progress.journal");
  // Both the date and the amount are wrong here, and the date's message comes back, so the date is
  // checked first. A negative amount is reported once the date is good.
  EXPECT_EQ(app.add_journal_entry("2026-02-30", -1, "x").error(),
            "Enter the date as year-month-day.");
  EXPECT_EQ(app.add_journal_entry(" 2026-02-01", 1, "x").error(),
            "Enter the date as year-month-day.");
  EXPECT_EQ(app.add_journal_entry("2026-02-01", -1, "x").error(), "Savings cannot be negative.");
  EXPECT_EQ(stored("progress.journal"), before);

  // The entry lacks its amount and note. The expected message is taken from the reader itself, so
  // the test fixes that the App passes that text on unchanged, not how it is worded.
  const std::string damaged = R"([{"date":"2026-01-01"}])";
  put_setting("progress.journal", damaged);
  const auto reader = fin_json::json_from_text<std::vector<JournalEntry>>(damaged);
  ASSERT_FALSE(reader);
  EXPECT_EQ(app.add_journal_entry("2026-02-01", 1, "").error(),
            fin_json::json_error_text(reader.error()));
  // Adding has to read the old journal first. When that fails nothing is written, so the
  // unreadable text stays as it was instead of being replaced by a one-entry list.
  EXPECT_EQ(stored("progress.journal"), damaged);
}

TEST_F(ProgressTest, NotesAreTrimmedAndCutToTwoHundredCharacters) {
  // 250 characters are well past the limit of 200, for one-byte and two-byte letters alike.
  std::string long_ascii(250, 'a');
  std::string long_accents;
  for (int i = 0; i < 250; ++i) long_accents += "\xC3\xA9";  // é, two bytes each
  // Trimming must come before the cut: cutting first would spend two of the 200 characters on the
  // leading spaces and leave only 198 letters.
  ASSERT_TRUE(app.add_journal_entry("2026-01-01", 0, "  " + long_ascii + "  "));
  ASSERT_TRUE(app.add_journal_entry("2026-01-02", 0, long_accents));
  ASSERT_TRUE(app.add_journal_entry("2026-01-03", 0, " \t\n "));
  const auto journal = app.load_journal();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 3U);
  EXPECT_EQ((*journal)[0].note, std::string(200, 'a'));
  // 200 accented letters take 400 bytes. A limit counted in bytes would keep just 100 of them, and
  // an odd byte limit would split one.
  EXPECT_EQ((*journal)[1].note, long_accents.substr(0, 400));
  EXPECT_EQ((*journal)[2].note, "");
}

TEST_F(ProgressTest, ProjectedSavingsFollowTheDayOfTheYear) {
  // The start date of March 15 plays no part in the projection: growth within 2026 is counted from
  // January 1. The gap at 2028 is deliberate, to show what a year without a direct predecessor
  // grows from.
  const Baseline baseline{"2026-03-15", 1000, {{2026, 2000}, {2027, 5000}, {2029, 9000}}};
  // 2028 has 366 days and the savings grow by 366,000, so one day is worth exactly 1,000 cents.
  // Dividing by 365 would miss the expected 2,000.
  const Baseline leap{"2028-01-01", 1000, {{2028, 367'000}}};
  // January 1 already counts as day 1, so it shows one day's growth: 1/365 of 3,000 is about 8.2
  // cents on top of 2,000 for 2027-01-01. December 31 is day 365 of 365 and gives the year's
  // stored figure itself.
  struct Case {
    const Baseline* baseline;
    std::string_view day;
    Cents expected;
  } cases[] = {
      {&baseline, "2025-06-30", 1000},  // before the first year: the start
      {&baseline, "2026-01-01", 1000 + fin_plan::tax::round_cents(1.0 / 365.0 * 1000.0)},
      {&baseline, "2026-12-31", 2000},
      {&baseline, "2027-01-01", 2000 + fin_plan::tax::round_cents(1.0 / 365.0 * 3000.0)},
      {&baseline, "2027-12-31", 5000},
      // No 2028 pair: 2029 grows from the start, not from 2027.
      {&baseline, "2029-12-31", 9000},
      {&baseline, "2029-01-01", 1000 + fin_plan::tax::round_cents(1.0 / 365.0 * 8000.0)},
      {&baseline, "2031-05-01", 9000},
      {&leap, "2028-01-01", 2000},  // one 366th of 366,000
      {&leap, "2028-12-31", 367'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(projected_savings(*c.baseline, day_of(c.day)), c.expected) << c.day;
  }
  // With no years listed there is no last figure to hold, so the start savings apply however late
  // the day is.
  EXPECT_EQ(projected_savings(Baseline{"2026-01-01", 77, {}}, day_of("2030-01-01")), 77);
}

TEST_F(ProgressTest, ProgressFromStartToStop) {
  // Without a baseline the call succeeds with an empty optional. Not tracking is a normal state,
  // not an error.
  auto none = app.progress();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The journal works before tracking starts, and it accepts a date five days after the clock's
  // today.
  ASSERT_TRUE(app.add_journal_entry("2026-03-20", 123'456, "check"));
  ASSERT_TRUE(app.start_progress());
  const auto text = stored("progress.baseline");
  ASSERT_TRUE(text);
  // The baseline is read back from its stored text, so the projection checked further down uses
  // the same figures the App will read.
  auto baseline = fin_json::json_from_text<Baseline>(*text);
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->started, "2026-03-15");
  ASSERT_FALSE(baseline->years.empty());
  EXPECT_EQ(baseline->years.front().first, 2026);
  // The example household's savings: its four balances.
  const auto household = app.load_household();
  ASSERT_TRUE(household);
  EXPECT_EQ(baseline->start_savings_cents, household->cash_cents + household->taxable_cents +
                                               household->traditional_cents +
                                               household->roth_cents);

  const auto on_start_day = app.progress();
  ASSERT_TRUE(on_start_day && *on_start_day) << on_start_day.error();
  const SavingsProgress& progress = **on_start_day;
  EXPECT_EQ(progress.started, "2026-03-15");
  // Tracking began this month, so the start's month is the sole point. Changes are measured from
  // that month itself and are therefore 0.
  EXPECT_EQ(progress.points, (std::vector<ProgressMonth>{{"2026-03", 0, 0}}));
  EXPECT_EQ(progress.ahead_cents, 0);
  // The journal point is measured on its own date, March 20, not on today: ahead is the typed
  // savings less the baseline's projection for that day.
  const Cents projected = projected_savings(*baseline, day_of("2026-03-20"));
  EXPECT_EQ(progress.journal, (std::vector<ProgressPoint>{{"2026-03-20", "check", 123'456,
                                                           projected, 123'456 - projected}}));

  // Stopping leaves the key in place with empty text, which reads as no baseline. The journal is
  // kept, so the entry still turns up as a check-in in the plan comparison.
  ASSERT_TRUE(app.stop_progress());
  EXPECT_EQ(stored("progress.baseline"), "");
  none = app.progress();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(app.load_journal()->size(), 1U);
  EXPECT_EQ(compare().check_ins.size(), 1U);
}

TEST_F(ProgressTest, ProgressCountsMonthsFromTheBaseline) {
  add_year_of_balances();
  // The figures make the projection easy to follow: 365,000 cents over the 365 days of 2026 is
  // 1,000 cents a day, and 2025 stays at 0.
  put_setting("progress.baseline",
              R"({"started":"2025-12-20","startSavingsCents":0,"years":[[2025,0],[2026,365000]]})");
  const auto result = app.progress();
  ASSERT_TRUE(result && *result) << result.error();
  const auto& points = (*result)->points;
  ASSERT_EQ(points.size(), 4U);  // December to March
  EXPECT_EQ(points.front().month, "2025-12");
  // Changes add up from the start month instead of month by month: March's 1,300,000 less
  // December's 1,000,000 gives 300,000.
  EXPECT_EQ(points.back().actual_change_cents, 300'000);
  // The reference is the start's month end, 2025-12-31 (0); March is read on today, day 74.
  EXPECT_EQ(points.front().projected_change_cents, 0);
  EXPECT_EQ(points.back().projected_change_cents, 74'000);
  // The overall figure is that of the last point: 300,000 less 74,000 is 226,000 cents ahead.
  EXPECT_EQ((*result)->ahead_cents, 300'000 - 74'000);

  // The JSON reader takes the date as plain text, so December 32 passes it and is refused only
  // when the date is parsed.
  put_setting("progress.baseline", R"({"started":"2025-12-32","startSavingsCents":0,"years":[]})");
  EXPECT_EQ(app.progress().error(), "not a date: 2025-12-32");
  // The text also lacks startSavingsCents, but the short pair is met first, while a missing field
  // shows only once the object has ended.
  const std::string short_pair = R"({"started":"2025-12-01","years":[[2031]]})";
  put_setting("progress.baseline", short_pair);
  const auto reader = fin_json::json_from_text<Baseline>(short_pair);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(fin_json::json_error_text(reader.error()).starts_with("invalid length 1"));
  EXPECT_EQ(app.progress().error(), fin_json::json_error_text(reader.error()));
  // A readable baseline is put back first. Otherwise its own error would hide the one about the
  // journal's date.
  put_setting("progress.baseline", R"({"started":"2025-12-01","startSavingsCents":0,"years":[]})");
  put_setting("progress.journal", R"([{"date":"soon","savingsCents":1,"note":""}])");
  EXPECT_EQ(app.progress().error(), "not a date: soon");
}

// --- Plan versus actual -----------------------------------------------------------------------

TEST_F(ProgressTest, NoBaselineAndEmptyBooksStartToday) {
  // With no chosen start, no baseline and no lines, each earlier source for the start falls
  // through and today is used.
  const PlanVsActual result = compare();
  EXPECT_TRUE(result.example);
  EXPECT_EQ(result.start, "2026-03-15");
  EXPECT_EQ(result.default_start, "2026-03-15");
  EXPECT_EQ(result.start_source, "today");
  EXPECT_EQ(result.inflation, 0.025);
  EXPECT_EQ(result.default_inflation, 0.025);
  EXPECT_EQ(result.status, "no data");
  EXPECT_EQ(result.ahead_cents, 0);
  EXPECT_EQ(result.ahead_share, 0.0);
  EXPECT_TRUE(result.within_range);
  // The empty books' single month still gives a row; it is the start itself, so no data.
  ASSERT_EQ(result.months.size(), 1U);
  // The current month's row ends on today, not on March 31, so it compares like with like:
  // balances known so far against the plan on the same day.
  EXPECT_EQ(result.months[0].end, "2026-03-15");
  const auto input = app.plan_input(test_support::kToday);
  ASSERT_TRUE(input);
  EXPECT_EQ(result.start_savings_cents, input->cash_cents + input->taxable_cents +
                                            input->traditional_cents + input->roth_cents);
  EXPECT_EQ(result.months[0].plan_cents, result.start_savings_cents);
  ASSERT_FALSE(result.ahead_path.empty());
  // The path ahead is dated on anniversaries of the path's start. Starting today, the first one is
  // a full year away.
  EXPECT_EQ(result.ahead_path[0].date, "2027-03-15");
  EXPECT_EQ(result.ahead_path[1].date, "2028-03-15");
  EXPECT_LT(result.ahead_path[0].age, result.ahead_path[1].age);
  // The plan must lie inside its own band at each point; a low above the plan or a high below it
  // would make the range meaningless.
  for (const auto& point : result.ahead_path) {
    EXPECT_LE(point.low_cents, point.plan_cents);
    EXPECT_GE(point.high_cents, point.plan_cents);
  }
  // Nothing was stored.
  EXPECT_FALSE(stored("plan_vs_actual"));
}

TEST_F(ProgressTest, SavingTheSettingsChecksStartAndInflation) {
  using S = PlanVsActualSettings;
  // NaN compares false with both limits, so a test for too low or too high would let it through.
  // The last row below requires that it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Today, -5% and 20% are themselves allowed, while one day or a hair beyond is not. The row with
  // both a bad date and a rate of 0.5 reports the date, so the start is checked before the
  // inflation.
  struct Case {
    S settings;
    std::string_view error;  // empty: saved
  } cases[] = {
      {S{"2026-03-15", std::nullopt}, ""},
      {S{" 2026-03-01 ", 0.0}, ""},
      {S{std::nullopt, -0.05}, ""},
      {S{std::nullopt, 0.20}, ""},
      {S{"2026-03-16", std::nullopt}, "Start date: pick a day that has already happened."},
      {S{"2026-02-30", 0.5}, "Start date: use a date like 2025-01-01 (got \"2026-02-30\")."},
      {S{"2026-03-01", 0.2000001}, "Inflation: pick a yearly rate between -5% and 20%."},
      {S{std::nullopt, -0.0501}, "Inflation: pick a yearly rate between -5% and 20%."},
      {S{std::nullopt, nan}, "Inflation: pick a yearly rate between -5% and 20%."},
  };
  for (const Case& c : cases) {
    // Each case starts from the same known text, so finding it unchanged after a refusal proves
    // that nothing was written.
    put_setting("plan_vs_actual", "{}");
    const auto saved = app.save_plan_vs_actual(c.settings);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << saved.error();
      EXPECT_EQ(app.plan_vs_actual_settings(), c.settings);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_EQ(stored("plan_vs_actual"), "{}");
    }
  }
  // The start is kept as typed.
  ASSERT_TRUE(app.save_plan_vs_actual(S{" 2026-03-01 ", std::nullopt}));
  // An unset inflation is written as null here, unlike the absent start of a portfolio year, whose
  // key is left out.
  EXPECT_EQ(stored("plan_vs_actual"), R"({"start":" 2026-03-01 ","inflation":null})");
}

TEST_F(ProgressTest, ChosenStartIsCappedAndStatementsAreTenYearsAtMost) {
  // A start in the future is moved back to today, yet its source stays "chosen". An inflation of 0
  // is a real choice and must not fall back to the default 0.025.
  put_setting("plan_vs_actual", R"({"start":"2027-01-01","inflation":0})");
  PlanVsActual result = compare();
  EXPECT_EQ(result.start, "2026-03-15");
  EXPECT_EQ(result.start_source, "chosen");
  EXPECT_EQ(result.inflation, 0.0);

  // Text put straight into the settings skips the check made on saving, so the comparison has to
  // check the date again when it reads it.
  put_setting("plan_vs_actual", R"({"start":"2026-13-01"})");
  EXPECT_EQ(app.plan_vs_actual().error(),
            "Start date: use a date like 2025-01-01 (got \"2026-13-01\").");

  // Empty text counts as no settings at all, which brings the default start back into play.
  put_setting("plan_vs_actual", "");
  const auto checking = add_account("Checking");
  // The line is from 2010, but the start taken from the books goes back ten years at most: from
  // 2026-03-15 to 2016-03-15.
  add_line(checking, "2010-01-05", 5000, "OLD");
  result = compare();
  EXPECT_EQ(result.start_source, "statements");
  EXPECT_EQ(result.default_start, "2016-03-15");
  EXPECT_EQ(result.start, "2016-03-15");
  // April 2016 to March 2026 makes 9 + 9 x 12 + 3 = 120 months, so March 2016, the start's own
  // month, has no row.
  ASSERT_EQ(result.months.size(), 120U);
  EXPECT_EQ(result.months.front().month, "2016-04");
  EXPECT_EQ(result.months.back().end, "2026-03-15");

  // A baseline wins over the books; one started in the future gives today.
  put_setting("progress.baseline", R"({"started":"2026-05-01","startSavingsCents":0,"years":[]})");
  result = compare();
  EXPECT_EQ(result.start_source, "tracking");
  EXPECT_EQ(result.default_start, "2026-03-15");
  put_setting("progress.baseline", R"({"started":"2025-03-01","startSavingsCents":0,"years":[]})");
  EXPECT_EQ(compare().default_start, "2025-03-01");
  // A baseline that reads as JSON but holds no real date is an error; the start does not quietly
  // fall back to the books.
  put_setting("progress.baseline", R"({"started":"March","startSavingsCents":0,"years":[]})");
  EXPECT_EQ(app.plan_vs_actual().error(), "not a date: March");
}

TEST_F(ProgressTest, BooksBalancesStartThePathAndTheLatestMonthIsCompared) {
  add_year_of_balances();
  // A chosen inflation of 0 replaces the default 0.025, so inflation adds nothing to the path
  // being compared.
  put_setting("plan_vs_actual", R"({"start":"2025-03-01","inflation":0})");
  const PlanVsActual result = compare();
  EXPECT_EQ(result.start_source, "chosen");
  ASSERT_EQ(result.months.size(), 13U);
  EXPECT_EQ(result.months.front().end, "2025-03-31");
  EXPECT_EQ(result.months.front().actual_cents, 100'000);
  EXPECT_EQ(result.months.back().actual_cents, 1'300'000);
  EXPECT_EQ(result.months.back().net_worth_cents, 1'300'000);
  // The start savings are the books' balance at the end of March 2025, one payroll line of
  // 100,000, not the plan's own balances.
  EXPECT_EQ(result.start_savings_cents, 100'000);
  // The path starts at the start month's end with the books' balance.
  EXPECT_EQ(result.months.front().plan_cents, 100'000);
  const ActualMonth& last = result.months.back();
  // The expected standing is worked out from the last row's own figures, so this checks which row
  // is compared; the thresholds have their own test.
  const Standing standing =
      standing_of(last.actual_cents, last.plan_cents, last.low_cents, last.high_cents);
  EXPECT_EQ(result.ahead_cents, standing.ahead_cents);
  EXPECT_EQ(result.ahead_share, standing.ahead_share);
  EXPECT_EQ(result.status, standing.status);
  EXPECT_EQ(result.within_range, standing.within_range);
  EXPECT_NE(result.status, "no data");
  // Less than a year since the path start: the path ahead begins with its first year.
  ASSERT_FALSE(result.ahead_path.empty());
  // The path starts on 2025-03-31, so on 2026-03-15 its first anniversary is still 16 days off and
  // is the next point ahead.
  EXPECT_EQ(result.ahead_path.front().date, "2026-03-31");
}

TEST_F(ProgressTest, EmptyStartMonthKeepsThePlanBalances) {
  add_year_of_balances();
  // February 2025 holds nothing yet: the plan's own balances stay and the path starts on the
  // chosen day.
  put_setting("plan_vs_actual", R"({"start":"2025-02-10","inflation":0})");
  const PlanVsActual result = compare();
  const auto input = app.plan_input(test_support::kToday);
  ASSERT_TRUE(input);
  EXPECT_EQ(result.start_savings_cents, input->cash_cents + input->taxable_cents +
                                            input->traditional_cents + input->roth_cents);
  // February 2025 to March 2026 gives 14 rows. The first shows an actual balance of 0, although
  // the path itself starts from the plan's savings.
  ASSERT_EQ(result.months.size(), 14U);
  EXPECT_EQ(result.months.front().actual_cents, 0);
  // The path starts on 2025-02-10. Its first anniversary, 2026-02-10, has already passed by March
  // 15, so the second one leads the path ahead.
  EXPECT_EQ(result.ahead_path.front().date, "2027-02-10");
}

TEST_F(ProgressTest, CheckInAfterTodayIsTheLatestPoint) {
  add_year_of_balances();
  put_setting("plan_vs_actual", R"({"start":"2025-03-01"})");
  // An entry dated before the chosen start has no plan value to be measured against and is left
  // out of the check-ins.
  ASSERT_TRUE(app.add_journal_entry("2025-01-01", 1, "before the start"));
  ASSERT_TRUE(app.add_journal_entry("2026-03-15", 5, "today"));
  PlanVsActual result = compare();
  ASSERT_EQ(result.check_ins.size(), 1U);
  EXPECT_EQ(result.check_ins[0].note, "today");
  const ActualMonth& last = result.months.back();
  // A check-in dated today does not replace the current month's row; the books still decide how
  // far ahead the plan stands.
  EXPECT_EQ(result.ahead_cents, last.actual_cents - last.plan_cents);

  // One day past today is enough: the check-in is now later than the last row and supplies the
  // actual figure, here 7 cents against the plan on March 16.
  ASSERT_TRUE(app.add_journal_entry("2026-03-16", 7, "tomorrow"));
  result = compare();
  ASSERT_EQ(result.check_ins.size(), 2U);
  const CheckIn& latest = result.check_ins.back();
  EXPECT_EQ(latest.date, "2026-03-16");
  EXPECT_EQ(result.ahead_cents, 7 - latest.plan_cents);
  EXPECT_EQ(result.status, "behind");
  EXPECT_FALSE(result.within_range);
}

TEST_F(ProgressTest, StandingThresholds) {
  // A share of 2% either way already counts as ahead or behind, while 199 of 10,000 (0.0199) is on
  // track. A plan of 0 gives share 0 instead of a division by zero. A negative plan is divided by
  // its size: 18,000 / 10,000 = 1.8. The status and the band are judged apart, so "on track" can
  // go with being out of range.
  struct Case {
    Cents actual, plan, low, high;
    Standing expected;
  } cases[] = {
      {10'200, 10'000, 9'000, 11'000, {200, 0.02, "ahead", true}},
      {9'800, 10'000, 9'000, 11'000, {-200, -0.02, "behind", true}},
      {10'199, 10'000, 9'000, 11'000, {199, 0.0199, "on track", true}},
      {10'000, 10'000, 9'000, 11'000, {0, 0.0, "on track", true}},
      {500, 0, 0, 0, {500, 0.0, "on track", false}},
      {-500, 0, -1'000, 1'000, {-500, 0.0, "on track", true}},
      {8'000, -10'000, -20'000, -5'000, {18'000, 1.8, "ahead", false}},
      // A band on the wrong side of the plan still holds the plan.
      {10'000, 10'000, 12'000, 8'000, {0, 0.0, "on track", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standing_of(c.actual, c.plan, c.low, c.high), c.expected)
        << c.actual << " " << c.plan;
  }
}

TEST_F(ProgressTest, PathReadsLinearlyAndGrowsWithInflation) {
  const Day start = day_of("2026-01-01");
  // A year is 365.25 days here, so growing by 36,525 cents a year is exactly 100 cents a day. The
  // path begins at the start savings of 0, and the first list value belongs to the end of year
  // one.
  const PlanPath flat(start, 0, 0.0, {36'525, 73'050}, {}, {10, 20}, {60, 61});
  // The high value on day 500 lies 1.369 years in: 10 + 0.369 x 10 is about 13.7, hence 14. Two
  // years end after 730.5 days, so day 1,000 holds the last values.
  struct Case {
    std::int64_t days;
    PathValues expected;
  } cases[] = {
      {-30, {0, 0, 0}},  // before the start: the start
      {0, {0, 0, 0}},         {100, {10'000, 0, 3}},
      {500, {50'000, 0, 14}}, {1000, {73'050, 0, 20}},  // past the last year the last value stays
  };
  for (const Case& c : cases) {
    const PathValues at = flat.value_at(fin_core::add_days(start, c.days));
    EXPECT_EQ(at.plan, c.expected.plan) << c.days;
    EXPECT_EQ(at.low, c.expected.low) << c.days;  // no list: the start savings
    EXPECT_EQ(at.high, c.expected.high) << c.days;
  }
  // Two calendar years of 365 days are slightly less than 2 on this scale, about 1.9986.
  EXPECT_EQ(flat.years_since_start(fin_core::add_days(start, 730)), 730 / 365.25);

  // The single year's value stops growing after that year, but inflation goes on by the full time
  // since the start. After 1,000 days, about 2.74 years, 73,050 is multiplied by roughly 1.298.
  const PlanPath grown(start, 1000, 0.1, {73'050}, {}, {}, {60});
  const double t = 1000 / 365.25;
  EXPECT_EQ(grown.value_at(fin_core::add_days(start, 1000)).plan,
            fin_plan::tax::round_cents(73'050 * std::pow(1.1, t)));
  // An empty list gives the start savings without inflation.
  EXPECT_EQ(grown.value_at(fin_core::add_days(start, 1000)).low, 1000);
}

// --- Portfolio years --------------------------------------------------------------------------

[[nodiscard]] std::optional<double> market_rate(std::int32_t year) {
  // The rates come from the same table the App uses, so the tests do not repeat its figures. A
  // year outside the table gives nullopt.
  for (const auto& row : fin_plan::sp500_years()) {
    if (row.year == year) return row.rate;
  }
  return std::nullopt;
}

TEST_F(ProgressTest, YearlyReturnsCarryTheYearBeforeOnly) {
  // The rows are set out of order, and the result must still list them by year. 2022 is added last
  // and without a start, so its start has to come from the stored 2021 row.
  ASSERT_TRUE(app.set_portfolio_year({2021, 10'000'000, 11'000'000, 0}));
  ASSERT_TRUE(app.set_portfolio_year({2024, std::nullopt, 12'000'000, 0}));
  ASSERT_TRUE(app.set_portfolio_year({2026, 1'000'000, 1'100'000, 0}));  // beyond the history
  const auto result = app.set_portfolio_year({2022, std::nullopt, 9'900'000, 0});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->years.size(), 4U);
  const auto& y = result->years;
  EXPECT_EQ(y[0].return_rate, 1'000'000.0 / 10'000'000.0);
  EXPECT_EQ(y[1].year, 2022);
  // 2022 begins with the 11,000,000 that 2021 ended with, which makes the fall to 9,900,000 a
  // return of -10%.
  EXPECT_EQ(y[1].start_cents, 11'000'000);
  EXPECT_EQ(y[1].gain_cents, -1'100'000);
  EXPECT_EQ(y[1].return_rate, -1'100'000.0 / 11'000'000.0);
  // 2023 has no row, so 2024 has nothing to start from. The end of 2021 or 2022 is not carried
  // over the gap, and the return stays empty even though the market rate is known.
  EXPECT_EQ(y[2], (ReturnYear{2024, 0, 12'000'000, 0, 0, std::nullopt, market_rate(2024)}));
  EXPECT_EQ(y[3].return_rate, 100'000.0 / 1'000'000.0);
  EXPECT_EQ(y[3].sp500_rate, std::nullopt);
  ASSERT_TRUE(market_rate(2021) && market_rate(2022));
  // The yearly rates are multiplied up, not added: 1.1 x 0.9 - 1 is a loss of 1%. 2024 lacks a
  // return of its own and 2026 lacks a market rate, so both totals leave out both years.
  EXPECT_EQ(result->yours_total, (1.0 + *y[0].return_rate) * (1.0 + *y[1].return_rate) - 1.0);
  EXPECT_EQ(result->sp500_total, (1.0 + *market_rate(2021)) * (1.0 + *market_rate(2022)) - 1.0);
  EXPECT_EQ(result->data_through, fin_plan::sp500_years().back().year);
  EXPECT_EQ(app.yearly_returns(), result);

  // Replacing a year; a start of 0 with nothing added has no return but its whole end as gain.
  const auto replaced = app.set_portfolio_year({2021, 0, 700, 0});
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->years.size(), 4U);
  EXPECT_EQ(replaced->years[0].gain_cents, 700);
  EXPECT_EQ(replaced->years[0].return_rate, std::nullopt);
}

TEST_F(ProgressTest, TotalsCoverTheYearsWithBothRates) {
  // The market is passed in, so the sums here do not depend on the real history. It ends in 2024,
  // which leaves 2025 without a rate to compare.
  const std::vector<std::pair<std::int32_t, double>> market = {{2023, 0.20}, {2024, 0.10}};
  const YearlyReturns result = returns_of({{2023, 1'000'000, 1'100'000, 0},
                                           {2024, std::nullopt, 1'045'000, 0},
                                           {2025, 1'000, 2'000, 0}},
                                          market);
  // 2025 doubles its money but stays out of both totals, so the two figures cover the same years.
  ASSERT_EQ(rated_year_pairs(result.years).size(), 2U);
  EXPECT_EQ(result.years[1].return_rate, -55'000.0 / 1'100'000.0);
  EXPECT_EQ(result.yours_total, (1.0 + 0.1) * (1.0 + -55'000.0 / 1'100'000.0) - 1.0);
  EXPECT_EQ(result.yours_total, 0.04499999999999993);  // 1.1 x 0.95 - 1 in floating point
  EXPECT_EQ(result.sp500_total, (1.0 + 0.20) * (1.0 + 0.10) - 1.0);
  // This is the last year of the market list, not of the rows, which go on to 2025.
  EXPECT_EQ(result.data_through, 2024);

  const YearlyReturns empty = returns_of({}, {});
  EXPECT_EQ(fin_json::json_to_text(empty),
            R"({"years":[],"yoursTotal":null,"sp500Total":null,"dataThrough":0})");
  // Money taken out lowers the base by half of it.
  const YearlyReturns taken = returns_of({{2023, 1'000'000, 900'000, -200'000}}, market);
  EXPECT_EQ(taken.years[0].gain_cents, 100'000);
  EXPECT_EQ(taken.years[0].return_rate, 100'000.0 / (1'000'000.0 + -200'000.0 / 2.0));
}

TEST_F(ProgressTest, PortfolioChecksComeInOrderAndStoreNothing) {
  // Rows with two faults fix the order of the checks: the year first, then negative values, then
  // size. The added amount may be negative, so its size is limited in both directions, while a
  // start or end below 0 is refused.
  struct Case {
    PortfolioYear row;
    std::string_view error;
  } cases[] = {
      {{1899, std::nullopt, -1, 0}, "Choose a year from 1900 to 2026."},
      {{2027, std::nullopt, 0, 0}, "Choose a year from 1900 to 2026."},
      {{2020, 5, -1, 0}, "A value can't be negative."},
      {{2020, -1, 100'000'000'001, 0}, "A value can't be negative."},
      {{2020, std::nullopt, 100'000'000'001, 0}, "That amount is too large."},
      {{2020, std::nullopt, 0, -100'000'000'001}, "That amount is too large."},
      {{2020, std::nullopt, 0, 100'000'000'001}, "That amount is too large."},
      {{2020, 100'000'000'001, 0, 0}, "That amount is too large."},
  };
  for (const Case& c : cases) {
    const auto result = app.set_portfolio_year(c.row);
    ASSERT_FALSE(result) << c.row.year;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(stored("portfolio_years"));
  // The limits themselves are accepted: the first and last allowed year, and 100,000,000,000 cents
  // as start, end or added amount.
  EXPECT_TRUE(app.set_portfolio_year({1900, 100'000'000'000, 100'000'000'000, -5'000'000}));
  EXPECT_TRUE(app.set_portfolio_year({2026, std::nullopt, 0, 100'000'000'000}));
}

TEST_F(ProgressTest, RemovingRewritesTheSortedRows) {
  // The text is put in directly because setting a year would not produce it: unsorted rows, a year
  // held twice and an unknown field.
  put_setting("portfolio_years",
              R"([{"year":2022,"endCents":5,"addedCents":0},)"
              R"({"year":2021,"startCents":1,"endCents":2,"addedCents":0,"extra":true},)"
              R"({"year":2022,"endCents":6,"addedCents":0}])");
  const auto rows = app.portfolio_years();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[1].end_cents, 5);  // equal years keep their stored order
  // Removing a year that is not there is no error and still writes the rows back, now sorted and
  // without the unknown field. Both rows of 2022 survive.
  const auto result = app.remove_portfolio_year(1999);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->years.size(), 3U);
  EXPECT_EQ(
      stored("portfolio_years"),
      R"([{"year":2021,"startCents":1,"endCents":2,"addedCents":0},)"
      R"({"year":2022,"endCents":5,"addedCents":0},{"year":2022,"endCents":6,"addedCents":0}])");
  // Setting a year held twice leaves one row of it.
  const auto set = app.set_portfolio_year({2022, std::nullopt, 7, 0});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->years.size(), 2U);
  EXPECT_EQ(set->years[1].end_cents, 7);

  // Empty text is unreadable here, whereas an empty baseline or empty comparison settings simply
  // mean none. An object in place of the list and a row without its required fields fail too.
  for (const std::string_view text : {"", "{}", R"([{"year":2022}])"}) {
    put_setting("portfolio_years", text);
    const auto unreadable = app.yearly_returns();
    ASSERT_FALSE(unreadable) << text;
    EXPECT_TRUE(unreadable.error().starts_with("yearly values are unreadable: "))
        << unreadable.error();
    // Setting a year needs the old rows first, so it fails as well when they cannot be read.
    EXPECT_FALSE(app.set_portfolio_year({2022, std::nullopt, 7, 0}));
  }
}

TEST_F(ProgressTest, SuggestedAddedCountsTransfersAndContributionsIntoInvestments) {
  // The account is entered as savings under the name Roth IRA, and its lines count; those of the
  // checking account, with the same categories, do not.
  const auto ira = add_account("Roth IRA", "savings");
  const auto checking = add_account("Checking");
  add_line(ira, "2025-01-01", 500'000, "MOVE", "Transfer");
  add_line(ira, "2025-06-01", 20'000, "PAYROLL", "401k contribution");
  // Money moved out is subtracted, and the category matches whatever its case. 2025 then gives
  // 500,000 + 20,000 - 3,000 = 517,000, with January 1 and December 31 both inside the year.
  add_line(ira, "2025-12-31", -3'000, "MOVE BACK", "TRANSFER");
  add_line(ira, "2025-07-01", -999, "FEE", "Fees");
  add_line(ira, "2025-07-02", 777, "UNKNOWN");
  add_line(ira, "2026-01-01", 1'000'000, "NEXT YEAR", "Transfer");
  add_line(checking, "2025-03-01", 300'000, "MOVE", "Transfer");
  add_line(checking, "2025-03-02", 300'000, "PAYROLL", "401k contribution");
  EXPECT_EQ(app.suggested_added(2025), 517'000);
  EXPECT_EQ(app.suggested_added(2024), 0);
  // std::chrono::year holds -32767 to 32767, so both numbers lie outside what a date can be built
  // from.
  EXPECT_EQ(app.suggested_added(40'000).error(), "Choose a real year.");
  EXPECT_EQ(app.suggested_added(-40'000).error(), "Choose a real year.");
}

}  // namespace
}  // namespace fin_app
