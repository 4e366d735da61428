/*
 * Checks what an App holds right after construction and how it later reads settings, people's
 * names and the household from its store. The AppNew tests build their own App, so they can write
 * settings or drop tables on the connection before the constructor runs. The AppTest ones start
 * from the fixture's ready App, change the store under it and read again. Where a table is dropped
 * in an AppTest case, that step comes last, because later setting reads on that database would
 * fail.
 */
#include "fin_app/app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/assistant/ai.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_db/history.h"
#include "fin_db/settings.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using namespace test_support;
using Names = std::vector<std::string>;
using Text = std::expected<std::string, std::string>;

// The outer result says whether the read worked, the inner optional whether an author is set. A
// failed read gives "(error)", so a comparison with nullopt fails as well instead of mistaking the
// failure for "no author".
std::optional<std::string> actor_of(const App& app) {
  auto who = fin_db::history::actor(app.db());
  EXPECT_TRUE(who.has_value());
  return who ? *who : std::optional<std::string>("(error)");
}

TEST(AppNew, NewDatabase) {
  App app = app_over(prepared_db());
  EXPECT_EQ(app.rules(), fin_ledger::rules::default_rules());
  EXPECT_EQ(actor_of(app), std::nullopt);
  EXPECT_EQ(app.today(), kToday);
  EXPECT_EQ(app.library_folder(), std::nullopt);
  EXPECT_EQ(app.default_library_folder(), std::nullopt);
  EXPECT_EQ(app.active_model(), nullptr);
  EXPECT_EQ(app.local_model(), nullptr);
  EXPECT_EQ(app.cloud_runner(), nullptr);
  EXPECT_EQ(app.text_recognizer(), nullptr);
  // The names are still empty after construction. The same empty store gives "You" once
  // refresh_caches has run, as RefreshCachesReadsThePeoplesNames shows.
  EXPECT_EQ(app.people_names()->get(), Names());
  EXPECT_EQ(app.ai_notice(), std::nullopt);
  EXPECT_TRUE(app.ai_activity().empty());
}

// Builds the App directly, because app_over would replace the clock under test. The date is taken
// before and after the call, so the test also holds when midnight falls between the two readings.
TEST(AppNew, ClockIsTheLocalDate) {
  const auto before = local_today();
  App app(prepared_db());
  const auto today = app.today();
  const auto after = local_today();
  EXPECT_TRUE(today == before || today == after);
  EXPECT_GE(static_cast<int>(today.year()), 2024);
}

