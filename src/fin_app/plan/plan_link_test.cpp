/*
 * Exercises the step functions on literal values, then the same arithmetic through the App against
 * a test database. The fixture owns two accounts, one of them marked as business, and its tests
 * add dated statement lines, read the books back as a PlanFromBooks and write a figure into the
 * saved household. What a test expects depends on three inputs that build on each other: the lines
 * inside the twelve-month window, whether business mode is on, and which income streams are saved.
 * The refusals are checked by their exact text, so rewording a message means changing it here too.
 */
#include "fin_app/plan/plan_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_app/tax/tax_business_json.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using namespace test_support;

// Sets just the three fields these tests look at; the rest of the row keeps StreamRow's defaults.
StreamRow stream(std::string label, bool self_employed, fin_core::Cents annual) {
  StreamRow row;
  row.label = std::move(label);
  row.self_employed = self_employed;
  row.annual_cents = annual;
  return row;
}

TEST(PlanLinkSteps, StreamsTaxesAndYearlyFigures) {
  // One ordinary stream, then a negative and a zero self-employed one, so a filter on the amount
  // instead of the flag would show up below.
  const std::vector<StreamRow> streams = {stream("Salary", false, 9000000),
                                          stream("Shop", true, -500), stream("Gigs", true, 0)};
  EXPECT_EQ(plan_link::self_employed_amounts(streams), (std::vector<fin_core::Cents>{-500, 0}));
  EXPECT_EQ(plan_link::self_employed_stream_positions(streams), (std::vector<std::size_t>{1, 2}));
  // The sum is 5 + 100 + 20 = 125. Surrounding spaces and letter case do not matter, but the 7
  // under "Federal income taxes" is left out, so a name that merely resembles a tax category must
  // not count.
  EXPECT_EQ(plan_link::add_income_tax_totals({{"Supplies", 900},
                                              {" Federal Income Tax ", 100},
                                              {"Federal income taxes", 7},
                                              {"ESTIMATED TAXES", 20}},
                                             5),
            125);
  // -20001 x 12 / 5 is -48002.4; rounding down instead of toward zero would give -48003.
  EXPECT_EQ(plan_link::yearly_from_months(-20001, 5), -48002);  // toward zero
  // The total alone is already three times what 64 bits hold, and the yearly figure would be
  // twelve times the limit, so the result stops at the largest Cents.
  EXPECT_EQ(plan_link::yearly_from_months(__int128{INT64_MAX} * 3, 3),
            std::numeric_limits<fin_core::Cents>::max());
}

// Today is 2026-03-15: the window is 2025-03-01 to 2026-02-28.
class PlanFromBooksTest : public AppTest {
 protected:
  // Marks the shop account as business; the tests rely on this to tell its lines from those of the
  // home account. The accounts exist by now because the member initializers below run before
  // SetUp.
  void SetUp() override {
    ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), shop, fin_db::Side::Business));
  }
  void business_on() { ASSERT_TRUE(app.set_business_enabled(true)); }
  Household saved() { return app.load_household().value(); }
  // Replaces the whole stream list and keeps the rest of the saved household.
  void save_streams(std::vector<StreamRow> streams) {
    Household household = saved();
    household.streams = std::move(streams);
    ASSERT_TRUE(app.write_household(household));
  }
  // Gives the reply's JSON or the error text, so that a failure shows up in the comparison itself.
  std::string books_text() {
    auto books = app.plan_from_books();
    return books ? fin_json::json_to_text(*books) : books.error();
  }
  // A success turns into "no error", which matches none of the expected messages, so an unexpected
  // success fails the test.
  std::string error_of(const std::expected<fin_core::Cents, std::string>& result) {
    return result ? "no error" : result.error();
  }
  // Five months hold lines: two personal only, one business only, two both.
  void five_months() {
    // Inside the window the home lines come to -40003 and the shop lines to -40001, of which
    // -20000 is income tax. The lines just before and just after the window have odd amounts that
    // would visibly spoil the totals if either were counted.
    add_line(home, "2025-02-28", -99999, "BEFORE", "Groceries");  // before the window
    add_line(home, "2025-10-03", -10000, "GROCER", "Groceries");
    add_line(home, "2025-11-03", -20000, "GROCER", "Groceries");
    add_line(shop, "2025-12-03", -120001, "SUPPLY CO", "Supplies");
    add_line(home, "2026-01-03", -5000, "GROCER", "Groceries");
    add_line(shop, "2026-01-20", 100000, "CLIENT", "Consulting");
    add_line(home, "2026-02-03", -5003, "GROCER", "Groceries");
    add_line(shop, "2026-02-15", -20000, "IRS USATAXPYMT", "Estimated tax");
    add_line(home, "2026-03-01", -77777, "AFTER", "Groceries");  // today's month
  }

  std::int64_t shop = add_account("Shop checking");
  std::int64_t home = add_account("Home checking");
};

