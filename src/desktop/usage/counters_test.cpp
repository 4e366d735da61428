// The usage counters: the command table, counting, the bookkeeping after a report, the report
// body, the marker, and the form of "usage.json".

#include "desktop/usage/counters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/commands/command_table.h"
#include "desktop/usage/usage_file.h"
#include "fin_core/test_folder.h"
#include "fin_json/writer.h"

namespace usage {
namespace {

// Renders the body to text, so tests compare exact bytes: member order and left-out members count
// too.
std::string report_text(const State& state, std::string_view today, ReportInput input = {}) {
  return fin_json::json_value_to_string(state.report(input, today));
}

// Upper case and a trailing space are near misses that must give none, since matching neither
// folds case nor trims.
TEST(UsageCountersTest, FeatureForCommand) {
  struct Case {
    std::string_view command;
    std::optional<FeatureEvent> expected;
  };
  const std::vector<Case> cases = {
      {"set_category", FeatureEvent{"vantry.transactions.categorize", Event::used}},
      {"transactions", FeatureEvent{"vantry.transactions.view", Event::opened}},
      {"stop_watching", FeatureEvent{"vantry.import.watch_folder", Event::abandoned}},
      {"log_folder", FeatureEvent{"vantry.help.log", Event::used}},
      {"client_log", std::nullopt},
      {"update_settings", std::nullopt},
      {"", std::nullopt},
      {"SET_CATEGORY", std::nullopt},
      {"set_category ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feature_for_command(c.command), c.expected) << c.command;

  // Every counted command is one the program knows: the program's table holds all 121, and
  // they cover all 82 features.
  std::size_t counted = 0;
  // The set keeps views after `found` is gone, so it relies on feature ids that live longer than
  // one lookup. Several commands can share a feature, hence 121 counted commands but 82 distinct
  // ids.
  std::set<std::string_view> features;
  for (const auto& entry : vantry_desktop_lib::command_table()) {
    if (auto found = feature_for_command(entry.name)) {
      ++counted;
      features.insert(found->feature);
      EXPECT_TRUE(is_known_feature(found->feature));
    }
  }
  EXPECT_EQ(counted, 121U);
  EXPECT_EQ(features.size(), 82U);
}

TEST(UsageCountersTest, Counting) {
  State state;
  // Comparing with a fresh State shows that an unknown id adds no map entry either, not even one
  // holding zeros.
  state.count("vantry.not.a_feature", Event::used, "2026-03-16");
  EXPECT_EQ(state, State{});

  state.count("vantry.accounts.view", Event::opened, "2026-03-16");
  state.count("vantry.import.watch_folder", Event::abandoned, "2026-03-16");
  // Opening and abandoning add to the counts but set no last-used day; only a used event does.
  EXPECT_TRUE(state.last_used.empty());
  state.count("vantry.accounts.edit", Event::used, "2026-03-15");
  state.count("vantry.accounts.edit", Event::used, "2026-03-16");
  EXPECT_EQ(state.counts["vantry.accounts.view"], (Counts{1, 0, 0}));
  EXPECT_EQ(state.counts["vantry.import.watch_folder"], (Counts{0, 0, 1}));
  EXPECT_EQ(state.counts["vantry.accounts.edit"], (Counts{0, 2, 0}));
  EXPECT_EQ(state.last_used,
            (std::map<std::string, std::string>{{"vantry.accounts.edit", "2026-03-16"}}));

  // Saturation.
  state.counts["vantry.accounts.view"] = Counts{4'294'967'295U, 4'294'967'295U, 4'294'967'295U};
  // 4294967295 is the largest 32-bit count and one more would wrap to 0, so each event is tried on
  // a full counter.
  for (Event event : {Event::opened, Event::used, Event::abandoned}) {
    state.count("vantry.accounts.view", event, "2026-03-16");
  }
  EXPECT_EQ(state.counts["vantry.accounts.view"],
            (Counts{4'294'967'295U, 4'294'967'295U, 4'294'967'295U}));
}

// mark_sent clears what the report carried and keeps what outlives a report: first_day and
// runs_counted_to.
TEST(UsageCountersTest, MarkSent) {
  State state;
  state.first_day = "2026-01-02";
  state.runs_counted_to = 7;
  // This also writes a last-used day, which the assignment to last_used below replaces; the entry
  // in counts stays for mark_sent to clear.
  state.count("vantry.tools.sepp", Event::used, "2026-02-14");
  state.errors["db"] = 3;
  state.last_used = {{"vantry.a", "2026-02-13"},  // 31 days before
                     {"vantry.b", "2026-02-14"},  // exactly 30 days before
                     {"vantry.c", "2026-02-15"}};
  // The cut is 2026-02-14: 16 days back reach 28 February and 14 more make 30. A day must be later
  // than the cut to stay, so only vantry.c survives.
  state.mark_sent("2026-03-16");
  EXPECT_EQ(state.last_sent, "2026-03-16");
  EXPECT_TRUE(state.counts.empty());
  EXPECT_TRUE(state.errors.empty());
  EXPECT_EQ(state.last_used, (std::map<std::string, std::string>{{"vantry.c", "2026-02-15"}}));
  EXPECT_EQ(state.first_day, "2026-01-02");
  EXPECT_EQ(state.runs_counted_to, 7);

  // A day that does not read removes nothing.
  state.mark_sent("not a day");
  EXPECT_EQ(state.last_used.size(), 1U);
  EXPECT_EQ(days_before("2026-03-01", 1), "2026-02-28");
  // 30 February has the right shape but is no calendar day, so the result is none.
  EXPECT_EQ(days_before("2026-02-30", 1), std::nullopt);
}

TEST(UsageCountersTest, Report) {
  const ReportInput input{.version = "0.5.1", .os = "linux", .arch = "x64", .settings = {}};
  // An empty state: empty "features" and "settings", no "errors", no "install_week".
  EXPECT_EQ(report_text(State{}, "2026-03-16", input),
            R"({"app":"vantry","arch":"x64","features":{},"os":"linux","settings":{},)"
            R"("used_30d":[],"used_7d":[],"version":"0.5.1"})");

  State state;
  state.first_day = "2026-02-11";
  state.counts["vantry.goals.view"] = Counts{2, 0, 1};
  state.counts["vantry.goals.set"] = Counts{0, 0, 0};  // all zero: left out
  state.counts["vantry.ask.zzz"] = Counts{0, 5, 0};
  state.errors["b"] = 2;
  state.errors["a"] = 1;
  // Both windows leave out their far edge. On 2026-03-16 the 7-day cut is 2026-03-09, so d7 is
  // missing from used_7d while d6 stays; the 30-day cut is 2026-02-14, which drops d30 and keeps
  // d29. The lists go by id bytes, not by day, so d29 comes before d6.
  state.last_used = {{"vantry.d7", "2026-03-09"},    // exactly 7 days before
                     {"vantry.d6", "2026-03-10"},    // 6 days before
                     {"vantry.d30", "2026-02-14"},   // exactly 30 days before
                     {"vantry.d29", "2026-02-15"}};  // 29 days before
  ReportInput with_settings{.version = "0.5.1",
                            .os = "linux",
                            .arch = std::nullopt,
                            .settings = {{"zeta", "on"}, {"alpha", "off"}}};
  EXPECT_EQ(report_text(state, "2026-03-16", with_settings),
            R"({"app":"vantry","errors":{"a":1,"b":2},"features":{"vantry.ask.zzz":{"used":5},)"
            R"("vantry.goals.view":{"abandoned":1,"opened":2}},"install_week":"2026-W07",)"
            R"("os":"linux","settings":{"alpha":"off","zeta":"on"},)"
            R"("used_30d":["vantry.d29","vantry.d6","vantry.d7"],"used_7d":["vantry.d6"],)"
            R"("version":"0.5.1"})");

  // Weeks follow ISO 8601: they start on Monday and belong to the year of their Thursday.
  // 2027-01-01 is a Friday after Thursday 2026-12-31, giving 2026-W53; 2024-12-30 is a Monday
  // before Thursday 2025-01-02, giving 2025-W01.
  struct Week {
    std::string first_day;
    std::optional<std::string> week;
  };
  for (const Week& c : std::vector<Week>{{"2026-02-11", "2026-W07"},
                                         {"2027-01-01", "2026-W53"},
                                         {"2024-12-30", "2025-W01"},
                                         {"2026-01-04", "2026-W01"},
                                         {"someday", std::nullopt}}) {
    State week_state;
    week_state.first_day = c.first_day;
    // Held in a variable because find returns a pointer that is still read after this statement.
    const auto body = week_state.report(input, "2027-01-05");
    const fin_json::Value* week = body.find("install_week");
    EXPECT_EQ(week != nullptr ? std::optional(week->as_string()) : std::nullopt, c.week)
        << c.first_day;
  }

  // A today that does not read keeps every id in both lists.
  EXPECT_EQ(state.report(input, "soon").find("used_7d")->as_array().size(), 4U);
}

TEST(UsageCountersTest, InternalMarker) {
  fin_core::testing::TestFolder home;
  std::filesystem::create_directory(home / ".hollowmere-internal");
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", home.path().c_str(), 1);
  // An empty HOME counts as not set, so the lookup goes on to USERPROFILE.
  EXPECT_TRUE(internal_marker_present());
  ::setenv("HOME", (home / "elsewhere").c_str(), 1);
  // A HOME that is set decides alone: USERPROFILE still names the folder with the marker, but it
  // does not count.
  EXPECT_FALSE(internal_marker_present());
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_FALSE(internal_marker_present());
}

TEST(UsageFileTest, Readers) {
  struct Case {
    std::string text;
    std::optional<State> expected;
  };
  // Expected from both the object text and the array text below, which holds the two forms to the
  // same state. abandoned is 0 because both texts leave it out.
  State some;
  some.first_day = "2026-03-01";
  some.runs_counted_to = -4;
  some.counts["vantry.plan.run"] = Counts{1, 2, 0};
  some.last_used["vantry.plan.run"] = "2026-03-02";
  some.errors["x"] = 9;
  State day_only;
  day_only.first_day = "2026-03-01";
  // An accepted text gives a State, even an empty one; a refused text gives none. first_day may be
  // null, but counts may only be left out. A count must be a whole number from 0 to 4294967295, so
  // -1, 1.5 and 4294967296 are refused. Deep nesting is refused even inside a key that is
  // otherwise passed over.
  const std::vector<Case> cases = {
      {"{}", State{}},
      {" \n{\"first_day\":null}\t", State{}},
      {R"({"first_day":"2026-03-01","last_sent":null,"runs_counted_to":-4,)"
       R"("counts":{"vantry.plan.run":{"opened":1,"used":2,"note":[1,{"a":2}]}},)"
       R"("last_used":{"vantry.plan.run":"2026-03-02"},"errors":{"x":9},"note":"hi"})",
       some},
      {R"(["2026-03-01",null,-4,{"vantry.plan.run":[1,2]},{"vantry.plan.run":"2026-03-02"},)"
       R"({"x":9}])",
       some},
      {R"(["2026-03-01"])", day_only},
      {R"(["2026-03-01",null,null,{},{},{}])", day_only},
      {R"(["2026-03-01",null,null,{},{},{},1])", std::nullopt},
      {R"({"counts":null})", std::nullopt},
      {R"({"counts":{"vantry.plan.run":{"opened":-1}}})", std::nullopt},
      {R"({"counts":{"vantry.plan.run":{"opened":1.5}}})", std::nullopt},
      {R"({"counts":{"vantry.plan.run":{"opened":4294967296}}})", std::nullopt},
      {R"({"first_day":"2026-03-01","first_day":"2026-03-02"})", std::nullopt},
      {R"({"first_day":1})", std::nullopt},
      {"{} x", std::nullopt},
      {"\"text\"", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"note\":" + std::string(130, '[') + std::string(130, ']') + "}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_text(c.text), c.expected) << c.text;
}

TEST(UsageFileTest, Writer) {
  // Unlike the report body, the file form writes empty maps and zero counts out in full.
  EXPECT_EQ(state_to_text(State{}),
            R"({"first_day":null,"last_sent":null,"runs_counted_to":null,"counts":{},)"
            R"("last_used":{},"errors":{}})");
  State state;
  state.first_day = "2026-03-01";
  state.last_sent = "2026-03-02";
  state.runs_counted_to = 12;
  state.counts["vantry.b"] = Counts{0, 1, 0};
  state.counts["vantry.a"] = Counts{3, 0, 2};
  state.last_used["vantry.b"] = "2026-03-02";
  state.errors["e"] = 1;
  const std::string text = state_to_text(state);
  EXPECT_EQ(text, R"({"first_day":"2026-03-01","last_sent":"2026-03-02","runs_counted_to":12,)"
                  R"("counts":{"vantry.a":{"opened":3,"used":0,"abandoned":2},)"
                  R"("vantry.b":{"opened":0,"used":1,"abandoned":0}},)"
                  R"("last_used":{"vantry.b":"2026-03-02"},"errors":{"e":1}})");
  // All six fields are set above, so a field lost in either direction makes this comparison fail.
  EXPECT_EQ(state_from_text(text), state);
}

}  // namespace
}  // namespace usage
