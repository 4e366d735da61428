// The recurring and spending-pace commands through the program's own entry, as the page calls
// them.

#include "desktop/commands/spending.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Runs against a small set of books: three monthly STREAMFLIX lines and a single GROCER line. The
// expected figures below all follow from these.
class SpendingCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    const auto account = fin_app::test_support::add_account(app, "Checking");
    for (const char* day : {"2026-01-03", "2026-02-03"}) {
      fin_app::test_support::add_line(app, account, day, -1599, "STREAMFLIX", "Streaming");
    }
    // Added without the category the earlier two carry; the payee is still counted as seen three
    // times.
    fin_app::test_support::add_line(app, account, "2026-03-03", -1599, "STREAMFLIX");
    fin_app::test_support::add_line(app, account, "2026-02-27", -2500, "GROCER");
    manage(std::move(app));
  }

};

TEST_F(SpendingCommandsTest, Recurring) {
  // The typical -1599 times 12 gives -19188 a year, and 30 days after 2026-03-03 is 2026-04-02.
  // GROCER occurs once and is not listed. The leading blank in the from date is accepted.
  expect_reply(run("recurring", R"({"from":" 2026-01-01","to":"2026-03-31"})"),
               R"([{"payee":"STREAMFLIX","cadence":"monthly","typicalCents":-1599,"timesSeen":3,)"
               R"("lastSeen":"2026-03-03","nextExpected":"2026-04-02","yearlyCents":-19188,)"
               R"("side":"personal"}])");
  // Ending in February leaves two sightings of STREAMFLIX, too few to be listed.
  expect_reply(run("recurring", R"({"from":"2026-01-01","to":"2026-02-28"})"), "[]");
  // Both dates are bad; the error names the first.
  expect_error(run("recurring", R"({"from":"2026-1-1x","to":"2026-13-01"})"),
               R"("not a date: 2026-1-1x")");
  expect_error(run("recurring", R"({"from":"2026-01-01"})"),
               R"("invalid args `to` for command `recurring`: command recurring missing )"
               R"(required key to")");
}

TEST_F(SpendingCommandsTest, SpendingPace) {
  // The day lists are running totals. February holds 1599 from day 3 and 1599 + 2500 = 4099 from
  // day 27, over 28 entries. lastSameDay is February's figure at day 3.
  expect_reply(run("spending_pace", R"({"today":"2026-03-03"})"),
               R"({"thisMonth":"2026-03-01","lastMonth":"2026-02-01","thisDays":[0,0,1599],)"
               R"("lastDays":[0,0,1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,)"
               R"(1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,1599,4099,4099],)"
               R"("thisTotal":1599,"lastSameDay":1599,"lastTotal":4099})");
  expect_error(run("spending_pace", R"({"today":"March 3"})"), R"("not a date: March 3")");
  expect_error(run("spending_pace", R"({"today":20260303})"),
               R"("invalid args `today` for command `spending_pace`: invalid type: integer )"
               R"(`20260303`, expected a string")");
}

}  // namespace
}  // namespace vantry_desktop_lib
