// The log commands through the program's entry, over the test process's own log.

#include "desktop/commands/log_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class LogCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override { testing::ensure_log_started(); }

  // The text of a reply that is one JSON string.
  static std::string text_of(const Answer& answer) {
    EXPECT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
    return fin_json::json_read_value(answer.json).value().as_string();
  }
  static long records_with(std::string_view record) {
    const auto records = testing::log_records();
    return std::count(records.begin(), records.end(), record);
  }
};

TEST_F(LogCommandsTest, TailIsHeldToOneToTwoThousandLines) {
  for (int i = 0; i < 2100; ++i) fin_log::info("tail_test", "line " + std::to_string(i));

  // 0 asks for one line: the newest, which is the entry's record of this very call.
  const std::string last = text_of(run("log_tail", R"({"lines":0})"));
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 0);
  EXPECT_TRUE(last.ends_with(" INFO  cmd log_tail")) << last;

  const std::string most = text_of(run("log_tail", R"({"lines":5000})"));
  EXPECT_EQ(std::count(most.begin(), most.end(), '\n'), 1999);

  const std::string three = text_of(run("log_tail", R"({"lines":3})"));
  EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 2);
  EXPECT_NE(three.find("INFO  cmd log_tail"), std::string::npos);

  expect_error(run("log_tail", R"({"lines":-1})"),
               R"("invalid args `lines` for command `log_tail`: invalid value: integer `-1`, )"
               R"(expected u64")");
  expect_error(run("log_tail"),
               R"("invalid args `lines` for command `log_tail`: command log_tail missing )"
               R"(required key lines")");
}

TEST_F(LogCommandsTest, PageLinesAndTheFolder) {
  const struct {
    std::string level;
    std::string message;
    std::string record;  // empty: dropped (debug records are off in this log)
  } cases[] = {
      {"error", "page one", "ERROR ui:budget page one"},
      {"warn", "page two", "WARN  ui:budget page two"},
      {"ERROR", "page three", "INFO  ui:budget page three"},  // only lower case names a level
      {"trace", "page four", "INFO  ui:budget page four"},
      {"debug", "page five", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    expect_reply(run("client_log", R"({"level":")" + c.level +
                                       R"(","source":"budget","message":")" + c.message + R"("})"),
                 "null");
    if (!c.record.empty()) {
      EXPECT_EQ(records_with(c.record), 1);
    } else {
      EXPECT_EQ(records_with("DEBUG ui:budget " + c.message), 0);
    }
  }
  EXPECT_EQ(records_with("INFO  cmd client_log"), 0);  // the entry names no page line

  expect_error(run("client_log", R"({"level":"warn","source":"budget"})"),
               R"("invalid args `message` for command `client_log`: command client_log missing )"
               R"(required key message")");
  EXPECT_EQ(records_with("WARN  ui:budget"), 0);

  expect_reply(run("log_folder"), fin_json::json_to_text(fin_log::log_folder()->string()));
}

}  // namespace
}  // namespace vantry_desktop_lib
