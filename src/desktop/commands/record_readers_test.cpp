// Readers that take every form their tables accept, through the program's entry: stored settings
// read back by the commands that show them, and a command argument in its array form.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace vantry_desktop_lib {
namespace {

class RecordReadersTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
  void put_setting(std::string_view key, std::string_view value) {
    shared->with([&](fin_app::App& app) {
      ASSERT_TRUE(fin_db::settings::set(app.db(), key, value).has_value());
    });
  }
};

TEST_F(RecordReadersTest, TakeWhatTheirTablesAccept) {
  const std::string feedback = R"("invalid args `input` for command `send_feedback`: )";
  const struct {
    const char* setting;  // stored before the call, with the value below; null: nothing stored
    std::string_view stored;
    const char* command;
    std::string_view payload;
    Answer::Kind kind;
    std::string part;  // found in the answer
  } cases[] = {
      // The tool log's time is signed; what was stored before (unsigned seconds) still reads.
      {"mcp_log", R"([{"at":-5,"tool":"accounts","ok":true}])", "assistants_page", "{}",
       Answer::Kind::reply, R"("log":[{"at":-5,"tool":"accounts","ok":true}])"},
      {"mcp_log", R"([{"at":1766150000,"tool":"goals","ok":false}])", "assistants_page", "{}",
       Answer::Kind::reply, R"("log":[{"at":1766150000,"tool":"goals","ok":false}])"},
      // Plan versus actual settings of white space only are no settings.
      {"plan_vs_actual", " \n\t ", "plan_vs_actual", "{}", Answer::Kind::reply,
       R"("startSource":"today","inflation":0.025,)"},
      {"plan_vs_actual", R"({"start":"2026-02-01","inflation":null})", "plan_vs_actual", "{}",
       Answer::Kind::reply, R"("start":"2026-02-01","defaultStart":"2026-03-15",)"},
      // The feedback form's array: a missing message takes its default; the category, optional
      // without a default, must stand at position 2.
      {nullptr, "", "send_feedback", R"({"input":[5]})", Answer::Kind::error,
       feedback + R"(invalid length 2, expected struct FeedbackInput with 5 elements")"},
      {nullptr, "", "send_feedback", R"({"input":[5,"hi"]})", Answer::Kind::error,
       feedback + R"(invalid length 2, expected struct FeedbackInput with 5 elements")"},
      {nullptr, "", "send_feedback", R"({"input":[5,"hi",null]})", Answer::Kind::error,
       feedback + R"(invalid length 3, expected struct FeedbackInput with 5 elements")"},
      {nullptr, "", "send_feedback", R"({"input":[]})", Answer::Kind::error,
       feedback + R"(invalid length 0, expected struct FeedbackInput with 5 elements")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.stored) + std::string(c.payload));
    if (c.setting != nullptr) put_setting(c.setting, c.stored);
    const Answer answer = run(c.command, c.payload);
    EXPECT_EQ(answer.kind, c.kind) << answer.json;
    EXPECT_NE(answer.json.find(c.part), std::string::npos) << answer.json;
  }
}

}  // namespace
}  // namespace vantry_desktop_lib
