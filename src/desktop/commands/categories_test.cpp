// The category and needs-and-wants commands through the program's own entry, as the page calls
// them.

#include "desktop/commands/categories.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test gets a fresh program over its own prepared database, so changes made by one test are
// not seen by the other.
class CategoryCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    const auto account = fin_app::test_support::add_account(app, "Checking");
    // One Rent and one Dining out line in each of two months. Spending is negative, in cents:
    // -60000 is 600.00.
    for (const char* day : {"2026-01-03", "2026-02-03"}) {
      fin_app::test_support::add_line(app, account, day, -60000, "LANDLORD", "Rent");
      fin_app::test_support::add_line(app, account, day, -5000, "BISTRO", "Dining out");
    }
    fin_app::test_support::add_line(app, account, "2026-02-10", -3000, "CAFE", "Restaurants");
    // The only line put on the business side. It tells the two modes apart in the needs-and-wants
    // test.
    office_line_ = fin_app::test_support::add_line(app, account, "2026-02-11", -24000,
                                                   "PAPER CO", "Office");
    ASSERT_TRUE(app.set_txn_side(office_line_, "business", false).has_value());
    // The app is handed over by move, so all the data must be in it before this call; from here on
    // the tests reach it through run.
    manage(std::move(app));
  }

  std::int64_t office_line_ = 0;
};

TEST_F(CategoryCommandsTest, EditsTheList) {
  // The name is sent with spaces around it, and the later commands find it as "Pets", so it is
  // stored trimmed.
  expect_reply(run("add_category", R"({"name":" Pets ","kind":"expense","group":"Home"})"),
               "null");
  expect_reply(run("set_category_hidden", R"({"name":"Pets","hidden":true})"), "null");
  // Both Dining out lines move. No smart rule was set up, so none is rewritten.
  expect_reply(run("merge_category",
                   R"({"from":"Dining out","into":"Restaurants","rewriteRules":true})"),
               R"({"moved":2,"rulesRewritten":0})");
  expect_reply(run("rename_category", R"({"old":"Office","new":"Office costs"})"), "null");

  // Restaurants now has 3 lines, its own and the 2 merged in. Pets is listed although it is hidden
  // and has no lines.
  const Answer list = run("category_list");
  ASSERT_EQ(list.kind, Answer::Kind::reply) << list.json;
  for (const char* row :
       {R"({"name":"Office costs","kind":"expense","lines":1,"hidden":false,"group":null,"locked":false})",
        R"({"name":"Pets","kind":"expense","lines":0,"hidden":true,"group":"Home","locked":false})",
        R"({"name":"Restaurants","kind":"expense","lines":3,"hidden":false,"group":null,"locked":false})",
        R"({"name":"Transfer","kind":"transfer","lines":0,"hidden":false,"group":null,"locked":true})"}) {
    EXPECT_NE(list.json.find(row), std::string::npos) << row << " not in " << list.json;
  }
  // A merged category leaves the list altogether; it does not stay behind with no lines.
  EXPECT_EQ(list.json.find("\"Dining out\""), std::string::npos) << list.json;

  // Sent in capitals, yet the answer names Transfer: the lookup ignores case, so the lock cannot
  // be passed by spelling the name another way.
  expect_error(run("rename_category", R"({"old":"TRANSFER","new":"Moves"})"),
               R"("Transfer is Vantry's own category and can't be renamed.")");
  expect_error(run("rename_category", R"({"old":"Pets","new":"Rent"})"),
               R"("Rent is already a category. Merge the two instead.")");
  // The two names differ only in spaces, so they are compared after trimming.
  expect_error(run("merge_category", R"({"from":"Pets","into":" Pets ","rewriteRules":false})"),
               R"("Choose a different category to merge into.")");
  // A missing key is refused by the argument check, before the categories are looked at. By
  // contrast, the next command leaves out group and still gets as far as the check of the name.
  expect_error(run("merge_category", R"({"from":"Pets","into":"Rent"})"),
               R"("invalid args `rewriteRules` for command `merge_category`: command )"
               R"(merge_category missing required key rewriteRules")");
  expect_error(run("add_category", R"({"name":"  ","kind":"expense"})"),
               R"("Enter a name for the category.")");
}

TEST_F(CategoryCommandsTest, NeedsAndWantsCountOnlyThePersonalSideInBusinessMode) {
  // Two whole months before March: Rent 120000 is 720000 a year, a guessed need; Dining out
  // 10000 and Restaurants 3000 are wants.
  const std::string personal =
      R"({"months":2,"needsCents":720000,"wantsCents":78000,"rows":[)"
      R"({"category":"Rent","annualCents":720000,"need":true,"guessed":true},)"
      R"({"category":"Dining out","annualCents":60000,"need":false,"guessed":true},)"
      R"({"category":"Restaurants","annualCents":18000,"need":false,"guessed":true})";
  // With business mode on, the Office line is left out, so the rows hold only Rent, Dining out and
  // Restaurants. The yearly figure is the sum divided by the months, times 12: 3000 / 2 * 12 =
  // 18000.
  expect_reply(run("set_business_enabled", R"({"on":true})"), "null");
  expect_reply(run("needs_wants", R"({"day":" 2026-03-15 "})"), personal + "]}");

  // Business mode off: the business line counts like any other.
  expect_reply(run("set_business_enabled", R"({"on":false})"), "null");
  // Office comes to 24000 / 2 * 12 = 144000 a year, and marked as a need it lifts the needs from
  // 720000 to 864000. The wants stay at 78000, and guessed turns false because the user has
  // chosen.
  expect_reply(run("set_category_need", R"({"category":"Office","need":true})"), "null");
  expect_reply(run("needs_wants", R"({"day":"2026-03-15"})"),
               R"({"months":2,"needsCents":864000,"wantsCents":78000,"rows":[)"
               R"({"category":"Rent","annualCents":720000,"need":true,"guessed":true},)"
               R"({"category":"Office","annualCents":144000,"need":true,"guessed":false},)"
               R"({"category":"Dining out","annualCents":60000,"need":false,"guessed":true},)"
               R"({"category":"Restaurants","annualCents":18000,"need":false,"guessed":true}]})");
  // A null mark takes the user's choice back.
  expect_reply(run("set_category_need", R"({"category":"Office","need":null})"), "null");
  expect_error(run("set_category_need", R"({"category":" ","need":true})"),
               R"("Choose a category.")");
  // February has no 30th: the day must exist in the calendar, not just have the right form.
  expect_error(run("needs_wants", R"({"day":"2026-02-30"})"), R"("not a date: 2026-02-30")");
}

}  // namespace
}  // namespace vantry_desktop_lib