TEST(AppNew, StoredUserRules) {
  fin_ledger::Rule taught{"corner deli", "Lunch", std::nullopt, true};
  struct Case {
    std::string stored;
    bool adds_rule;
  };
  // Text that is not JSON, empty text, an object in place of the array and an entry without a
  // category all leave just the default rules. Construction succeeds in each case.
  const std::vector<Case> cases = {
      {"not json", false},
      {"", false},
      {"{}", false},
      {R"([{"contains":"corner deli"}])", false},
      {R"([{"contains":"corner deli","category":"Lunch","direction":null,"user":true}])", true},
      // Whatever "user" says, a stored rule is the user's.
      {R"([{"contains":"corner deli","category":"Lunch","direction":null,"user":false}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto db = prepared_db();
    put_setting(db, "user_rules", c.stored);
    App app = app_over(std::move(db));
    auto expected = fin_ledger::rules::default_rules();
    // Rules are compared in order, so a taught rule has to come after all the default ones.
    if (c.adds_rule) expected.push_back(taught);
    EXPECT_EQ(app.rules(), expected);
  }
}

// The author is stored in the database, so one set before the App exists would otherwise be
// credited with the user's own edits. Construction has to clear "rule", after which a changed line
// is recorded under "you".
TEST(AppNew, AuthorLeftBehindIsCleared) {
  auto db = prepared_db();
  ASSERT_TRUE(fin_db::history::set_actor(db, "rule").has_value());
  App app = app_over(std::move(db));
  EXPECT_EQ(actor_of(app), std::nullopt);

  const auto account = add_account(app, "Checking");
  const auto line = add_line(app, account, "2026-03-02", -1250, "SAFEWAY");
  // The update is plain SQL and names no author, so the newest history entry shows which one the
  // store falls back on.
  ASSERT_TRUE(app.db().execute("UPDATE txn SET note = 'n' WHERE id = ?1", {line}).has_value());
  auto rows = fin_db::history::entries_for_txn(app.db(), line);
  ASSERT_TRUE(rows.has_value());
  ASSERT_FALSE(rows->empty());
  EXPECT_EQ(rows->front().who, "you");
}

// Without these two tables neither the stored rules nor the author can be read or cleared. The
// constructor must still finish and fall back to the default rules.
TEST(AppNew, SurvivesAStoreThatCannotBeRead) {
  auto db = prepared_db();
  ASSERT_TRUE(db.execute_batch("DROP TABLE setting; DROP TABLE history_actor").has_value());
  App app = app_over(std::move(db));
  EXPECT_EQ(app.rules(), fin_ledger::rules::default_rules());
}

// A missing key and a stored empty text both read as "", so callers cannot tell them apart. A
// failing store is different: it gives an error, not an empty value.
TEST_F(AppTest, ReadSetting) {
  EXPECT_EQ(app.read_setting("ai_mode"), Text(""));
  put_setting("ai_mode", "");
  EXPECT_EQ(app.read_setting("ai_mode"), Text(""));
  put_setting("ai_mode", "cloud");
  EXPECT_EQ(app.read_setting("ai_mode"), Text("cloud"));

  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  auto failed = app.read_setting("ai_mode");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "database error: no such table: setting");
}

TEST_F(AppTest, RefreshCachesReadsThePeoplesNames) {
  struct Case {
    std::optional<std::string> stored;
    Names names;
  };
  // A missing household and an unreadable one differ: the first gives the example's "You", the
  // second no names. An empty id does not keep a person's name out, but a missing name or one that
  // is a number does.
  const std::vector<Case> cases = {
      {std::nullopt, {"You"}},  // the example household
      {household_text_with({{"3f09a1c2b7de", "Ann"}, {"", "Ben"}}), {"Ann", "Ben"}},
      {household_text_with({}), {}},
      {R"({"people":[]})", {}},
      {"garbage", {}},
      {R"({"streams":[]})", {}},
      {R"({"people":[{"id":"a"}]})", {}},
      {R"({"people":[{"name":7}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    // The stale name makes an empty result meaningful: it proves that the refresh replaced the
    // list and did not just leave it alone.
    app.people_names()->replace({"stale"});
    if (c.stored) {
      put_setting("household", *c.stored);
    } else {
      // The cases share one database, so a case without a stored household removes whatever is
      // there.
      ASSERT_TRUE(fin_db::settings::delete_key(app.db(), "household").has_value());
    }
    app.refresh_caches();
    EXPECT_EQ(app.people_names()->get(), c.names);
  }
}

// Follows the outcomes in turn: nothing stored gives the example, valid text gives the stored
// people, and broken text or a failing store gives an error.
TEST_F(AppTest, LoadHousehold) {
  auto example = app.load_household();
  ASSERT_TRUE(example.has_value());
  EXPECT_EQ(*example, Household::example());
  ASSERT_EQ(example->people.size(), 1u);
  EXPECT_EQ(example->people[0].id, "example-you");
  EXPECT_EQ(example->people[0].name, "You");

  put_setting("household", household_text_with({{"p1", "Ann"}}));
  auto stored = app.load_household();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->people.size(), 1u);
  EXPECT_EQ(stored->people[0].id, "p1");
  EXPECT_EQ(stored->people[0].name, "Ann");

  // Broken text is reported with its position, here column 1 of the single character. It is not
  // swapped for the example, which would hide the user's damaged data.
  put_setting("household", "{");
  auto broken = app.load_household();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "EOF while parsing an object at line 1 column 1");

  // A store failure is its text, not the example household.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  auto failed = app.load_household();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "database error: no such table: setting");
}

}  // namespace
}  // namespace fin_app
