// The plan check, refinement and the plan summary through the program's own entry.

#include "desktop/commands/plan_check.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test starts on a prepared database with no household saved, so the plan commands answer for
// the example until a test stores one.
class PlanCheckCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
};

// The steps build on one another: refine_plan lists the leftover item as assumed, keep_assumption
// then keeps it, and keep_all_assumptions takes the rest.
TEST_F(PlanCheckCommandsTest, CheckRefineAndKeep) {
  const auto check = run("plan_check");
  ASSERT_EQ(check.kind, Answer::Kind::reply) << check.json;
  EXPECT_TRUE(check.json.starts_with(R"({"complete":false,"gaps":[{"key":"household")"));
  EXPECT_TRUE(check.json.ends_with(
      R"("looksGood":["Income","Social Security"],"summary":"Not yet: 2 things to look at. )"
      R"(Start with your household, healthcare costs."})"));

  const auto refine = run("refine_plan");
  ASSERT_EQ(refine.kind, Answer::Kind::reply) << refine.json;
  EXPECT_TRUE(
      refine.json.starts_with(R"({"example":true,"items":[{"key":"assumption:horizon_age")"));
  // An item with a choice behind it ends with its pickKey. The leftover item below has none, so
  // its object closes right after the status.
  EXPECT_NE(refine.json.find(R"("status":"assumed","pickKey":"horizon_age"})"), std::string::npos);
  EXPECT_NE(refine.json.find(R"({"key":"leftover","area":"retirement","label":"Money left over )"
                             R"(each year","value":"Invested in a taxable account","why":"Pay )"
                             R"(that isn't spent or put in a retirement account keeps growing )"
                             R"(for you.","status":"assumed"})"),
            std::string::npos);

  const auto kept = run("keep_assumption", R"({"key":"leftover"})");
  ASSERT_EQ(kept.kind, Answer::Kind::reply) << kept.json;
  EXPECT_NE(kept.json.find(R"("status":"kept"})"), std::string::npos);
  // A key that matches no item of the current plan is refused instead of being stored for later.
  expect_error(run("keep_assumption", R"({"key":"retire:nobody"})"),
               R"("That value is no longer in the plan.")");
  // Once everything is kept, the count of values still to review drops to zero.
  const auto all = run("keep_all_assumptions");
  EXPECT_TRUE(all.json.ends_with(R"("toReview":0})")) << all.json;
}

TEST_F(PlanCheckCommandsTest, PlanSummaryRunsWithoutTheLock) {
  const auto summary = run("plan_summary");
  ASSERT_EQ(summary.kind, Answer::Kind::reply) << summary.json;
  EXPECT_TRUE(summary.json.starts_with(R"({"sentence":"Example plan: )")) << summary.json;
  EXPECT_TRUE(summary.json.ends_with(R"("example":true})")) << summary.json;

  // Written straight into the settings, past save_household. With no people in the household the
  // command must answer an error instead of a sentence; only the kind of answer is checked, so the
  // wording may change.
  shared->with([](fin_app::App& app) {
    fin_app::test_support::put_setting(app, "household",
                                       R"({"people":[],"streams":[],"filing":"single"})");
  });
  const auto empty = run("plan_summary");
  EXPECT_EQ(empty.kind, Answer::Kind::error) << empty.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
