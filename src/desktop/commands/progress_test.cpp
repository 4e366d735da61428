// The savings progress, plan versus actual and portfolio commands through the program's entry.

#include "desktop/commands/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test begins on a newly prepared database, with progress not started and no portfolio years.
class ProgressCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
};

TEST_F(ProgressCommandsTest, ProgressAndJournal) {
  // Null means that progress isn't being tracked. The journal doesn't depend on it: the entry
  // below is accepted before the start.
  expect_reply(run("progress"), "null");
  expect_reply(
      run("add_journal_entry", R"({"date":"2026-03-01","savingsCents":5000,"note":" first "})"),
      "null");
  expect_error(run("add_journal_entry", R"({"date":"03/01/2026","savingsCents":1,"note":""})"),
               R"("Enter the date as year-month-day.")");
  expect_error(run("add_journal_entry", R"({"date":"2026-03-01","savingsCents":-1,"note":""})"),
               R"("Savings cannot be negative.")");
  // The note has to be present in the call; leaving it out is an error of the arguments, not an
  // empty note.
  expect_error(run("add_journal_entry", R"({"date":"2026-03-01","savingsCents":1})"),
               R"("invalid args `note` for command `add_journal_entry`: command )"
               R"(add_journal_entry missing required key note")");
  expect_reply(run("start_progress"), "null");
  const Answer started = run("progress");
  EXPECT_EQ(started.kind, Answer::Kind::reply) << started.json;
  // Tracking starts on the fixed clock's day with one point for that month and no change yet. The
  // entry from 2026-03-01 is listed although it is older than the start, with its note trimmed.
  // The expected text ends before the projected amount, which isn't checked.
  EXPECT_TRUE(started.json.starts_with(
      R"({"started":"2026-03-15","points":[{"month":"2026-03","actualChangeCents":0,)"
      R"("projectedChangeCents":0}],"aheadCents":0,"journal":[{"date":"2026-03-01",)"
      R"("note":"first","savingsCents":5000,"projectedCents":)"))
      << started.json;
  expect_reply(run("stop_progress"), "null");
  expect_reply(run("progress"), "null");
  expect_reply(run("remove_journal_entry", R"({"date":"2026-03-01"})"), "null");
  // Removing an entry that is already gone is no error.
  expect_reply(run("remove_journal_entry", R"({"date":"2026-03-01"})"), "null");
}

TEST_F(ProgressCommandsTest, PlanVersusActualSettingsAsObjectOrList) {
  const Answer compared = run("plan_vs_actual");
  EXPECT_EQ(compared.kind, Answer::Kind::reply) << compared.json;
  // Without saved settings the start falls back to today, and the comparison is marked as an
  // example because no household has been saved.
  EXPECT_TRUE(compared.json.starts_with(
      R"({"example":true,"start":"2026-03-15","defaultStart":"2026-03-15",)"
      R"("startSource":"today","inflation":0.025,"defaultInflation":0.025,)"))
      << compared.json;
  EXPECT_NE(compared.json.find(R"("status":"no data","withinRange":true,"checkIns":[]})"),
            std::string::npos)
      << compared.json;

  expect_reply(run("save_plan_vs_actual", R"({"settings":{"start":"2026-01-01","inflation":0}})"),
               "null");
  // The list form gives the fields by position and may stop early. A save replaces the earlier
  // settings as a whole: the inflation of 0 saved just above is gone, and the default 0.025
  // applies again below.
  expect_reply(run("save_plan_vs_actual", R"({"settings":["2026-02-01"]})"), "null");
  const Answer chosen = run("plan_vs_actual");
  EXPECT_NE(chosen.json.find(R"("start":"2026-02-01","defaultStart":"2026-03-15",)"
                             R"("startSource":"chosen","inflation":0.025,)"),
            std::string::npos)
      << chosen.json;
  expect_error(run("save_plan_vs_actual", R"({"settings":{"start":"tomorrow"}})"),
               R"("Start date: use a date like 2025-01-01 (got \"tomorrow\").")");
  // Rates are fractions: 0.5 means 50 percent, above the limit of 20.
  expect_error(run("save_plan_vs_actual", R"({"settings":{"inflation":0.5}})"),
               R"("Inflation: pick a yearly rate between -5% and 20%.")");
  expect_error(run("save_plan_vs_actual", R"({"settings":{"inflation":"3%"}})"),
               R"("invalid args `settings` for command `save_plan_vs_actual`: invalid type: )"
               R"(string \"3%\", expected f64")");
  // A bare string is neither an object nor a list, so it is refused even though it holds a valid
  // date.
  expect_error(run("save_plan_vs_actual", R"({"settings":"2026-01-01"})"),
               R"("invalid args `settings` for command `save_plan_vs_actual`: invalid type: )"
               R"(string \"2026-01-01\", expected struct PlanVsActualSettings")");
}

TEST_F(ProgressCommandsTest, PortfolioYears) {
  expect_reply(run("yearly_returns"),
               R"({"years":[],"yoursTotal":null,"sp500Total":null,"dataThrough":2025})");
  // The gain is 110 - 100 - 0 = 10 cents, and 10 / 100 gives the rate 0.1. The index rate is null
  // because its data ends with 2025.
  const Answer set =
      run("set_portfolio_year",
          R"({"year":{"year":2026,"startCents":100,"endCents":110,"addedCents":0}})");
  expect_reply(set, R"({"years":[{"year":2026,"startCents":100,"endCents":110,"addedCents":0,)"
                    R"("gainCents":10,"returnRate":0.1,"sp500Rate":null}],"yoursTotal":null,)"
                    R"("sp500Total":null,"dataThrough":2025})");
  // The array gives year, start, end and added in that order. A null start becomes 0; with nothing
  // to divide by, the return is null and the gain is reported as 0, not 5. The rows come back
  // ordered by year, so 2025 goes before the 2026 saved earlier.
  expect_reply(run("set_portfolio_year", R"({"year":[2025,null,5,0]})"),
               R"({"years":[{"year":2025,"startCents":0,"endCents":5,"addedCents":0,)"
               R"("gainCents":0,"returnRate":null,"sp500Rate":0.177237},{"year":2026,)"
               R"("startCents":100,"endCents":110,"addedCents":0,"gainCents":10,)"
               R"("returnRate":0.1,"sp500Rate":null}],"yoursTotal":null,"sp500Total":null,)"
               R"("dataThrough":2025})");
  // The last year allowed is that of the fixed clock, 2026; 1899 is one below the first.
  expect_error(run("set_portfolio_year", R"({"year":[1899,null,-1,0]})"),
               R"("Choose a year from 1900 to 2026.")");
  // The start is left out here too, but only the missing added amount is an error.
  expect_error(run("set_portfolio_year", R"({"year":{"year":2024,"endCents":5}})"),
               R"("invalid args `year` for command `set_portfolio_year`: missing field )"
               R"(`addedCents`")");
  // The reply is the remaining table, which must equal the one from before 2025 was added.
  expect_reply(run("remove_portfolio_year", R"({"year":2025})"), set.json);
  // A year that was never saved is no error, and the table is unchanged.
  expect_reply(run("remove_portfolio_year", R"({"year":1990})"), set.json);
  expect_reply(run("suggested_added", R"({"year":2025})"), "0");
  expect_error(run("suggested_added", R"({"year":99999})"), R"("Choose a real year.")");
}

}  // namespace
}  // namespace vantry_desktop_lib
