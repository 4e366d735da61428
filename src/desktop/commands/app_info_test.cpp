/*
 * Sends the command twice through the program's own handler table, once with a JSON payload and
 * once with raw bytes, and expects one and the same reply text for both.
 */
#include "desktop/commands/app_info.h"

#include <gtest/gtest.h>

#include "desktop/commands/registry.h"
#include "desktop/commands/test_app_handle.h"

namespace vantry_desktop_lib {
namespace {

TEST(AppInfo, RepliesTheBuildFactsInKeyOrder) {
  testing::TestAppHandle app;
  app.version_text = "0.5.1";
  testing::AnswerLog answers;
  // Arguments are not read: whatever the page sends, the answer is the same.
  EXPECT_TRUE(invoke_handler(program_command_handlers(), app,
                             answers.message("app_info", R"({"build":"1"})")));
  EXPECT_TRUE(invoke_handler(program_command_handlers(), app,
                             answers.bytes_message("app_info", {1, 2, 3})));
  // Read without waiting, so the test relies on both answers being in the log once invoke_handler
  // has returned.
  const auto entries = answers.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.answer.kind, Answer::Kind::reply);
    // Compared as text, so a changed key order or added space fails too.
    EXPECT_EQ(entry.answer.json,
              R"({"build":"849","commit":"fe9f1cf","mode":"private","name":"Vantry",)"
              R"("version":"0.5.1"})");
  }
}

}  // namespace
}  // namespace vantry_desktop_lib
