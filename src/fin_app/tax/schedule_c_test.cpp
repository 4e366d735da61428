/*
 * Checks how business categories are placed on lines of the form, first through the plain
 * functions and then through App on a test database. The fixture makes one account business and
 * leaves the other personal, so a yearly total that picked up the wrong side would show at once.
 * The later tests treat the setting "schedule_c_map" as raw text: they write it by hand or through
 * App and read back exactly what was stored.
 */
#include "fin_app/tax/schedule_c.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/tax/tax_business_json.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using namespace test_support;

TEST(ScheduleCLines, KeywordTableAndLineNumbers) {
  const struct {
    std::string_view category;
    std::string_view line;
  } categories[] = {
      {"Business meals", "24b"},
      {"Meals&Entertainment", "24b"},
      {"Software/SaaS", "18"},
      {"Office rent", "18"},  // office comes before rent
      {"Rent", "20b"},
      {"Gasoline", "27a"},  // gas only as a whole word
      {"GAS", "9"},
      {"Bank fees", "23"},
      {"Restaurant Café", "24b"},
      {"Dépenses diverses", "27a"},
      {"", "27a"},
  };
  for (const auto& c : categories) {
    EXPECT_EQ(schedule_c::line_for_category(c.category), c.line) << c.category;
  }
  EXPECT_EQ(schedule_c::category_words("meals & entertainment"),
            (std::vector<std::string>{"meals", "entertainment"}));
  // Both words hold characters outside ASCII, the accented e and a full-width 2, so a splitter
  // that knew ASCII alone would cut them apart.
  EXPECT_EQ(schedule_c::category_words("café1 ２x"), (std::vector<std::string>{"café1", "２x"}));

  const auto names = schedule_c::schedule_c_lines();
  ASSERT_EQ(names.size(), 17U);
  EXPECT_EQ(names.front(), (ScheduleCLineName{"8", "Advertising"}));
  EXPECT_EQ(names.back(), (ScheduleCLineName{"27a", "Other expenses"}));
  // Half of what is spent on this line is deducted, which is why the yearly summary below turns
  // 12345 cents into 6172.
  EXPECT_EQ(schedule_c::line_by_number("24b")->percent, 50);
  EXPECT_FALSE(schedule_c::line_by_number("16B").has_value());
  EXPECT_FALSE(schedule_c::line_by_number("99").has_value());

  const std::map<std::string, std::string> map = {{"Gasoline", "9"}, {"Misc", "99"}};
  EXPECT_EQ(schedule_c::line_in_use(map, "Gasoline"), "9");
  EXPECT_EQ(schedule_c::line_in_use(map, "gasoline"), "27a");  // the name exactly
  EXPECT_EQ(schedule_c::line_in_use(map, "Misc"), "27a");      // a line that never was

  // Just the exact zeros go. A negative total, as when refunds exceed the spending, has to stay,
  // and the order is kept.
  EXPECT_EQ(schedule_c::nonzero_category_totals({{"A", 0}, {"B", 5}, {"C", -1}, {"D", 0}}),
            (std::vector<CategoryAmount>{{"B", 5}, {"C", -1}}));
}

class ScheduleCTest : public AppTest {
 protected:
  // The account members below are initialized before SetUp runs, so shop already holds its id
  // here.
  void SetUp() override {
    ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), shop, fin_db::Side::Business));
  }
  // The call to value() unwraps the read itself; the optional that remains is empty as long as the
  // setting has not been written.
  std::optional<std::string> stored_map() {
    return fin_db::settings::get(app.db(), "schedule_c_map").value();
  }

  std::int64_t shop = add_account("Shop checking");
  std::int64_t home = add_account("Home checking");
};

