// Savings goals: the stored list with its ids, the rules of a save, linked accounts, and the
// goals page's months, needs and statuses.

#include "fin_app/plan/goals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/household/row_ids.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;

Goal goal(std::string name, std::int64_t target, std::int64_t saved = 0,
          std::string by = "2027-01-01", std::vector<GoalLink> links = {}) {
  return {"", std::move(name), target, saved, std::move(by), std::move(links)};
}

// The goal as one made at the time.
Goal made_at(std::int64_t ms, Goal goal) {
  goal.id = new_goal_id(ms);
  return goal;
}

class GoalsTest : public AppTest {
 protected:
  std::string stored() {
    return fin_db::settings::get(app.db(), "goals").value().value_or("<absent>");
  }
  std::vector<Goal> loaded() {
    auto goals = app.load_goals();
    EXPECT_TRUE(goals.has_value()) << goals.error();
    return goals.value_or(std::vector<Goal>{});
  }
  GoalView only_view() {
    auto views = app.goals();
    EXPECT_TRUE(views.has_value()) << views.error();
    EXPECT_EQ(views->size(), 1u);
    return views->empty() ? GoalView{} : views->front();
  }
};

TEST_F(GoalsTest, ReadingRepairsIdsAndWritesTheBaseBack) {
  put_setting("goals",
              R"([{"id":"a","name":"Car","targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
              R"({"id":"a","name":"Trip","targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
              R"({"id":" ","name":"Roof","targetCents":5,"savedCents":0,"byDate":"2027-01-01"}])");
  const auto goals = loaded();
  ASSERT_EQ(goals.size(), 3u);
  EXPECT_EQ(goals[0].id, "a");
  EXPECT_NE(goals[1].id, "a");
  EXPECT_NE(goals[2].id, " ");
  EXPECT_EQ(stored(), fin_json::json_to_text(goals));
  // Read again, nothing changes.
  EXPECT_EQ(loaded(), goals);

  put_setting("goals", R"({"name":"Car"})");
  EXPECT_EQ(app.load_goals().error().rfind("saved goals are unreadable: ", 0), 0u);
  EXPECT_EQ(app.set_goal(goal("Car", 5)).error().rfind("saved goals are unreadable: ", 0), 0u);
  EXPECT_EQ(stored(), R"({"name":"Car"})");
}

