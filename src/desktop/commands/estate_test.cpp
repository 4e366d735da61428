// The survivor, timeline, interview and estate commands through the program's entry.

#include "desktop/commands/estate.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class EstateCommandsTest : public testing::ProgramEntryTest {
 protected:
  // No household or estate wishes are saved by this set-up, so the tests see the defaults first.
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
};

TEST_F(EstateCommandsTest, ReportYearLeftOutOrNullAndWishesChecked) {
  const Answer left_out = run("estate_report", "{}");
  ASSERT_EQ(left_out.kind, Answer::Kind::reply) << left_out.json;
  // A null year must read exactly like one left out; the whole replies are compared, and the
  // report then picks 2076 itself.
  EXPECT_EQ(run("estate_report", R"({"year":null})").json, left_out.json);
  EXPECT_NE(left_out.json.find(R"("year":2076,)"), std::string::npos) << left_out.json;
  // A year in quotes is a string and is not converted to a number.
  expect_error(run("estate_report", R"({"year":"2030"})"),
               R"("invalid args `year` for command `estate_report`: invalid type: string )"
               R"(\"2030\", expected i32")");
  expect_error(run("save_estate", R"({"settings":{"charityBp":-1}})"),
               R"("The gift to charity should be between 0% and 100% of the estate.")");
  // Settings may be given in part: the keys left out come back as no heirs and 0 to charity.
  expect_reply(run("save_estate", R"({"settings":{"keepHome":true}})"), "null");
  // This report serves to read the saved wishes back, and a year long past still gives them.
  const Answer kept = run("estate_report", R"({"year":1900})");
  EXPECT_NE(kept.json.find(R"("settings":{"heirs":[],"charityBp":0,"keepHome":true})"),
            std::string::npos)
      << kept.json;
}

TEST_F(EstateCommandsTest, SurvivorTimelinePrefillAndDocuments) {
  // A null row leaves no survivor settings of the person's own, so all four figures are defaults
  // and are listed as assumed. The reply is the outlook itself, the same as survivor_outlook gives
  // next.
  const Answer removed = run("save_survivor", R"({"row":null})");
  ASSERT_EQ(removed.kind, Answer::Kind::reply) << removed.json;
  // The j delimiter is needed because the text has a closing bracket followed by a quote, after
  // the word assumed, which would end a plain raw string.
  EXPECT_TRUE(removed.json.starts_with(
      R"({"settings":{"person":0,"deathAge":85,"spendingBp":7000,"pensionBp":5000,)"
      R"("finalCents":1500000},"assumed":["deathAge","spendingBp","pensionBp","finalCents"],)"
      R"j("assumedPartner":true,"partners":["You","Your partner (assumed)"],"inPlan":false,)j"))
      << removed.json;
  EXPECT_EQ(run("survivor_outlook").json, removed.json);

  const Answer timeline = run("family_timeline");
  ASSERT_EQ(timeline.kind, Answer::Kind::reply) << timeline.json;
  // The saved example household's person carries an id of its own by now.
  EXPECT_TRUE(timeline.json.starts_with(R"([{"key":"catch_up","whoId":")")) << timeline.json;
  EXPECT_NE(timeline.json.find(
                R"j("who":"You","kind":"adult","label":"Catch-up contributions to 401(k) and IRA )j"
                R"(allowed","year":2031,"age":"50","date":"2031-06-15"},)"),
            std::string::npos)
      << timeline.json;

  // With empty books the sums are 0, but spending is null: with 0 months to go by there is no
  // figure to give.
  expect_reply(run("interview_prefill"),
               R"({"cashCents":0,"taxableCents":0,"traditionalCents":0,"rothCents":0,)"
               R"("accounts":[],"spendingCents":null,"spendingMonths":0,"debtsCents":0})");

  expect_reply(run("estate_documents"), R"({"docs":[],"wills":[]})");
  // Records may come as lists by position: the outer list holds the documents and then the wills,
  // and the document gives kind, person and status. The fields left out become empty text, and the
  // name is trimmed.
  expect_reply(run("save_estate_documents", R"({"docs":[[["Will"," Ann ","have"]],[]]})"),
               R"({"docs":[{"kind":"Will","person":"Ann","status":"have","reviewed":"",)"
               R"("kept":"","contact":"","note":""}],"wills":[]})");
  // There is no month 13, so the whole save is refused.
  expect_error(
      run("save_estate_documents", R"({"docs":{"docs":[{"kind":"Will","reviewed":"2021-13"}]}})"),
      R"("\"2021-13\" is not a date. Use a year and month, such as 2021-05.")");
  // The refused save left the earlier document as it was.
  expect_reply(run("estate_documents"),
               R"({"docs":[{"kind":"Will","person":"Ann","status":"have","reviewed":"",)"
               R"("kept":"","contact":"","note":""}],"wills":[]})");
}

}  // namespace
}  // namespace vantry_desktop_lib
