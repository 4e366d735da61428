// Schedule C, the estimated payments and the books into the plan through the program's own
// entry, as the page calls them.

#include "desktop/commands/tax_business.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test starts from a prepared database with one account and two bank lines, handed to the
// handle the commands run against. Days are counted from the fixed 2026-03-15 of TestAppHandle, so
// the expected figures don't move with the computer's clock.
class TaxBusinessCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    using namespace fin_app::test_support;
    // The App is moved away by manage() at the end, so every row a test relies on has to be added
    // before that call.
    auto app = app_over(prepared_db());
    const auto checking = add_account(app, "Checking");
    // Dated January 2026 but paid towards tax year 2025, which is what the estimated payment test
    // looks for. It must stay the first line added: that test writes its id as a literal 1.
    tax_line = add_line(app, checking, "2026-01-14", -250000, "IRS USATAXPYMT", "Misc");
    add_line(app, checking, "2026-02-03", -30000, "GROCER", "Groceries");
    manage(std::move(app));
  }
  std::int64_t tax_line = 0;
};

// Compared as whole text, so the order of the lines and the spelling of each label count. The raw
// strings need the j delimiter because labels such as "Insurance (other than health)" contain a
// bracket followed by a quote, which would end a plain raw string early.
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
  // A command without arguments also answers a message whose payload is raw bytes. The run above
  // left the first entry in the log, so this answer is the second one, entries[1].
  EXPECT_TRUE(
      invoke_entry_logged(handlers, handle, answers.bytes_message("schedule_c_lines", {1, 2})));
  const auto entries = answers.wait_for(2);
  ASSERT_EQ(entries.size(), 2U);
  expect_reply(entries[1].answer, kLines);

  expect_reply(run("set_schedule_c_line", R"({"category":"Misc","line":"18"})"), "null");
  // Line names are matched with their case: 16b is in the list above, 16B is refused.
  expect_error(run("set_schedule_c_line", R"({"category":"Misc","line":"16B"})"),
               R"("There is no Schedule C line 16B.")");
  // A null line and a missing one are both accepted, while the category is required. Afterwards
  // the 2026 report has no lines, although Misc holds 250000 cents of spending in that year.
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
  // The bank line's -250000 is offered as a positive payment of 250000 cents.
  expect_reply(run("found_estimated_payments", R"({"year":2025})"),
               R"([{"txnId":1,"day":"2026-01-14","payee":"IRS USATAXPYMT","cents":250000,)"
               R"("kind":"federal"}])");
  // Recording the payment with txnId 1 ties it to the bank line, so the next search no longer
  // offers that line.
  expect_reply(run("add_estimated_payment",
                   R"({"year":2025,"day":"2026-01-14","cents":250000,"kind":"","txnId":1})"),
               R"({"id":1,"year":2025,"day":"2026-01-14","cents":250000,"kind":"federal",)"
               R"("txnId":1})");
  expect_reply(run("found_estimated_payments", R"({"year":2025})"), "[]");
  // A null txnId is accepted, and the reply then leaves the key out instead of writing null.
  expect_reply(run("add_estimated_payment",
                   R"({"year":2025,"day":"2025-09-15","cents":100,"kind":"state","txnId":null})"),
               R"({"id":2,"year":2025,"day":"2025-09-15","cents":100,"kind":"state"})");
  // An id must be written as an integer; even 5.0 is refused while the arguments are read. Neither
  // this call nor the one with an unknown kind records anything, as the list below shows.
  expect_error(run("add_estimated_payment",
                   R"({"year":2025,"day":"2025-06-16","cents":100,"kind":"state","txnId":5.0})"),
               R"("invalid args `txnId` for command `add_estimated_payment`: invalid type: )"
               R"(floating point `5.0`, expected i64")");
  expect_error(
      run("add_estimated_payment", R"({"year":2025,"day":"2025-06-16","cents":100,"kind":"city"})"),
      R"("A payment is federal or state, not city.")");
  // Listed by day and not by id: payment 2 of September 2025 comes before payment 1 of January
  // 2026.
  expect_reply(run("estimated_payments", R"({"year":2025})"),
               R"([{"id":2,"year":2025,"day":"2025-09-15","cents":100,"kind":"state"},)"
               R"({"id":1,"year":2025,"day":"2026-01-14","cents":250000,"kind":"federal",)"
               R"("txnId":1}])");
  expect_reply(run("remove_estimated_payment", R"({"id":2})"), "null");
  expect_error(run("remove_estimated_payment", R"({"id":2})"), R"("That payment isn't recorded.")");
}

