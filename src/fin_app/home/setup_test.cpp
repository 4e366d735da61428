// The getting-started checklist, the accepted terms, the dashboard layout and its check, and the
// stored plan-versus-actual settings.

#include "fin_app/home/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/books/categorize.h"
#include "fin_app/home/dashboard.h"
#include "fin_app/plan/goals.h"
#include "fin_app/plan/plan_vs_actual.h"
#include "fin_app/home/terms.h"
#include "fin_db/settings.h"
#include "fin_json/test_roads.h"

namespace fin_app {
namespace {

using test_support::AppTest;

class SetupTest : public AppTest {
 protected:
  // A setting that is not stored comes back as "(none)", which keeps it apart from one stored as
  // an empty text.
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
  // Gives the keys of the done steps in checklist order, each followed by a blank, so two done
  // steps read "import categories ". Counting the blanks then gives the number of done steps,
  // which works because no key contains a blank.
  std::string done_steps() {
    const SetupProgress progress = app.setup_progress().value();
    std::string keys;
    for (const auto& step : progress.steps) {
      if (step.done) keys += step.key + " ";
    }
    EXPECT_EQ(progress.done, static_cast<std::uint64_t>(std::ranges::count(keys, ' ')));
    EXPECT_EQ(progress.complete, progress.done == 5);
    return keys;
  }
};

// Takes one set of books from empty to a finished checklist. The first comparison fixes the whole
// JSON text, so a changed title, page or member order shows up here.
TEST_F(SetupTest, StepsFollowWhatTheBooksHold) {
  EXPECT_EQ(fin_json::json_to_text(app.setup_progress().value()),
            R"({"steps":[)"
            R"({"key":"import","title":"Import a bank or card statement","done":false,)"
            R"("page":"Documents"},)"
            R"({"key":"categories","title":"Give every transaction a category","done":false,)"
            R"("page":"Transactions"},)"
            R"({"key":"household","title":"Tell Vantry about your household for the )"
            R"(retirement plan","done":false,"page":"Retirement"},)"
            R"({"key":"budget","title":"Set a monthly budget for a category","done":false,)"
            R"("page":"Overview"},)"
            R"({"key":"goal","title":"Add a savings goal","done":false,"page":"Overview"}],)"
            R"("done":0,"complete":false})");

  // An account without lines already completes two steps, since nothing in it lacks a category.
  // The CAFE line added next has none, so the categories step goes back to not done: a step can be
  // lost again.
  const auto account = add_account("Checking");
  EXPECT_EQ(done_steps(), "import categories ");
  const auto line = add_line(account, "2026-03-02", -500, "CAFE");
  EXPECT_EQ(done_steps(), "import ");

  // A business budget is not the step; the overall personal budget is.
  ASSERT_TRUE(app.set_business_enabled(true));
  ASSERT_TRUE(app.set_budget("Supplies", 100, "business"));
  EXPECT_EQ(done_steps(), "import ");
  ASSERT_TRUE(app.set_budget("*", 100, std::nullopt));
  // The household and the goals are put into the settings as raw text, past the app's own save
  // methods. The goal is left without an id on purpose, for the check further down.
  put_setting("household", test_support::household_text_with({{"p1", "Ana"}}));
  put_setting("goals", R"([{"name":"Trip","targetCents":1000,"savedCents":0,"byDate":""}])");
  // Giving the single line a category empties the uncategorized list again, which brings back the
  // step lost above.
  ASSERT_TRUE(app.set_category(line, "Coffee", false));
  EXPECT_EQ(done_steps(), "import categories household budget goal ");

  // The goal without an id got one, and the list was written back with it.
  const auto goals = app.load_goals().value();
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].id.size(), 12u);
  EXPECT_NE(stored("goals").find(goals[0].id), std::string::npos);
  // A lone brace is not valid JSON. The checklist then reports the error instead of showing the
  // goal step as merely not done.
  put_setting("goals", "{");
  EXPECT_TRUE(app.setup_progress().error().starts_with("saved goals are unreadable: "));
}

