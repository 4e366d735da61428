// The connections page and the desktop notice through the program's own entry.

#include "desktop/commands/connections.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/home/connections.h"
#include "fin_app/home/recap.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Puts an App over a prepared database behind the program's entry, so that each test sends
// commands by name with a JSON payload and compares the JSON that comes back.
class ConnectionsCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // Each host is different, so a page item showing the wrong one can be told apart; the update
    // host is looked for in the first test.
    app.set_connection_hosts({.cloud_assistant = "ai.example.test",
                              .feedback = "api.example.test",
                              .update = "updates.example.test",
                              .model_hub = "models.example.test"});
    manage(std::move(app));
  }
};

TEST_F(ConnectionsCommandsTest, ConnectionsRepliesThePage) {
  const Answer page = run("connections");
  ASSERT_EQ(page.kind, Answer::Kind::reply) << page.json;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check and the rest of the page may vary.
  EXPECT_EQ(page.json.rfind(R"({"private":true,"items":[{"name":"Household sync",)", 0), 0U)
      << page.json;
  EXPECT_NE(page.json.find(R"({"name":"Update check","host":"updates.example.test","sends":)"),
            std::string::npos);
  EXPECT_NE(page.json.find(R"("inUse":true,"when":"When Vantry opens)"), std::string::npos);

  // The page reflects a change made since, and is refused with the store's text on a failure.
  {
    // The guard lives only inside these braces: the connections command needs the App itself, so
    // the lock has to be released before the next run.
    auto guard = shared->lock();
    ASSERT_TRUE(guard->set_recap_notice(true, "ann@example.com").has_value());
    guard->connection_sources().household_folder =
        [](const fin_app::App&) -> std::expected<std::optional<std::string>, std::string> {
      return std::unexpected(std::string("no such table: household"));
    };
  }
  expect_error(run("connections"), R"("no such table: household")");
  // The temporary guard is gone at the end of this statement, which leaves the App free for the
  // run below. With the failing source removed the page answers again, and the recap notice set
  // earlier still stands, so private now reads false.
  shared->lock()->connection_sources().household_folder = nullptr;
  EXPECT_EQ(run("connections").json.rfind(R"({"private":false,)", 0), 0U);
}

TEST_F(ConnectionsCommandsTest, OsNotifyPicksTheSentenceByCount) {
  const struct {
    const char* payload;
    const char* body;
  } cases[] = {
      {R"({"count":1})", "Your plan has a new heads-up. Open Vantry to see it."},
      {R"({"count":0})", "Your plan has new heads-ups. Open Vantry to see them."},
      {R"({"count":2})", "Your plan has new heads-ups. Open Vantry to see them."},
      {R"({"count":4294967295})", "Your plan has new heads-ups. Open Vantry to see them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Emptied for each case, so the size check below counts this case's notice alone.
    handle.shown.shown.clear();
    expect_reply(run("os_notify", c.payload), "null");
    ASSERT_EQ(handle.shown.shown.size(), 1U);
    EXPECT_EQ(handle.shown.shown[0].title, "Vantry");
    EXPECT_EQ(handle.shown.shown[0].body, c.body);
  }
}

TEST_F(ConnectionsCommandsTest, OsNotifyRefusalsAndNotifierErrors) {
  handle.shown.shown.clear();
  expect_error(run("os_notify", R"({"count":-1})"),
               R"("invalid args `count` for command `os_notify`: invalid value: integer `-1`, )"
               R"(expected u32")");
  // One more than 4294967295, the largest u32, which the previous test sends successfully; the
  // value is refused instead of wrapping round to 0.
  expect_error(run("os_notify", R"({"count":4294967296})"),
               R"("invalid args `count` for command `os_notify`: invalid value: integer )"
               R"(`4294967296`, expected u32")");
  expect_error(run("os_notify", "{}"),
               R"("invalid args `count` for command `os_notify`: command os_notify missing )"
               R"(required key count")");
  // All three payloads were refused while reading the arguments, before os_notify could show
  // anything.
  EXPECT_TRUE(handle.shown.shown.empty());

  // Here the argument is good and the notifier itself fails; its text comes back as the command's
  // error, with nothing added.
  handle.shown.fail = "The notification service is not running.";
  expect_error(run("os_notify", R"({"count":1})"), R"("The notification service is not running.")");

  // The App is never needed: a notice goes out while another call holds it.
  handle.shown.fail.reset();
  // Held to the end of the test, so the command has to finish while the App is locked.
  auto guard = shared->lock();
  expect_reply(run("os_notify", R"({"count":3})"), "null");
  // Counted since the clear at the top: the refused calls and the failed notice left no record, so
  // only the last one is there.
  EXPECT_EQ(handle.shown.shown.size(), 1U);
}

}  // namespace
}  // namespace vantry_desktop_lib