// The window is the twelve whole months before the current one. The two lines make 250000 + 30000
// = 280000 cents over two months with data, so 140000 a month and 1680000 a year.
TEST_F(TaxBusinessCommandsTest, BooksIntoThePlan) {
  // Today is 2026-03-15; two months of books.
  expect_reply(run("plan_from_books"),
               R"({"from":"2025-03-01","to":"2026-02-28","monthsWithData":2,)"
               R"("spendingCents":1680000,"planSpendingCents":9000000,)"
               R"("businessProfitCents":null,"planBusinessCents":null,"business":false})");
  // The books' figure goes into a saved household only, never into the example.
  expect_error(run("use_books_spending"),
               R"("Save your household first: the plan still uses example figures.")");
  // Saving the example unchanged is enough to make it a saved household, which the next command
  // requires.
  expect_reply(
      run("save_household", R"({"household":)" + fin_app::Household::example().to_text() + "}"),
      "null");
  expect_reply(run("use_books_spending"), "1680000");
  EXPECT_NE(run("plan_from_books").json.find(R"("planSpendingCents":1680000,)"), std::string::npos);
  expect_error(run("use_books_business"), R"("Turn on \"I have a business\" in Settings first.")");
}

TEST_F(TaxBusinessCommandsTest, PriorYearTaxAndStatements) {
  expect_reply(run("prior_year_tax"), "null");
  // The two amounts may also come as an array in field order: total tax first, then AGI.
  expect_reply(run("set_prior_year_tax", R"({"prior":[2,1]})"), "null");
  expect_reply(run("prior_year_tax"), R"({"totalTaxCents":2,"agiCents":1})");
  expect_error(
      run("set_prior_year_tax", R"({"prior":{"totalTaxCents":2}})"),
      R"("invalid args `prior` for command `set_prior_year_tax`: missing field `agiCents`")");
  // A refused amount leaves the stored pair as it was, which the next read confirms.
  expect_error(run("set_prior_year_tax", R"({"prior":{"totalTaxCents":-2,"agiCents":1}})"),
               R"("Enter last year's total tax and AGI as amounts of zero or more.")");
  expect_reply(run("prior_year_tax"), R"({"totalTaxCents":2,"agiCents":1})");
  // Leaving out the argument clears what was stored.
  expect_reply(run("set_prior_year_tax"), "null");
  expect_reply(run("prior_year_tax"), "null");

  // The statement gives a monthly benefit and the reply is a yearly one: 100000 cents times 12 is
  // 1200000. Inside the raw string \n stays two characters, which the JSON reader turns into a
  // line break.
  const std::string statement =
      R"({"text":"Social Security Statement\nAt age 62 $1,000.00","person":0,"claim":"62"})";
  expect_reply(run("apply_ssa_statement", statement), "1200000");
  // Reading alone keeps the monthly figure, 300000 cents, and gives null for each age the text
  // doesn't mention.
  expect_reply(run("read_ssa_statement", R"({"text":"Social Security Statement\nAge 70: $3,000"})"),
               R"({"monthlyAt62Cents":null,"monthlyAtFullRetirementCents":null,)"
               R"("fullRetirementAge":null,"monthlyAt70Cents":300000})");
  expect_error(run("apply_ssa_statement", R"({"text":"x","person":-1,"claim":"62"})"),
               R"("invalid args `person` for command `apply_ssa_statement`: invalid value: )"
               R"(integer `-1`, expected u64")");
  // One stub covering all of March is taken as monthly pay: 500000 cents times 12 gives 6000000 a
  // year.
  expect_reply(run("apply_paystub",
                   R"({"text":"Employer: Acme\nPeriod start 2026-03-01 Period end 2026-03-31\n)"
                   R"(Gross Pay 5,000.00\nNet Pay 5,000.00","person":0})"),
               R"({"id":"","label":"Acme salary","person":0,"annualCents":6000000,)"
               R"("selfEmployed":false,"startYear":null,"endYear":null,"contributionCents":0,)"
               R"("kind":null,"employerMatchCents":0,"hsaCents":0,"growthBp":null,)"
               R"("limitCents":null,"changes":[]})");
  const auto check = run("withholding_check");
  EXPECT_NE(check.json.find(R"("missing":[)"), std::string::npos) << check.json;
  const auto status = run("quarterly_estimate");
  // 31 days of January, 28 of February and 15 of March make 74, today included.
  EXPECT_NE(status.json.find(R"({"year":2026,"daysCounted":74,)"), std::string::npos)
      << status.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