TEST_F(GoalsTest, SetGoalRefusesBeforeStoringAnything) {
  const auto checking = add_account("Checking");
  const struct {
    Goal goal;
    const char* error;
  } cases[] = {
      {goal("  ", 5), "Give the goal a short name."},
      {goal(std::string(61, 'x'), 5), "Give the goal a short name."},
      // The target and the saved amount are looked at before the date.
      {goal("Car", 0, 0, "soon"), "The target must be more than zero."},
      {goal("Car", 100'000'000'001), "The target must be more than zero."},
      {goal("Car", 5, -1, "soon"), "What's saved so far can't be negative."},
      {goal("Car", 5, 100'000'000'001), "What's saved so far can't be negative."},
      {goal("Car", 5, 0, "2027-02-30"), "Enter the date as YYYY-MM-DD."},
      {goal("Car", 5, 0, "2027-01-01", {{checking + 1, 5}}), "That account no longer exists."},
      {goal("Car", 5, 0, "2027-01-01", {{checking, 0}}), "A set amount must be more than zero."},
      {goal("Car", 5, 0, "2027-01-01", {{checking, 100'000'000'001}}),
       "A set amount must be more than zero."},
  };
  for (const auto& c : cases) {
    const auto set = app.set_goal(c.goal);
    ASSERT_FALSE(set.has_value()) << c.goal.name;
    EXPECT_EQ(set.error(), c.error) << c.goal.name;
  }
  EXPECT_EQ(stored(), "<absent>");

  // Name and date are stored trimmed; the ends of the ranges are accepted.
  ASSERT_TRUE(app.set_goal(goal(" " + std::string(60, 'x') + " ", 100'000'000'000, 100'000'000'000,
                                " 2027-01-01 ", {{checking, 100'000'000'000}, {checking, 1}}))
                  .has_value());
  const auto goals = loaded();
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].name, std::string(60, 'x'));
  EXPECT_EQ(goals[0].by_date, "2027-01-01");
  EXPECT_FALSE(goals[0].id.empty());
}

TEST_F(GoalsTest, NamesMatchInAnyCaseAtTheLimitToo) {
  std::vector<Goal> many;
  for (int i = 0; i < 29; ++i) many.push_back(goal("Goal " + std::to_string(i), 5));
  many.push_back(goal("trip", 5));
  put_setting("goals", fin_json::json_to_text(many));
  const std::string trip_id = loaded().back().id;

  ASSERT_TRUE(app.set_goal(goal("Trip", 700)).has_value());
  auto goals = loaded();
  ASSERT_EQ(goals.size(), 30u);
  EXPECT_EQ(goals.back().name, "Trip");
  EXPECT_EQ(goals.back().id, trip_id);
  EXPECT_EQ(goals.back().target_cents, 700);
  EXPECT_EQ(app.set_goal(goal("Boat", 5)).error(),
            "That is more goals than Vantry can track (30).");
  EXPECT_EQ(loaded(), goals);

  // Removing: any case of the letters, but the name as given (no trimming).
  EXPECT_EQ(app.remove_goal(" trip").error(), "No such goal.");
  EXPECT_EQ(app.remove_goal("TRIP\xC3\xA9").error(), "No such goal.");
  ASSERT_TRUE(app.remove_goal("TRIP").has_value());
  goals = loaded();
  EXPECT_EQ(goals.size(), 29u);
  EXPECT_EQ(find_goal_by_name(goals, "trip"), nullptr);
  ASSERT_NE(find_goal_by_name(goals, "GOAL 3"), nullptr);
  EXPECT_EQ(find_goal_by_name(goals, "GOAL 3")->name, "Goal 3");
}

// A goal saved with its id is that goal, whatever name it brings: a new name renames it in
// place, also with the list full; a name another goal holds is refused. An id no goal has still
// finds a goal by its name.
TEST_F(GoalsTest, AGoalSavedWithItsIdIsRenamedInPlace) {
  std::vector<Goal> many;
  for (int i = 0; i < 28; ++i) many.push_back(goal("Goal " + std::to_string(i), 5));
  put_setting("goals", fin_json::json_to_text(many));
  ASSERT_TRUE(app.set_goal(goal("Car", 500)).has_value());
  ASSERT_TRUE(app.set_goal(goal("Trip", 100)).has_value());
  const auto by_name = [&](std::string_view name) {
    auto goals = loaded();
    const Goal* found = find_goal_by_name(goals, name);
    return found != nullptr ? *found : Goal{};
  };
  const Goal car = by_name("Car");
  const Goal trip = by_name("Trip");

  Goal renamed = car;
  renamed.name = " Auto ";
  renamed.target_cents = 700;
  ASSERT_TRUE(app.set_goal(renamed).has_value());
  EXPECT_EQ(loaded().size(), 30u);
  EXPECT_EQ(by_name("Car"), Goal{});
  EXPECT_EQ(by_name("Auto"), (Goal{car.id, "Auto", 700, 0, "2027-01-01", {}}));
  renamed.name = "AUTO";
  ASSERT_TRUE(app.set_goal(renamed).has_value());
  EXPECT_EQ(by_name("auto").name, "AUTO");
  EXPECT_EQ(by_name("auto").id, car.id);

  const auto before = stored();
  renamed.name = "trip";
  EXPECT_EQ(app.set_goal(renamed).error(), "trip is already a goal.");
  EXPECT_EQ(stored(), before);

  Goal elsewhere = goal("TRIP", 300);
  elsewhere.id = "made-elsewhere";
  ASSERT_TRUE(app.set_goal(elsewhere).has_value());
  EXPECT_EQ(loaded().size(), 30u);
  EXPECT_EQ(by_name("trip").id, trip.id);
  EXPECT_EQ(by_name("trip").target_cents, 300);
}

TEST_F(GoalsTest, LinkedAccountsGiveTheirBalanceInTheOrderGoalsWereMade) {
  const auto savings = add_account("Savings");
  const auto card = add_account("Card", "credit");
  const auto gone = add_account("Old");
  ASSERT_TRUE(app.set_opening_balance(savings, 100'000).has_value());
  ASSERT_TRUE(app.set_opening_balance(card, -50'000).has_value());
  ASSERT_TRUE(app.set_opening_balance(gone, 70'000).has_value());
  // The order they were made in decides, not the order of the stored list (a partner's goals
  // merged in after this computer's) nor the page's order by date.
  put_setting(
      "goals",
      fin_json::json_to_text(std::vector<Goal>{
          made_at(3, goal("Third", 100'000, 5, "2027-06-01", {{savings, std::nullopt}})),
          made_at(6, goal("Own", 100'000, 12'345, "2027-09-01")),
          made_at(2, goal("A second", 100'000, 5, "2027-01-01", {{savings, std::nullopt}})),
          made_at(4, goal("Card", 100'000, 5, "2027-07-01", {{card, std::nullopt}})),
          made_at(1, goal("Z first", 200'000, 5, "2028-01-01", {{savings, 60'000}})),
          made_at(5, goal("Gone", 100'000, 5, "2027-08-01", {{gone, std::nullopt}, {savings, 1}})),
      }));
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {gone}).has_value());
  const auto views = app.goals().value();
  ASSERT_EQ(views.size(), 6u);
  EXPECT_EQ(views[0].name, "A second");
  EXPECT_EQ(views[0].saved_cents, 40'000);
  EXPECT_EQ(views[0].percent, 40);
  EXPECT_EQ(views[0].linked_accounts, std::vector<std::string>{"Savings"});
  EXPECT_EQ(views[1].name, "Third");
  EXPECT_EQ(views[1].saved_cents, 0);
  EXPECT_EQ(views[2].saved_cents, 0);  // an overdrawn card gives nothing
  EXPECT_EQ(views[3].saved_cents, 0);  // a closed account gives nothing and is not named
  EXPECT_EQ(views[3].linked_accounts, std::vector<std::string>{"Savings"});
  EXPECT_EQ(views[3].links.size(), 2u);
  EXPECT_EQ(views[4].saved_cents, 12'345);
  EXPECT_EQ(views[5].name, "Z first");
  EXPECT_EQ(views[5].saved_cents, 60'000);
  EXPECT_EQ(views[5].percent, 30);
}

// Goals stand in the order they were made, which their ids tell; ids that tell no time (a goal
// made before they did, or an id the caller gave) come first; equal times go by name.
TEST_F(GoalsTest, GoalsStandInTheOrderTheyWereMade) {
  const struct {
    std::string_view id;
    std::optional<std::int64_t> made;
  } ids[] = {
      {"00000000000a-0123456789ab", 10},
      {"ffffffffffff-ffffffffffff", 0xffffffffffff},
      {"00000000000A-0123456789ab", std::nullopt},
      {"00000000000a-0123456789aB", std::nullopt},
      {"00000000000a0123456789abc", std::nullopt},
      {"00000000000a-0123456789a", std::nullopt},
      {"0123456789ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : ids) EXPECT_EQ(goal_made_ms(c.id), c.made) << c.id;
  EXPECT_EQ(goal_made_ms(new_goal_id(1'780'000'000'000)), 1'780'000'000'000);
  EXPECT_EQ(goal_made_ms(new_goal_id(-5)), 0);
  EXPECT_NE(new_goal_id(7), new_goal_id(7));

  const auto names = [&] {
    std::vector<std::string> out;
    for (const Goal& g : loaded()) out.push_back(g.name);
    return out;
  };
  put_setting("goals", R"([{"id":"000000000005-000000000001","name":"Boat",)"
                       R"("targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
                       R"({"id":"000000000003-000000000002","name":"Roof",)"
                       R"("targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
                       R"({"id":"before","name":"Zoo",)"
                       R"("targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
                       R"({"id":"000000000003-000000000003","name":"Car",)"
                       R"("targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
                       R"({"name":"Attic","targetCents":5,"savedCents":0,"byDate":"2027-01-01"}])");
  EXPECT_EQ(names(), (std::vector<std::string>{"Attic", "Zoo", "Car", "Roof", "Boat"}));
  // The id given to Attic was written back, in that order.
  EXPECT_EQ(stored(), fin_json::json_to_text(loaded()));

  // A new goal is made after every goal of the list, also one ahead of this computer's clock;
  // an edit keeps its goal's id and so its place; an id the caller gives is kept.
  put_setting("goals", fin_json::json_to_text(std::vector<Goal>{
                           made_at(0xfffffffffff0, goal("Ahead", 5)),
                           Goal{"before", "Old", 5, 0, "2027-01-01", {}},
                       }));
  ASSERT_TRUE(app.set_goal(goal("New", 5)).has_value());
  ASSERT_TRUE(app.set_goal(goal("old", 9)).has_value());
  ASSERT_TRUE(app.set_goal(Goal{"mine", "Mine", 5, 0, "2027-01-01", {}}).has_value());
  const auto goals = loaded();
  EXPECT_EQ(names(), (std::vector<std::string>{"Mine", "old", "Ahead", "New"}));
  EXPECT_EQ(goal_made_ms(goals[3].id), 0xfffffffffff1);
  EXPECT_EQ(goals[1].id, "before");
  EXPECT_EQ(goals[1].target_cents, 9);
  EXPECT_EQ(goals[0].id, "mine");
  EXPECT_EQ(stored(), fin_json::json_to_text(goals));
}

TEST_F(GoalsTest, MonthsLeftNeedsAndStatus) {
  app.set_clock([] {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{10}};
  });
  const struct {
    const char* by;
    std::int64_t months;
    std::int64_t needed;
    const char* status;
  } cases[] = {
      {"2026-03-20", 1, 100'001, "unknown"},  {"2026-04-05", 1, 100'001, "unknown"},
      {"2026-04-20", 2, 50'001, "unknown"},   {"2026-05-05", 2, 50'001, "unknown"},
      {"2026-03-10", 0, 100'001, "past_due"}, {"2026-03-09", 0, 100'001, "past_due"},
      {"no date", 0, 100'001, "past_due"},    {"2027-03-10", 12, 8'334, "unknown"},
  };
  for (const auto& c : cases) {
    put_setting("goals", fin_json::json_to_text(std::vector<Goal>{goal("Car", 100'001, 0, c.by)}));
    const GoalView view = only_view();
    EXPECT_EQ(view.months_left, c.months) << c.by;
    EXPECT_EQ(view.monthly_needed_cents, c.needed) << c.by;
    EXPECT_EQ(view.status, c.status) << c.by;
    EXPECT_EQ(view.typical_monthly_cents, std::nullopt);
  }
  // Reached: done whether the date is to come or past.
  put_setting("goals",
              fin_json::json_to_text(std::vector<Goal>{goal("Car", 100, 150, "2026-03-10"),
                                                       goal("Boat", 100, 100, "2027-01-01")}));
  const auto reached = app.goals().value();
  ASSERT_EQ(reached.size(), 2u);
  for (const GoalView& view : reached) {
    EXPECT_EQ(view.status, "done");
    EXPECT_EQ(view.monthly_needed_cents, 0);
    EXPECT_EQ(view.percent, 100);
  }
}

TEST_F(GoalsTest, TypicalSurplusOfTheThreeMonthsBefore) {
  // Today is 2026-03-15: the window is December to February; the books start in January.
  const auto checking = add_account("Checking");
  add_line(checking, "2025-11-20", 900'000, "BEFORE THE WINDOW");
  add_line(checking, "2026-01-05", 200'000, "PAY");
  add_line(checking, "2026-02-05", 200'000, "PAY");
  add_line(checking, "2026-02-06", -99'999, "RENT");
  add_line(checking, "2026-03-01", 900'000, "THIS MONTH");
  // (200,000 + 100,001) / 2 = 150,000 a month, rounded toward zero.
  const struct {
    std::int64_t target;
    const char* status;
  } cases[] = {{300'001 + 2 * 150'000, "on_track"}, {300'001 + 2 * 150'000 + 1, "behind"}};
  for (const auto& c : cases) {
    // Due 2026-05-15: two months left; the account is not linked, so saved is what was typed.
    put_setting("goals", fin_json::json_to_text(
                             std::vector<Goal>{goal("Car", c.target, 300'001, "2026-05-15")}));
    const GoalView view = only_view();
    EXPECT_EQ(view.typical_monthly_cents, 150'000);
    EXPECT_EQ(view.status, c.status) << c.target;
  }
  // A quiet month after the first busy one counts as a net of 0.
  add_line(checking, "2025-12-10", 10, "GIFT");
  EXPECT_EQ(only_view().typical_monthly_cents, (10 + 200'000 + 100'001) / 3);
}

TEST_F(GoalsTest, StoredValuesNoSaveAllowsStayInRange) {
  const auto big = add_account("Big");
  const auto other = add_account("Other");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(
      app.db()
          .execute("UPDATE account SET opening_cents=?1 WHERE id IN (?2, ?3)", {kMax, big, other})
          .has_value());
  put_setting("goals",
              fin_json::json_to_text(std::vector<Goal>{
                  goal("Zero", 0, 0),
                  goal("Below", 0, -5),
                  goal("Huge", 1, kMax),
                  goal("Negative", 10, std::numeric_limits<std::int64_t>::min()),
                  goal("Sum", kMax, 0, "2027-01-01", {{big, std::nullopt}, {other, std::nullopt}}),
              }));
  const auto views = app.goals().value();
  ASSERT_EQ(views.size(), 5u);
  // All due the same day, so by name: Below, Huge, Negative, Sum, Zero.
  EXPECT_EQ(views[0].percent, 0);
  EXPECT_EQ(views[1].percent, 100);
  EXPECT_EQ(views[2].percent, 0);
  EXPECT_EQ(views[2].monthly_needed_cents, kMax / views[2].months_left + 1);
  EXPECT_EQ(views[3].saved_cents, kMax);
  EXPECT_EQ(views[4].name, "Zero");
  EXPECT_EQ(views[4].percent, 100);
}

// While another plan is active the goals read are that plan's: ids are repaired in what is
// given back, and the base's stored list is left as it is.
TEST_F(GoalsTest, WithAPlanActiveReadingWritesNothingIntoTheBase) {
  const std::string base =
      R"([{"id":"a","name":"Car","targetCents":5,"savedCents":0,"byDate":"2027-01-01"},)"
      R"({"id":"a","name":"Trip","targetCents":5,"savedCents":0,"byDate":"2027-01-01"}])";
  put_setting("goals", base);
  put_setting("scenarios", R"([{"id":1,"name":"Lean","changes":[],"descriptions":[]}])");
  put_setting("plans.active", "1");
  const auto goals = loaded();
  ASSERT_EQ(goals.size(), 2u);
  EXPECT_EQ(goals[0].id, "a");
  EXPECT_FALSE(goals[1].id.empty());
  EXPECT_NE(goals[1].id, "a");
  EXPECT_EQ(stored(), base);
}

TEST_F(GoalsTest, WithASavedPlanActiveOnlyThatPlanChanges) {
  ASSERT_TRUE(app.set_goal(goal("Car", 500)).has_value());
  const std::string base = stored();
  put_setting("scenarios", R"([{"id":1,"name":"Lean","changes":[],"descriptions":[]}])");
  put_setting("plans.active", "1");

  ASSERT_TRUE(app.set_goal(goal("car", 900)).has_value());
  ASSERT_TRUE(app.set_goal(goal("Trip", 100)).has_value());
  EXPECT_EQ(stored(), base);
  auto in_plan = loaded();
  ASSERT_EQ(in_plan.size(), 2u);
  EXPECT_EQ(in_plan[0].name, "car");
  EXPECT_EQ(in_plan[0].target_cents, 900);
  ASSERT_TRUE(app.remove_goal("TRIP").has_value());
  EXPECT_EQ(loaded().size(), 1u);
  EXPECT_EQ(stored(), base);

  // Back on the base plan, the base list shows again.
  put_setting("plans.active", "");
  EXPECT_EQ(loaded().at(0).target_cents, 500);
}

}  // namespace
}  // namespace fin_app
