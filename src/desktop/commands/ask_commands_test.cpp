// The Ask commands through the program's own entry, as the page calls them.

#include "desktop/commands/ask_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ask.h"
#include "fin_app/assistant/chat.h"
#include "fin_app/plan/explain.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class AskCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
};

// Covers the answers that need no model and the error given when one is needed.
TEST_F(AskCommandsTest, WithoutAModel) {
  // The help text is made into a JSON string by hand. Only quotes are escaped, so the comparison
  // holds as long as the text has no backslash or line break.
  std::string help;
  for (const char c : fin_app::ask::help_text()) {
    if (c == '"') help += '\\';
    help += c;
  }
  expect_reply(run("ask", R"({"question":"   "})"),
               R"({"understood":false,"text":")" + help + R"(","facts":[],"behind":[]})");
  expect_reply(run("ask", R"({"question":"balance"})"),
               R"({"understood":true,"text":"There are no accounts yet. Import a statement )"
               R"(first.","facts":[],"behind":[]})");
  expect_reply(run("suggest_categories"), "[]");
  // The kind is checked before a model is looked for: "car" gets the list of choices, while
  // "vehicle" passes that check and gets the no-model error.
  expect_error(run("estimate_value", R"({"kind":"car","description":"2019 sedan"})"),
               R"("Choose one of: Property, Vehicle, Collectible, Precious metals, Other asset.")");
  expect_error(run("estimate_value", R"({"kind":"vehicle","description":"2019 sedan"})"),
               "\"" + std::string(fin_app::chat::kNoModel) + "\"");

  fin_app::ExplainFacts facts;
  facts.success_rate = 0.5;
  const std::string builtin = fin_app::explain::builtin_explanation(facts);
  const std::string expected = R"({"text":")" + builtin + R"(","source":"built-in"})";
  expect_reply(run("explain_result", R"({"facts":{"successRate":0.5}})"), expected);
  // The facts may also come as an array, read by position: 0.5 is the success rate and the four
  // nulls are absent facts, which equals the object above.
  expect_reply(run("explain_result", R"({"facts":[0.5,null,null,null,null]})"), expected);
  // A wrong type inside the facts is reported under the argument's key, `facts`, not under
  // `successRate`.
  expect_error(run("explain_result", R"({"facts":{"successRate":"half"}})"),
               R"("invalid args `facts` for command `explain_result`: invalid type: string )"
               R"(\"half\", expected f64")");
}

}  // namespace
}  // namespace vantry_desktop_lib
