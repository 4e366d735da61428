#pragma once

// A test of commands through the program's own entry, as the page calls them: the program's
// handlers over a managed App, and the answer of each call.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/commands/registry.h"
#include "desktop/commands/test_app_handle.h"
#include "fin_app/app.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib::testing {

class ProgramEntryTest : public ::testing::Test {
 protected:
  // Puts the App behind its lock and registers it, as set-up does.
  void manage(fin_app::App app) {
    ensure_log_started();
    shared = std::make_shared<fin_app::SharedApp>(std::move(app));
    ASSERT_TRUE(handle.managed.manage(shared));
  }

  // Sends one call and gives its answer (an empty one when none came).
  Answer run(std::string name, std::string_view payload = "{}") {
    const std::size_t before = answers.entries().size();
    EXPECT_TRUE(invoke_entry_logged(handlers, handle, answers.message(std::move(name), payload)));
    const auto entries = answers.wait_for(before + 1);
    return entries.size() > before ? entries.back().answer : Answer{};
  }

  TestAppHandle handle;
  AnswerLog answers;
  CommandHandlers handlers = program_command_handlers();
  std::shared_ptr<fin_app::SharedApp> shared;
};

inline void expect_reply(const Answer& answer, std::string_view json) {
  EXPECT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
  EXPECT_EQ(answer.json, json);
}

inline void expect_error(const Answer& answer, std::string_view json) {
  EXPECT_EQ(answer.kind, Answer::Kind::error) << answer.json;
  EXPECT_EQ(answer.json, json);
}

// A byte-list argument (the form the page sends file contents in) holding the text's bytes.
inline std::string byte_list(std::string_view text) {
  std::string out = "[";
  for (const char c : text) {
    if (out.size() > 1) out += ",";
    out += std::to_string(static_cast<unsigned char>(c));
  }
  return out + "]";
}

}  // namespace vantry_desktop_lib::testing