// Covers the round trip, the length limit and an unreadable record. The accepted day is the test
// clock's 2026-03-15, and the blanks around the version are gone from both the returned and the
// stored record.
TEST_F(SetupTest, TermsAcceptance) {
  EXPECT_FALSE(app.terms_acceptance().value().has_value());
  EXPECT_EQ(app.accept_terms(" 2026-01 ").value(), (TermsAcceptance{"2026-01", "2026-03-15"}));
  EXPECT_EQ(stored("terms_accepted"), R"({"version":"2026-01","acceptedOn":"2026-03-15"})");
  // 64 bytes is the longest version taken. Below, 65 bytes are refused, and so are blanks alone,
  // because they trim to nothing.
  const std::string longest(64, 'v');
  EXPECT_EQ(app.accept_terms(longest).value().version, longest);
  EXPECT_EQ(app.terms_acceptance().value(), (TermsAcceptance{longest, "2026-03-15"}));
  for (const std::string& refused : {std::string(65, 'v'), std::string(" \t "), std::string()}) {
    EXPECT_EQ(app.accept_terms(refused).error(), "That terms version isn't valid.");
  }
  // The three refusals above must not have touched the acceptance stored before them.
  EXPECT_EQ(app.terms_acceptance().value()->version, longest);

  // An acceptance that no longer reads is none, and is kept aside when the terms are accepted.
  put_setting("terms_accepted", R"({"version":"1"})");
  // The stored text lacks the required acceptedOn, so it does not read as an acceptance. The next
  // accept_terms succeeds all the same and moves the old text to a key ending in ".unreadable".
  EXPECT_FALSE(app.terms_acceptance().value().has_value());
  ASSERT_TRUE(app.accept_terms("2"));
  EXPECT_EQ(stored("terms_accepted.unreadable"), R"({"version":"1"})");
}

// A visible widget with an empty settings object, which is also what the reader gives when a
// stored widget has nothing but its key.
WidgetPlace widget(std::string key, std::uint8_t column = 0) {
  return WidgetPlace{std::move(key), column, false, fin_json::Value::object()};
}

