// The weekly recap, its seen mark and the insight notes through the program's own entry, as the
// page calls them.

#include "desktop/commands/recap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// All tests here share the same three account lines, so the expected amounts can be worked out
// from SetUp.
class RecapCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    // The fixed clock's day, 2026-03-15, is a Sunday: the recap week starts on 2026-03-02.
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // The February lines fall before the week of 2026-02-23, so the recap's prior week shows 0;
    // they feed the insight instead. The cafe line of 2026-03-03 is the recap week's whole
    // spending, shown as a positive 2500.
    const auto account = fin_app::test_support::add_account(app, "Checking");
    fin_app::test_support::add_line(app, account, "2026-02-20", 300'000, "PAYROLL", "Salary");
    fin_app::test_support::add_line(app, account, "2026-02-21", -60'000, "LANDLORD", "Rent");
    fin_app::test_support::add_line(app, account, "2026-03-03", -2'500, "CAFE");
    manage(std::move(app));
  }
};

TEST_F(RecapCommandsTest, WeeklyRecapAndSeen) {
  const std::string unseen =
      R"({"weekOf":"2026-03-02","spentCents":2500,"priorWeekCents":0,"bills":[],"budget":null,)"
      R"("moves":[],"seen":false})";
  expect_reply(run("weekly_recap"), unseen);
  expect_reply(run("mark_recap_seen", R"({"weekOf":"2026-03-02"})"), "null");
  // Marking the week changes the seen flag and nothing else in the recap.
  expect_reply(run("weekly_recap"),
               R"({"weekOf":"2026-03-02","spentCents":2500,"priorWeekCents":0,"bills":[],)"
               R"("budget":null,"moves":[],"seen":true})");
  expect_error(run("mark_recap_seen", "{}"),
               R"("invalid args `weekOf` for command `mark_recap_seen`: command )"
               R"(mark_recap_seen missing required key weekOf")");
  // Any string passes the argument reading and is refused afterwards as no date; the number below
  // already fails as the wrong type.
  expect_error(run("mark_recap_seen", R"({"weekOf":"last week"})"), R"("not a date: last week")");
  expect_error(run("mark_recap_seen", R"({"weekOf":20260302})"),
               R"("invalid args `weekOf` for command `mark_recap_seen`: invalid type: integer )"
               R"(`20260302`, expected a string")");
}

TEST_F(RecapCommandsTest, Insights) {
  // February kept 300,000 - 60,000 = 240,000 cents, which is $2,400, or 80 percent of $3,000. The
  // March cafe line doesn't count.
  expect_reply(run("insights"),
               R"([{"kind":"savings","text":"In February you kept $2,400 of the $3,000 that )"
               R"(came in (80%)."}])");
}

}  // namespace
}  // namespace vantry_desktop_lib
