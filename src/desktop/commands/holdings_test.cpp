// The holdings, option-grant, plan-file and calculator commands through the program's own
// entry, as the page calls them.

#include "desktop/commands/holdings.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_plan/explorers_json.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Puts a fresh App over a prepared database under the program entry before each test, so nothing
// saved in one test is seen by the next.
class HoldingsCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
};

TEST_F(HoldingsCommandsTest, HoldingsAndCheckup) {
  expect_reply(run("holdings"), "[]");
  // Sends one holding as an object and one as an array. The array is read by position: name,
  // value, class, then expense.
  expect_reply(run("save_holdings", R"({"holdings":[{"name":"Index","valueCents":600000,)"
                                    R"("class":"stock","shares":10},["Bonds",400000,"bond",5]]})"),
               "null");
  // Both forms come back as objects with defaults filled in: expenseBp 0 and singleStock false.
  // Shares are written as a floating number, and the key is left out when none were given, as for
  // Bonds.
  expect_reply(run("holdings"),
               R"([{"name":"Index","valueCents":600000,"class":"stock","expenseBp":0,)"
               R"("singleStock":false,"shares":10.0},{"name":"Bonds","valueCents":400000,)"
               R"("class":"bond","expenseBp":5,"singleStock":false}])");
  // A missing field is found while the argument is read, so the error carries the frame's prefix.
  // The blank name below is refused by the method itself, so its text is the whole error.
  expect_error(run("save_holdings", R"({"holdings":[{"name":"A","valueCents":1}]})"),
               R"("invalid args `holdings` for command `save_holdings`: missing field `class`")");
  expect_error(run("save_holdings", R"({"holdings":[{"name":" ","valueCents":1,"class":"cash"}]})"),
               R"("Give every holding a name.")");
  // The only row is a total, which does not count as a holding. The \n stays an escape in the raw
  // string and becomes a line break when the JSON is read.
  expect_error(run("parse_holdings", R"({"text":"Name,Value\nTotal,1.00"})"),
               R"("No holdings with a value were found in that file.")");

  // A variant may be written as an object with its name as key and null as value. The total is
  // 600000 + 400000 = 1000000, so the refused saves above left the stored holdings as they were.
  const auto checkup = run("investment_checkup", R"({"risk":{"moderate":null}})");
  EXPECT_EQ(checkup.kind, Answer::Kind::reply) << checkup.json;
  EXPECT_TRUE(checkup.json.starts_with(R"({"totalCents":1000000,"mix":[{"class":"stock",)"))
      << checkup.json;
  // Variant names are case-sensitive, so the capital letter makes this one unknown.
  expect_error(run("investment_checkup", R"({"risk":"Moderate"})"),
               R"("invalid args `risk` for command `investment_checkup`: unknown variant )"
               R"(`Moderate`, expected one of `conservative`, `moderate`, `aggressive`")");
}

TEST_F(HoldingsCommandsTest, OptionGrants) {
  // Leaves out the vesting terms, which default to a 12-month cliff and 48 months in all. That
  // makes 4800 / 48 = 100 shares a month, so the 1400 vested below are 14 months' worth.
  const std::string grant =
      R"({"name":"Acme","kind":"nso","shares":4800,"strikeCents":1000,"grantDate":"2025-01-15",)"
      R"("priceCents":900})";
  // A left-out index and a null one both add.
  EXPECT_TRUE(
      run("save_option_grant", "{\"grant\":" + grant + "}")
          .json.starts_with(R"({"grants":[{"index":0,"name":"Acme","kind":"nso","vested":1400,)"));
  const auto second = run("save_option_grant", "{\"index\":null,\"grant\":" + grant + "}");
  EXPECT_NE(second.json.find(R"("index":1,)"), std::string::npos) << second.json;
  EXPECT_TRUE(second.json.ends_with(R"(],"amt":null})")) << second.json;
  // Two grants hold indexes 0 and 1, so 2 is the first that does not exist. It is refused and does
  // not add a grant.
  expect_error(run("save_option_grant", "{\"index\":2,\"grant\":" + grant + "}"),
               R"("That grant is gone.")");
  expect_error(run("save_option_grant", R"({"grant":[1]})"),
               R"("invalid args `grant` for command `save_option_grant`: invalid type: )"
               R"(sequence, expected struct StoredGrant")");
  // The index is unsigned, so -1 fails while the argument is read and no grant is touched.
  expect_error(run("delete_option_grant", R"({"index":-1})"),
               R"("invalid args `index` for command `delete_option_grant`: invalid value: )"
               R"(integer `-1`, expected u64")");
  EXPECT_TRUE(run("delete_option_grant", R"({"index":1})").json.ends_with(R"(}],"amt":null})"));
  // One grant is left, written with the defaults that the input left out.
  expect_reply(run("option_grants"),
               R"([{"name":"Acme","kind":"nso","shares":4800,"strikeCents":1000,)"
               R"("grantDate":"2025-01-15","cliffMonths":12,"vestMonths":48,"exercised":0,)"
               R"("priceCents":900}])");
  // Under water: nothing to add to the plan.
  expect_reply(run("add_options_to_plan"), "0");
}

