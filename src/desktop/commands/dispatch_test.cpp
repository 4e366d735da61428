/*
 * Checks the path of a message from the entry through log, use counter and dispatcher to its
 * answer, then the faults that registration refuses and the one-answer rule of the resolver. The
 * entry tests run the program's real handlers with no App registered, and record each counted name
 * in a global list that is cleared before each test.
 */
#include "desktop/commands/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/commands/registry.h"
#include "desktop/commands/test_app_handle.h"

namespace vantry_desktop_lib {
namespace {

using testing::AnswerLog;
using testing::TestAppHandle;

std::mutex counted_mutex;
// Global because the counter is a plain function pointer and can carry no state of its own; the
// mutex guards it against calls from several threads.
std::vector<std::string> counted;

void record_use(std::string_view name) {
  std::lock_guard lock(counted_mutex);
  counted.emplace_back(name);
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    {
      std::lock_guard lock(counted_mutex);
      counted.clear();
    }
    set_command_use_counter(&record_use);
  }
  // The counter belongs to the whole program, so without this it would go on recording in later
  // tests.
  void TearDown() override { set_command_use_counter(nullptr); }

  static long cmd_records(std::string_view name) {
    const auto records = testing::log_records();
    const std::string wanted = "INFO  cmd " + std::string(name);
    // Compares whole records, so a count for goals does not take in the one with a trailing space.
    // Records of earlier calls stay in the log, which is why the test compares counts before and
    // after.
    return std::count(records.begin(), records.end(), wanted);
  }

  TestAppHandle app;
  AnswerLog answers;
  CommandHandlers handlers = program_command_handlers();
};

TEST_F(EntryTest, LogsCountsAndRoutesByExactName) {
  const struct {
    std::string name;
    bool handled;
    bool logged;
  } cases[] = {
      {"ab", false, true},                          // shorter than 3
      {"set_assistant_suggestionsx", false, true},  // 26 characters
      {"Goals", false, true},
      {"goals ", false, true},
      {"goals", true, true},        // answered: no App is registered here
      {"client_log", true, false},  // never named in the log, still counted
      {"app_info", true, true},
  };
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long records_before = cmd_records(c.name);
    EXPECT_EQ(invoke_entry_logged(handlers, app, answers.message(c.name)), c.handled);
    EXPECT_EQ(cmd_records(c.name) - records_before, c.logged ? 1 : 0);

    const auto entries = answers.entries();
    // Each message adds exactly one entry, a dropped one included, since destroying an unanswered
    // resolver also reports to the log of answers. Nothing waits here, so each case must have its
    // answer by the time the entry returns.
    ASSERT_EQ(entries.size(), ++answered);
    // A handled call is answered (client_log without its arguments with the frame's error).
    EXPECT_EQ(entries.back().answer.kind == Answer::Kind::dropped, !c.handled);
  }
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  std::lock_guard lock(counted_mutex);
  // All the names must be there in the order sent, unhandled ones and client_log among them.
  EXPECT_EQ(counted, names);
}

TEST_F(EntryTest, WithoutACounterTheCommandStillRuns) {
  set_command_use_counter(nullptr);
  EXPECT_TRUE(invoke_entry_logged(handlers, app, answers.message("app_info")));
  EXPECT_EQ(answers.entries().size(), 1u);
}

TEST(CommandNotFound, NamesTheCommand) {
  // Two spaces: the name's own trailing space is kept, and the text adds another.
  EXPECT_EQ(command_not_found_text("goals "), "Command goals  not found");
}

TEST(CommandHandlersDeathTest, RefusesRegistrationFaults) {
  // The threadsafe style runs the test program afresh for the child process, so threads already
  // running here cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CommandHandler sync{[](AppHandle&, CommandMessage) {}, false};
  const CommandHandler task{[](AppHandle&, CommandMessage) {}, true};
  EXPECT_DEATH(CommandHandlers().add("no_such_command", sync), "no command is named");
  EXPECT_DEATH(CommandHandlers().add("ask", sync), "wrong kind of handler");
  EXPECT_DEATH(CommandHandlers().add("app_info", task), "wrong kind of handler");
  // The first add succeeds and fills the slot; the second must end the program.
  EXPECT_DEATH(
      {
        CommandHandlers handlers;
        handlers.add("app_info", sync);
        handlers.add("app_info", sync);
      },
      "two handlers");
}

TEST(Resolver, AnswersOnceOrTellsItWasDropped) {
  AnswerLog answers;
  {
    Resolver resolver = answers.resolver();
    resolver.reject("No such account.");
    EXPECT_TRUE(resolver.answered());
  }
  { Resolver unanswered = answers.resolver(); }
  {
    Resolver first = answers.resolver();
    Resolver second = std::move(first);  // the moved-from one sends nothing
    second.resolve("[1,2]");
  }
  // The entries follow the order of the scopes above: rejected, dropped, resolved. A fourth entry
  // would mean that the moved-from resolver had reported a drop.
  const auto entries = answers.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].answer.kind, Answer::Kind::error);
  EXPECT_EQ(entries[0].answer.json, "\"No such account.\"");
  EXPECT_EQ(entries[1].answer.kind, Answer::Kind::dropped);
  EXPECT_EQ(entries[2].answer.kind, Answer::Kind::reply);
  EXPECT_EQ(entries[2].answer.json, "[1,2]");
}

TEST(ResolverDeathTest, ASecondAnswerIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink ignores what it gets, so the death comes from the resolver's own check.
  EXPECT_DEATH(
      {
        Resolver resolver([](Answer) {});
        resolver.resolve("null");
        resolver.resolve("null");
      },
      "answered twice");
}

}  // namespace
}  // namespace vantry_desktop_lib