TEST_F(ScheduleCTest, SumsTheBusinessSideOfTheYearOnItsLines) {
  add_line(shop, "2026-01-10", 400000, "CLIENT A", "Consulting");
  add_line(shop, "2026-02-10", 150000, "CLIENT B", "Sales");
  add_line(shop, "2025-12-31", 999999, "CLIENT C", "Consulting");  // the year before
  add_line(home, "2026-02-11", 50000, "EMPLOYER", "Salary");       // the personal side
  add_line(shop, "2026-01-12", -12345, "DINER", "Business meals");
  add_line(shop, "2026-01-13", -100000, "LANDLORD", "Office rent");
  add_line(shop, "2026-01-14", -5000, "FUEL STOP", "Gasoline");
  add_line(shop, "2026-01-15", -2500, "HARDWARE", "Misc");
  // Neither tax payment, federal or state, appears among the expected lines: income tax paid from
  // the business account is no business expense.
  add_line(shop, "2026-04-15", -300000, "IRS USATAXPYMT", "Estimated tax");
  add_line(shop, "2026-04-15", -70000, "MN DOR", "State taxes");
  add_line(shop, "2026-02-01", -2000, "SUPPLY CO", "Supplies");
  const auto refund = add_line(shop, "2026-02-02", 5000, "SUPPLY CO", "Supplies");
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund}, true));
  add_line(home, "2026-01-16", -4000, "DINER", "Business meals");
  // A hand-edited map: a line that never was is passed over; a valid one wins.
  put_setting("schedule_c_map", R"({"Misc":"99","Supplies":"21"})");

  auto summary = app.schedule_c(2026);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // The expenses add the deductible amounts, not the spending: 100000 - 3000 + 6172 + 7500 =
  // 110672, and 550000 - 110672 = 439328. Half of 12345 is 6172.5, and the half cent is dropped.
  EXPECT_EQ(
      fin_json::json_to_text(*summary),
      R"({"year":2026,"grossReceiptsCents":550000,)"
      R"("income":[{"category":"Consulting","cents":400000},{"category":"Sales","cents":150000}],)"
      R"("lines":[)"
      R"({"line":"18","label":"Office expense","cents":100000,"deductibleCents":100000,)"
      R"("categories":[{"category":"Office rent","cents":100000}]},)"
      R"({"line":"21","label":"Repairs and maintenance","cents":-3000,"deductibleCents":-3000,)"
      R"("categories":[{"category":"Supplies","cents":-3000}]},)"
      R"({"line":"24b","label":"Deductible meals","cents":12345,"deductibleCents":6172,)"
      R"("categories":[{"category":"Business meals","cents":12345}]},)"
      R"({"line":"27a","label":"Other expenses","cents":7500,"deductibleCents":7500,)"
      R"("categories":[{"category":"Gasoline","cents":5000},{"category":"Misc","cents":2500}]}],)"
      R"("expensesCents":110672,"netProfitCents":439328})");

  // A year without transactions is a valid answer with zeros and empty lists, not an error.
  auto empty = app.schedule_c(2020);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(fin_json::json_to_text(*empty),
            R"({"year":2020,"grossReceiptsCents":0,"income":[],"lines":[],"expensesCents":0,)"
            R"("netProfitCents":0})");
  // The number fits the integer type but is no year of the calendar, so it is refused.
  auto bad = app.schedule_c(40000);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Choose a year.");
}

TEST_F(ScheduleCTest, SettingALineKeepsTheMapInNameOrder) {
  // Blanks around the category and the line are trimmed before they are checked and stored.
  ASSERT_TRUE(app.set_schedule_c_line(" Software ", " 18 "));
  ASSERT_TRUE(app.set_schedule_c_line("Advertising", "8"));
  EXPECT_EQ(stored_map(), R"({"Advertising":"8","Software":"18"})");

  const struct {
    std::string_view category;
    std::optional<std::string_view> line;
    std::string want;
  } refused[] = {
      {"  ", "18", "Choose a category."},
      {"Software", "16B", "There is no Schedule C line 16B."},
      {"Software", " 99 ", "There is no Schedule C line 99."},
  };
  // The messages quote the line trimmed but with its letter case kept, and the check after the
  // loop shows that a refused call leaves the map as it was.
  for (const auto& r : refused) {
    auto set = app.set_schedule_c_line(r.category, r.line);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), r.want);
  }
  EXPECT_EQ(stored_map(), R"({"Advertising":"8","Software":"18"})");

  // A blank line and an absent one both remove the entry, and removing a name that was not mapped
  // succeeds. The emptied map is stored as "{}"; the setting itself is not deleted.
  ASSERT_TRUE(app.set_schedule_c_line("Software", "  "));
  ASSERT_TRUE(app.set_schedule_c_line("Advertising", std::nullopt));
  ASSERT_TRUE(app.set_schedule_c_line("Never mapped", std::nullopt));
  EXPECT_EQ(stored_map(), "{}");
  EXPECT_TRUE(app.schedule_c_map().empty());

  // Text that cannot be parsed reads as an empty map. Once a new line has been saved, the old text
  // is found under a second key, so a damaged hand edit is not lost.
  put_setting("schedule_c_map", "{oops");
  EXPECT_TRUE(app.schedule_c_map().empty());
  ASSERT_TRUE(app.set_schedule_c_line("Hosting", "18"));
  EXPECT_EQ(stored_map(), R"({"Hosting":"18"})");
  EXPECT_EQ(fin_db::settings::get(app.db(), "schedule_c_map.unreadable").value(), "{oops");
}

}  // namespace
}  // namespace fin_app
