/*
 * Checks the refinement list through a test App and its stored settings, and the two pure helpers
 * directly. Most tests save a household, change one thing and build the plan again, because a
 * status can only be seen by recomputing it. The tests on keeping also read the "refine.kept"
 * setting itself, to show when it is written and when it is left alone.
 */
#include "fin_app/plan/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_db/settings.h"
#include "fin_plan/care_cost.h"
#include "fin_plan/params.h"

namespace fin_app {
namespace {

using namespace test_support;

class RefineTest : public AppTest {
 protected:
  // A failed plan is reported and replaced by an empty one, so the test goes on without reading a
  // missing value.
  RefinePlan refine() {
    auto plan = app.refine_plan();
    EXPECT_TRUE(plan) << plan.error();
    return plan.value_or(RefinePlan{});
  }
  // The pointer leads into `plan`, so the plan must be a named object that outlives it.
  static const AssumptionItem* find(const RefinePlan& plan, std::string_view key) {
    const auto it = std::ranges::find(plan.items, key, &AssumptionItem::key);
    return it == plan.items.end() ? nullptr : &*it;
  }
  // Returns a copy, which makes it fine to pass a temporary such as refine(). "absent" tells a
  // missing row from one with an empty status.
  static std::string status(const RefinePlan& plan, std::string_view key) {
    const AssumptionItem* item = find(plan, key);
    return item ? item->status : "absent";
  }
  // A failed ASSERT leaves only this helper; the calling test carries on.
  void save(const Household& h) { ASSERT_TRUE(app.write_household(h)); }
};

TEST_F(RefineTest, FreshInstallCountsEveryAssumedItem) {
  const RefinePlan plan = refine();
  EXPECT_TRUE(plan.example);
  ASSERT_FALSE(plan.items.empty());
  // Counted by hand, so to_review is checked against the rows and not against itself.
  std::uint64_t assumed = 0;
  for (const auto& item : plan.items) assumed += item.status == "assumed" ? 1 : 0;
  EXPECT_EQ(plan.to_review, assumed);
  EXPECT_EQ(status(plan, "leftover"), "assumed");
  EXPECT_EQ(find(plan, "leftover")->pick_key, std::nullopt);
  const AssumptionItem* ret = find(plan, "assumption:real_return");
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->pick_key, "real_return");
  EXPECT_EQ(ret->label, "Investment return after inflation");
  // The sort: every assumed item before any other.
  const auto first_other = std::ranges::find_if(
      plan.items, [](const AssumptionItem& i) { return i.status != "assumed"; });
  // If every row is assumed, the range is empty and the check holds.
  EXPECT_TRUE(std::all_of(first_other, plan.items.end(),
                          [](const AssumptionItem& i) { return i.status != "assumed"; }));
}

TEST_F(RefineTest, KeepPickAndUnpick) {
  save(Household::example());
  const std::string key = "assumption:real_return";
  auto kept = app.keep_assumption(key);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(status(*kept, key), "kept");
  EXPECT_EQ(kept->to_review + 1, refine().to_review + 1);

  const auto options = app.assumptions().value();
  const auto& real = *std::ranges::find(options, "real_return", &fin_plan::params::Assumption::key);
  const auto other =
      std::ranges::find_if(real.options, [&](const auto& o) { return o.label != real.active; });
  // Picking makes the row "yours" but leaves the kept text in the setting, which is why the row
  // can return to "kept" below.
  ASSERT_TRUE(app.set_pick("real_return", other->label));
  EXPECT_EQ(status(refine(), key), "yours");
  ASSERT_TRUE(app.set_pick("real_return", ""));
  EXPECT_EQ(status(refine(), key), "kept");  // the kept text matches again

  // A kept text that no longer matches the value is assumed again.
  Household h = app.load_household().value();
  h.spending_rule = "guardrails";
  save(h);
  ASSERT_EQ(status(app.keep_assumption("needs").value(), "needs"), "kept");
  // The rule change replaces "No floor" with an amount, so the kept text stops matching; going
  // back to guardrails restores the match with no new keep.
  h.spending_rule = "percent";
  save(h);
  EXPECT_EQ(status(refine(), "needs"), "assumed");
  h.spending_rule = "guardrails";
  save(h);
  EXPECT_EQ(status(refine(), "needs"), "kept");
}

TEST_F(RefineTest, UnknownKeyWritesNothingAndKeepAllWritesOnce) {
  auto missing = app.keep_assumption("ss:nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That value is no longer in the plan.");
  // The refusal must come before any write, so the setting does not exist yet.
  EXPECT_EQ(fin_db::settings::get(app.db(), "refine.kept").value(), std::nullopt);

  put_setting("refine.kept", "{not json");  // unreadable counts as empty
  auto all = app.keep_all_assumptions();
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->to_review, 0u);
  const std::string stored = fin_db::settings::get(app.db(), "refine.kept").value().value();
  // The map is written in key order, so "assumption:horizon_age" comes first whatever order the
  // rows were shown in.
  EXPECT_TRUE(stored.starts_with(R"({"assumption:horizon_age":)")) << stored;
  auto again = app.keep_all_assumptions();  // nothing assumed: the same map
  ASSERT_TRUE(again);
  EXPECT_EQ(fin_db::settings::get(app.db(), "refine.kept").value().value(), stored);
}