// With no lines at all the yearly figures are null, not 0, which keeps "nothing known" apart from
// "nothing spent".
TEST_F(PlanFromBooksTest, ThreeMonthsOfBooksAsAYear) {
  const fin_core::Cents plan_spending = saved().spending_cents;
  EXPECT_EQ(books_text(),
            R"({"from":"2025-03-01","to":"2026-02-28","monthsWithData":0,"spendingCents":null,)"
            R"("planSpendingCents":)" +
                std::to_string(plan_spending) +
                R"(,"businessProfitCents":null,"planBusinessCents":null,"business":false})");
  EXPECT_EQ(error_of(app.use_books_spending()),
            "Import a statement first, so there is spending to use.");
  // The books are empty here as well, yet the message is about the setting: the business switch is
  // tested before the data.
  EXPECT_EQ(error_of(app.use_books_business()), "Turn on \"I have a business\" in Settings first.");

  add_line(home, "2025-12-01", -30000, "GROCER", "Groceries");
  add_line(home, "2026-01-09", -30000, "GROCER", "Groceries");
  // Salary must not be set off against spending; counted in, it would turn the three-month total
  // around.
  add_line(home, "2026-01-10", 250000, "EMPLOYER", "Salary");
  add_line(shop, "2026-02-27", -40001, "SUPPLY CO", "Supplies");  // counts: business mode is off
  auto books = app.plan_from_books();
  ASSERT_TRUE(books.has_value()) << books.error();
  EXPECT_EQ(books->months_with_data, 3);
  EXPECT_EQ(books->spending_cents, 400004);  // 100001 x 12 / 3
  // The shop account has a line in the window, but without business mode no profit is reported.
  EXPECT_EQ(books->business_profit_cents, std::nullopt);

  // The saved base household changes, whatever plan is active.
  ASSERT_TRUE(app.write_household(saved()));
  put_setting("plans.active", "1");
  // Text that is not valid JSON stands where the other plans are kept, with plan 1 marked active.
  // The call can succeed only if it leaves this setting alone, and the last check shows that the
  // text was not rewritten either.
  put_setting("scenarios", "[not read here]");
  auto used = app.use_books_spending();
  ASSERT_TRUE(used.has_value()) << used.error();
  EXPECT_EQ(*used, 400004);
  EXPECT_EQ(saved().spending_cents, 400004);
  EXPECT_EQ(fin_db::settings::get(app.db(), "scenarios").value(), "[not read here]");
}

TEST_F(PlanFromBooksTest, BusinessProfitWithTaxesAddedBackAndALossWrittenAsZero) {
  business_on();
  EXPECT_EQ(error_of(app.use_books_business()),
            "Import a statement first, so there is business profit to use.");
  five_months();
  auto books = app.plan_from_books();
  ASSERT_TRUE(books.has_value()) << books.error();
  // October to February: a month counts whether its lines are personal, business or both.
  EXPECT_EQ(books->months_with_data, 5);
  EXPECT_EQ(books->spending_cents, 96007);  // 40003 x 12 / 5, business lines left out
  // (100000 - 120001 - 20000 + 20000 taxes back) x 12 / 5, toward zero.
  EXPECT_EQ(books->business_profit_cents, -48002);
  // No self-employed stream gives none, not 0; after the append at the end of this test the same
  // field reads 0.
  EXPECT_EQ(books->plan_business_cents, std::nullopt);
  EXPECT_TRUE(books->business);

  // No self-employed stream: one named "Business" is appended with the loss as 0.
  save_streams({stream("Salary", false, 9000000)});
  auto used = app.use_books_business();
  ASSERT_TRUE(used.has_value()) << used.error();
  // The books report the loss as -48002, but a negative income is not written to the plan: both
  // the returned and the stored amount are 0.
  EXPECT_EQ(*used, 0);
  const Household after = saved();
  ASSERT_EQ(after.streams.size(), 2U);
  EXPECT_EQ(after.streams[1].label, "Business");
  EXPECT_TRUE(after.streams[1].self_employed);
  EXPECT_EQ(after.streams[1].annual_cents, 0);
  EXPECT_EQ(after.streams[1].person, 0U);
  EXPECT_EQ(app.plan_from_books()->plan_business_cents, 0);
}

TEST_F(PlanFromBooksTest, ChoosingTheBusinessStream) {
  business_on();
  add_line(shop, "2026-01-20", 300000, "CLIENT", "Consulting");
  add_line(shop, "2026-02-20", -100000, "SUPPLY CO", "Supplies");  // profit 200000 x 12 / 2

  save_streams({stream("Salary", false, 9000000), stream("Consulting", true, 5)});
  // A single self-employed stream is the target whatever its label, and its old amount of 5 is
  // replaced, not added to.
  ASSERT_EQ(app.use_books_business(), 1200000);
  EXPECT_EQ(saved().streams[1].annual_cents, 1200000);

  save_streams({stream("Consulting", true, 5), stream("Design", true, 7)});
  const Household before = saved();
  // Two self-employed streams and neither labelled "Business" leave no clear target, so nothing is
  // written and the household compares equal to its earlier copy.
  EXPECT_EQ(error_of(app.use_books_business()),
            "Your plan has more than one business income. Change the one this is in the plan.");
  EXPECT_EQ(saved(), before);
  // Reading still works where writing is refused: the plan's side is the sum 5 + 7.
  EXPECT_EQ(app.plan_from_books()->plan_business_cents, 12);

  save_streams(
      {stream("Consulting", true, 5), stream("Business", false, 1), stream("Business", true, 7)});
  // Among several self-employed streams the one labelled "Business" is taken. The label alone is
  // not enough, since the salaried "Business" row before it keeps its 1.
  ASSERT_EQ(app.use_books_business(), 1200000);
  const Household after = saved();
  EXPECT_EQ(after.streams[0].annual_cents, 5);
  EXPECT_EQ(after.streams[1].annual_cents, 1);  // not self-employed
  EXPECT_EQ(after.streams[2].annual_cents, 1200000);
}

}  // namespace
}  // namespace fin_app
