// Schedule C, the estimated payments and the books into the plan through the program's own
// entry, as the page calls them.

#include "desktop/commands/tax_business.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class TaxBusinessCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    using namespace fin_app::test_support;
    auto app = app_over(prepared_db());
    const auto checking = add_account(app, "Checking");
    tax_line = add_line(app, checking, "2026-01-14", -250000, "IRS USATAXPYMT", "Misc");
    add_line(app, checking, "2026-02-03", -30000, "GROCER", "Groceries");
    manage(std::move(app));
  }
  std::int64_t tax_line = 0;
};

constexpr std::string_view kLines =
    R"j([{"line":"8","label":"Advertising"},{"line":"9","label":"Car and truck expenses"},)j"
    R"j({"line":"10","label":"Commissions and fees"},{"line":"11","label":"Contract labor"},)j"
    R"j({"line":"15","label":"Insurance (other than health)"},)j"
    R"j({"line":"16b","label":"Interest (other)"},)j"
    R"j({"line":"17","label":"Legal and professional services"},)j"
    R"j({"line":"18","label":"Office expense"},)j"
    R"j({"line":"20b","label":"Rent or lease (other business property)"},)j"
    R"j({"line":"21","label":"Repairs and maintenance"},{"line":"22","label":"Supplies"},)j"
    R"j({"line":"23","label":"Taxes and licenses"},{"line":"24a","label":"Travel"},)j"
    R"j({"line":"24b","label":"Deductible meals"},{"line":"25","label":"Utilities"},)j"
    R"j({"line":"26","label":"Wages"},{"line":"27a","label":"Other expenses"}])j";

TEST_F(TaxBusinessCommandsTest, ScheduleC) {
  expect_reply(run("schedule_c_lines"), kLines);
  EXPECT_TRUE(
      invoke_entry_logged(handlers, handle, answers.bytes_message("schedule_c_lines", {1, 2})));
  const auto entries = answers.wait_for(2);
  ASSERT_EQ(entries.size(), 2U);
  expect_reply(entries[1].answer, kLines);

  expect_reply(run("set_schedule_c_line", R"({"category":"Misc","line":"18"})"), "null");
  expect_error(run("set_schedule_c_line", R"({"category":"Misc","line":"16B"})"),
               R"("There is no Schedule C line 16B.")");
  expect_reply(run("set_schedule_c_line", R"({"category":"Misc","line":null})"), "null");
  expect_reply(run("set_schedule_c_line", R"({"category":"Misc"})"), "null");
  expect_error(run("set_schedule_c_line", R"({"line":"18"})"),
               R"("invalid args `category` for command `set_schedule_c_line`: command )"
               R"(set_schedule_c_line missing required key category")");
  expect_reply(run("schedule_c", R"({"year":2026})"),
               R"({"year":2026,"grossReceiptsCents":0,"income":[],"lines":[],)"
               R"("expensesCents":0,"netProfitCents":0})");
  expect_error(run("schedule_c", R"({"year":99999})"), R"("Choose a year.")");
}

TEST_F(TaxBusinessCommandsTest, EstimatedPayments) {
  expect_reply(run("estimated_payments", R"({"year":2025})"), "[]");
  expect_reply(run("found_estimated_payments", R"({"year":2025})"),
               R"([{"txnId":1,"day":"2026-01-14","payee":"IRS USATAXPYMT","cents":250000,)"
               R"("kind":"federal"}])");
  expect_reply(run("add_estimated_payment",
                   R"({"year":2025,"day":"2026-01-14","cents":250000,"kind":"","txnId":1})"),
               R"({"id":1,"year":2025,"day":"2026-01-14","cents":250000,"kind":"federal",)"
               R"("txnId":1})");
  expect_reply(run("found_estimated_payments", R"({"year":2025})"), "[]");
  expect_reply(run("add_estimated_payment",
                   R"({"year":2025,"day":"2025-09-15","cents":100,"kind":"state","txnId":null})"),
               R"({"id":2,"year":2025,"day":"2025-09-15","cents":100,"kind":"state"})");
  expect_error(run("add_estimated_payment",
                   R"({"year":2025,"day":"2025-06-16","cents":100,"kind":"state","txnId":5.0})"),
               R"("invalid args `txnId` for command `add_estimated_payment`: invalid type: )"
               R"(floating point `5.0`, expected i64")");
  expect_error(
      run("add_estimated_payment", R"({"year":2025,"day":"2025-06-16","cents":100,"kind":"city"})"),
      R"("A payment is federal or state, not city.")");
  expect_reply(run("estimated_payments", R"({"year":2025})"),
               R"([{"id":2,"year":2025,"day":"2025-09-15","cents":100,"kind":"state"},)"
               R"({"id":1,"year":2025,"day":"2026-01-14","cents":250000,"kind":"federal",)"
               R"("txnId":1}])");
  expect_reply(run("remove_estimated_payment", R"({"id":2})"), "null");
  expect_error(run("remove_estimated_payment", R"({"id":2})"), R"("That payment isn't recorded.")");
}

TEST_F(TaxBusinessCommandsTest, BooksIntoThePlan) {
  // Today is 2026-03-15; two months of books.
  expect_reply(run("plan_from_books"),
               R"({"from":"2025-03-01","to":"2026-02-28","monthsWithData":2,)"
               R"("spendingCents":1680000,"planSpendingCents":9000000,)"
               R"("businessProfitCents":null,"planBusinessCents":null,"business":false})");
  expect_reply(run("use_books_spending"), "1680000");
  EXPECT_NE(run("plan_from_books").json.find(R"("planSpendingCents":1680000,)"), std::string::npos);
  expect_error(run("use_books_business"), R"("Turn on \"I have a business\" in Settings first.")");
}

}  // namespace
}  // namespace vantry_desktop_lib