TEST_F(RefineTest, NeedsLongTermCareAndBlankNames) {
  Household h = Household::example();
  struct Needs {
    std::string rule;
    std::optional<std::int64_t> needs;
    std::string value;
  };
  // A quarter of 6,000,000 cents is 1,500,000, the "$15,000" expected below. The needs of
  // 4,000,049 cents round down to "$40,000", and the fixed rule has no floor row at all.
  h.spending_cents = 6'000'000;
  for (const Needs& n :
       {Needs{"fixed", std::nullopt, "absent"}, Needs{"guardrails", std::nullopt, "No floor"},
        Needs{"percent", std::nullopt, "$15,000 a year (a quarter of spending)"},
        Needs{"percent", 4'000'049, "$40,000 a year (your needs)"}}) {
    h.spending_rule = n.rule;
    h.needs_cents = n.needs;
    save(h);
    const RefinePlan plan = refine();
    const AssumptionItem* needs = find(plan, "needs");
    EXPECT_EQ(needs ? needs->value : "absent", n.value) << n.rule;
  }

  h.spending_rule = "fixed";
  h.health = true;
  h.state = "TX";
  h.people.front().name = "  ";
  save(h);
  // The median is looked up and not written out, so the expectations follow the cost table.
  const std::int64_t texas =
      fin_plan::care_cost("TX", fin_plan::CareKind::nursing_home_semi_private).annual_cents;
  RefinePlan plan = refine();
  const std::string id = app.load_household().value().people.front().id;
  EXPECT_EQ(find(plan, "ss:" + id)->label, "You's Social Security");
  EXPECT_EQ(find(plan, "retire:" + id)->label, "You retires at");
  // No health details are set yet, so the $110,000 default is compared with the median.
  EXPECT_EQ(find(plan, "ltc_cost")->value,
            "$110,000 a year (the TX median is " + refine::unsigned_dollars(texas) + ")");

  h.health_detail = HealthRow{};
  // Exactly 100,000 cents above the median is the last amount that still gets the short wording.
  h.health_detail->ltc_annual_cents = texas + 100'000;  // within $1,000
  save(h);
  plan = refine();
  EXPECT_EQ(find(plan, "ltc_cost")->value,
            refine::unsigned_dollars(texas + 100'000) +
                " a year (the TX median, semi-private nursing home)");
  // One cent more crosses the limit. Of the two wordings only the longer one, with both figures,
  // contains " is ".
  h.health_detail->ltc_annual_cents = texas + 100'001;
  save(h);
  plan = refine();
  EXPECT_TRUE(find(plan, "ltc_cost")->value.find(" is ") != std::string::npos);
}

TEST(RefineSteps, DollarsAndOrder) {
  // The sign is dropped, and 123,456,750 + 50 = 123,456,800, which divides to 1,234,568.
  EXPECT_EQ(refine::unsigned_dollars(-123'456'750), "$1,234,568");
  EXPECT_EQ(refine::unsigned_dollars(49), "$0");
  EXPECT_EQ(refine::unsigned_dollars(INT64_MIN), "$92,233,720,368,547,758");
  std::vector<AssumptionItem> items(4);
  const char* statuses[] = {"yours", "kept", "assumed", "kept"};
  for (int i = 0; i < 4; ++i) {
    items[i].key = std::to_string(i);
    items[i].status = statuses[i];
  }
  refine::order_assumption_items(items);
  std::string order;
  for (const auto& i : items) order += i.key;
  // Item 2 is assumed, 1 and 3 are kept and stay in their order, and 0 is the user's own.
  EXPECT_EQ(order, "2130");
}

}  // namespace
}  // namespace fin_app