// Checks the default layout, the round trip, the limits on both sides, and what happens to a
// stored layout that cannot be read.
TEST_F(SetupTest, DashboardLayoutIsStoredAsSent) {
  EXPECT_EQ(app.dashboard_layout().value(), DashboardLayout{});
  WidgetPlace budget = widget("budget", 1);
  budget.hidden = true;
  // The keys are set as z, then a, but the stored text has a first: objects are written in key
  // order, not in the order of setting.
  budget.settings.set("z", 1);
  budget.settings.set("a", fin_json::Value::object()).set("b", true);
  const DashboardLayout layout{2, {budget, widget("pace")}};
  EXPECT_EQ(app.save_dashboard_layout(layout).value(), layout);
  EXPECT_EQ(stored("dashboard.layout"),
            R"({"version":2,"widgets":[{"key":"budget","column":1,"hidden":true,)"
            R"("settings":{"a":{"b":true},"z":1}},)"
            R"({"key":"pace","column":0,"hidden":false,"settings":{}}]})");
  EXPECT_EQ(app.dashboard_layout().value(), layout);

  // The check's limits; a refused layout stores nothing.
  std::vector<WidgetPlace> forty;
  // The names w0 to w39 all differ, so the forty-first widget can be refused for the count alone
  // and not as a repeat.
  for (int i = 0; i < 40; ++i) forty.push_back(widget("w" + std::to_string(i)));
  std::vector<WidgetPlace> forty_one = forty;
  forty_one.push_back(widget("w40"));
  WidgetPlace at_limit = widget("notes");
  // The wrapping {"a":""} takes 8 bytes, so 2,040 letters give exactly 2,048 and the 2,041 below
  // give 2,049, one too many.
  at_limit.settings.set("a", std::string(2'040, 'x'));  // {"a":"..."}: 2,048 bytes
  WidgetPlace over_limit = widget("notes");
  over_limit.settings.set("a", std::string(2'041, 'x'));
  const struct {
    std::vector<WidgetPlace> widgets;
    std::string error;  // empty: stored
  } saves[] = {
      {forty_one, "Keep it to 40 widgets or fewer."},
      {{over_limit}, "The settings for notes are too large."},
      {{widget("budget"), widget("budget"), widget("pace", 2)},
       "The widget budget is listed twice."},
      {{widget("pace", 2)}, "The dashboard has two columns."},
      {{widget("net worth")}, "A widget name is not valid."},
  };
  // The third row has two faults, a repeated budget and a column of 2, and the repeat is the one
  // reported. Columns count from 0, so 2 is the first value outside the two columns.
  for (const auto& c : saves) {
    EXPECT_EQ(app.save_dashboard_layout(DashboardLayout{3, c.widgets}).error(), c.error);
    // The refused saves carry version 3 while the stored layout has version 2, so a write that
    // slipped through would break this comparison.
    EXPECT_EQ(app.dashboard_layout().value(), layout);
  }
  // The largest list and the largest settings that are allowed do get stored, which shows that
  // both limits include their end value.
  EXPECT_EQ(app.save_dashboard_layout(DashboardLayout{4, forty}).value().widgets.size(), 40u);
  ASSERT_TRUE(app.save_dashboard_layout(DashboardLayout{5, {at_limit}}));
  EXPECT_EQ(app.dashboard_layout().value().version, 5u);

  // A stored layout that no longer reads is the default one, and is kept aside on the next save.
  put_setting("dashboard.layout", R"({"widgets":[{"column":1}]})");
  EXPECT_EQ(app.dashboard_layout().value(), DashboardLayout{});
  ASSERT_TRUE(app.save_dashboard_layout(DashboardLayout{}));
  EXPECT_EQ(stored("dashboard.layout"), R"({"version":0,"widgets":[]})");
  EXPECT_EQ(stored("dashboard.layout.unreadable"), R"({"widgets":[{"column":1}]})");
}

// The layout as the command reads it, and the stored plan-versus-actual settings.
TEST(DashboardRecords, ReadersAndWriters) {
  using fin_json::test_roads::text_road;
  using fin_json::test_roads::value_road;
  // Each row is a JSON text and the outcome of reading it: "ok" or the exact message. A record may
  // be an object or an array of its members in order. Members left out take defaults, apart from a
  // widget's key, but an explicit null is refused for hidden and settings. 256 is the first
  // integer too large for the column's u8.
  const struct {
    std::string_view text;
    std::string value_result;
  } layouts[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"version":2,"widgets":[{"key":"budget"},["pace",1,true,{"x":null}]]})", "ok"},
      {R"({"widgets":[{"column":1}]})", "missing field `key`"},
      {R"({"widgets":[{"key":"a","column":256}]})", "invalid value: integer `256`, expected u8"},
      {R"({"widgets":[{"key":"a","hidden":null}]})", "invalid type: null, expected a boolean"},
      {R"({"widgets":[{"key":"a","settings":null}]})", "invalid type: null, expected a map"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"widgets":[[]]})", "invalid length 0, expected struct WidgetPlace with 4 elements"},
      {R"([0,[],1])", "invalid length 3, expected fewer elements in array"},
      {R"({"widgets":[1]})", "invalid type: integer `1`, expected struct WidgetPlace"},
  };
  for (const auto& c : layouts) {
    EXPECT_EQ(value_road<DashboardLayout>(c.text), c.value_result) << c.text;
  }
  // The left-out column, hidden and settings become 0, false and an empty object, so the result
  // equals the helper's plain widget.
  const auto read = fin_json::json_from_value<DashboardLayout>(
      *fin_json::json_read_value(R"({"version":2,"widgets":[{"key":"budget"}]})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (DashboardLayout{2, {widget("budget")}}));

  EXPECT_EQ(fin_json::json_to_text(PlanVsActualSettings{}), R"({"start":null,"inflation":null})");
  // JSON has no way to write NaN, so it becomes null, the same text as an inflation that was not
  // set.
  EXPECT_EQ(fin_json::json_to_text(
                PlanVsActualSettings{"2025-01-01", std::numeric_limits<double>::quiet_NaN()}),
            R"({"start":"2025-01-01","inflation":null})");
  const auto settings = fin_json::json_from_text<PlanVsActualSettings>(R"(["2025-01-01",0.03])");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(*settings, (PlanVsActualSettings{"2025-01-01", 0.03}));
  EXPECT_EQ(text_road<PlanVsActualSettings>("[]"), "ok");
  EXPECT_EQ(text_road<PlanVsActualSettings>(R"({"start":null,"inflation":null})"), "ok");
  // Column 10 is the place of the 5: the brace, the quoted name and the colon fill columns 1 to 9.
  EXPECT_EQ(text_road<PlanVsActualSettings>(R"({"start":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 10");
}

}  // namespace
}  // namespace fin_app