TEST_F(HoldingsCommandsTest, PlanFileRoundTrip) {
  const auto exported = run("export_plan_file");
  ASSERT_EQ(exported.kind, Answer::Kind::reply) << exported.json;
  EXPECT_TRUE(exported.json.starts_with(R"("{\n  \"format\": \"vantry-plan\",)")) << exported.json;
  // The exported answer is already a quoted JSON string, so it goes in as the value of text
  // without more quoting.
  const std::string payload = "{\"text\":" + exported.json + "}";
  // The counts describe the imported file: the prepared database has one person, and no holdings
  // were saved in this test.
  expect_reply(run("import_plan_file", payload), R"({"people":1,"holdings":0})");
  expect_error(run("import_plan_file", R"({"text":"{}"})"), R"("That isn't a Vantry plan file.")");
}

// Mostly checks refusals at the edge of a range. Rates of 0.6 and 0.4 add up to exactly 100% and
// are refused, age 39 is one below the lowest accepted, and 2147483648 is one past the largest
// i32. Zero shares and an empty list of years are valid and give zero amounts and an empty list.
TEST_F(HoldingsCommandsTest, Calculators) {
  struct Case {
    std::string name;
    std::string payload;
    std::string answer;
    // Defaults to false, so rows that expect a reply can leave it out.
    bool error = false;
  };
  const Case cases[] = {
      {"care_cost", R"({"state":"TX","kind":"Caregiver"})", R"("Unknown kind of care.")", true},
      {"rsu_vest", R"({"shares":100,"priceCents":5000,"federalRate":0.6,"otherRate":0.4})",
       R"("Tax rates must add up to between 0% and 100%.")", true},
      {"rsu_vest", R"({"shares":0,"priceCents":5000,"federalRate":0.22,"otherRate":0.1})",
       R"({"valueCents":0,"withheldCents":0,"sharesSold":0,"sharesKept":0,"cashBackCents":0})"},
      {"tax_by_rate", R"({"filing":"single","years":[]})", "[]"},
      {"sepp", R"({"balanceCents":50000000,"age":39,"rateBp":450})",
       R"("This calculator covers ages 40 to 70.")", true},
      {"aca_estimate", R"({"ages":[],"householdSize":1,"incomeCents":4000000})",
       R"("Add at least one person who needs cover.")", true},
      {"aca_estimate", R"({"ages":[40],"householdSize":1,"incomeCents":-1})",
       R"("Income and premium must be positive.")", true},
      {"daf_bunching",
       R"({"filing":"single","incomeCents":1,"otherItemizedCents":0,"givingCents":1,)"
       R"("years":2147483648})",
       R"("invalid args `years` for command `daf_bunching`: invalid value: integer )"
       R"(`2147483648`, expected i32")",
       true},
  };
  for (const Case& c : cases) {
    const Answer answer = run(c.name, c.payload);
    EXPECT_EQ(answer.kind, c.error ? Answer::Kind::error : Answer::Kind::reply) << c.name;
    EXPECT_EQ(answer.json, c.answer) << c.name << " " << c.payload;
  }

  // A state the table lacks gives the national figure; the object and array forms read alike.
  const Answer national = run("care_cost", R"({"state":"ZZ","kind":"caregiver"})");
  EXPECT_NE(national.json.find(R"("national":true)"), std::string::npos) << national.json;
  // The reply to the object form is the expected text for the array form, so no tax figure is
  // fixed here. Checking its kind first keeps an error from serving as that text.
  const Answer by_key =
      run("estimate_tax", R"({"req":{"wagesCents":8000000,"filing":"single","state":"TX"}})");
  EXPECT_EQ(by_key.kind, Answer::Kind::reply) << by_key.json;
  expect_reply(run("estimate_tax", R"({"req":[8000000,"single","TX"]})"), by_key.json);
  // The rate goes to the computation as a fraction; 0 is its own refusal.
  expect_reply(run("sepp", R"({"balanceCents":50000000,"age":50,"rateBp":450})"),
               fin_json::json_to_text(fin_plan::sepp(50'000'000, 50, 0.045).value()));
  // The expected text comes from calling sepp directly. In the call above, 450 basis points become
  // 450 / 10000 = 0.045.
  EXPECT_EQ(run("sepp", R"({"balanceCents":50000000,"age":50,"rateBp":0})").json,
            "\"" + fin_plan::sepp(50'000'000, 50, 0.0).error() + "\"");
  // A negative age is a newborn's, not the oldest.
  expect_reply(run("aca_estimate", R"({"ages":[-5],"householdSize":1,"incomeCents":4000000})"),
               run("aca_estimate", R"({"ages":[0],"householdSize":1,"incomeCents":4000000})").json);
}

}  // namespace
}  // namespace vantry_desktop_lib
