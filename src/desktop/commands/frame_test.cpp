/*
 * Drives the command wrappers from frame.h with JSON payloads and checks the exact JSON text that
 * comes back. Each test adds wrapped functions to a CommandHandlers table under a name, sends a
 * message through invoke_handler and reads the answer from an AnswerLog or its own Resolver. The
 * synchronous tests share a fixture whose Probe sits behind a counting mutex holder, so they can
 * tell whether a command reached the call and whether the lock was free again. The last two tests
 * cover commands that answer from a runtime thread and commands on the real fin_app::App.
 */
#include "desktop/commands/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/test_app_handle.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {

// A stand-in for the App: counts its calls, and the holder below counts how often it was locked,
// so a test sees that a refused argument calls and locks nothing.
struct Probe {
  int calls = 0;

  // Echoes its four arguments in order, so a swapped or misread one shows in the reply. A note
  // that is none prints as "-": 7, 1, none and "x" give "7 1 - x".
  std::expected<std::string, std::string> take(std::int64_t account_id, std::uint32_t count,
                                               std::optional<std::string> note,
                                               std::string_view label) {
    ++calls;
    return fmt::format("{} {} {} {}", account_id, count, note.value_or("-"), label);
  }
  // Covers the result type without a value: success has nothing to return and is answered as null,
  // while the error text becomes the error answer.
  std::expected<void, std::string> check(const std::string& category) {
    ++calls;
    if (category.empty()) return std::unexpected("Choose a category.");
    return {};
  }
  // Counts before it throws, so the failed call still shows in calls. The exception text carries
  // an account number on purpose for the fault test, whose exact comparisons leave no room for it
  // in the answer or the log record.
  std::int64_t explode() {
    ++calls;
    throw std::runtime_error("account 4242424242 has no opening balance");
  }
  // Leaves calls alone, so reading the count through a command does not change it. Being const, it
  // also covers wrapping a const method.
  [[nodiscard]] std::int64_t calls_made() const { return calls; }
};

// Owns the Probe and its mutex. The Probe is reached through a Guard from lock(), though tests
// also read probe and locks directly between commands.
class ProbeHolder {
 public:
  // Keeps the mutex locked for as long as it lives. The unique_lock member makes it movable but
  // not copyable, so one Guard at a time owns the lock, and its destructor releases it even while
  // an exception unwinds.
  class Guard {
   public:
    Probe& operator*() const { return *probe_; }

   private:
    friend class ProbeHolder;
    Guard(std::unique_lock<std::mutex> lock, Probe& probe)
        : lock_(std::move(lock)), probe_(&probe) {}
    std::unique_lock<std::mutex> lock_;
    // Points into the holder without owning it, so the holder must outlive the Guard.
    Probe* probe_;
  };

  Guard lock() {
    ++locks;
    return Guard(std::unique_lock(mutex), probe);
  }

  std::mutex mutex;
  Probe probe;
  int locks = 0;
};

// Tells the frame which holder to lock for methods of Probe. It has to stand before the first
// app_command on a Probe method, because a template cannot be specialized after it has been
// instantiated.
template <>
struct frame::LockedBy<Probe> {
  using type = ProbeHolder;
};

namespace {

using testing::AnswerLog;
using testing::TestAppHandle;

// Takes integers and a floating factor, so one command covers both list elements and number
// conversion: [1,2,3] with 2 gives 6 * 2 = 12.0.
double weighted_sum(std::vector<std::int64_t> values, double factor) {
  double sum = 0;
  for (std::int64_t v : values) sum += static_cast<double>(v);
  return sum * factor;
}

std::expected<void, std::string> notify_count(AppHandle& app, std::uint32_t count) {
  return app.notifications().show("Vantry", fmt::format("{} new", count));
}

// SetUp leaves this state unregistered, which lets one test see the refusal first and then
// register it.
struct DownloadState {
  std::string model = "small";
};

std::string download_model(DownloadState& state, std::optional<std::string> prefix) {
  return prefix.value_or("") + state.model;
}

// Has three outcomes for the task test: 21 gives 42, a negative number throws inside the task, and
// a payload of the wrong type never gets this far.
std::expected<std::int64_t, std::string> double_later(AppHandle&, std::int64_t n) {
  if (n < 0) throw std::logic_error("negative");
  return n * 2;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fault test reads the log records, so logging must be running before any command does.
    testing::ensure_log_started();
    holder = std::make_shared<ProbeHolder>();
    // The fixture keeps its own shared pointer to the managed holder, so tests can read the
    // counters and try the mutex from outside.
    ASSERT_TRUE(app.managed.manage(holder));
    // The names are matched to the parameters by position, so their order must follow the
    // signature of take.
    handlers.add("set_opening_balance",
                 frame::app_command<&Probe::take, "accountId", "count", "note", "label">());
    handlers.add("set_budget", frame::app_command<&Probe::check, "category">());
    handlers.add("close_month", frame::app_command<&Probe::explode>());
    handlers.add("reopen_month", frame::app_command<&Probe::calls_made>());
    handlers.add("mortgage_offset", frame::plain_command<&weighted_sum, "values", "factor">());
    // The AppHandle parameter comes from the frame and not from the payload, so only count is
    // named. The same goes for the state parameter of the next command.
    handlers.add("os_notify", frame::handle_command<&notify_count, "count">());
    handlers.add("model_settings", frame::state_command<&download_model, "prefix">());
  }

  // Runs one synchronous command and gives its one answer.
  Answer run(std::string name, std::string_view payload) {
    return run(answers.message(std::move(name), payload));
  }
  Answer run(CommandMessage message) {
    // The log keeps growing over a test, so the check is for one entry more than before, not for a
    // total of one.
    const std::size_t before = answers.entries().size();
    EXPECT_TRUE(invoke_handler(handlers, app, std::move(message)));
    const auto entries = answers.entries();
    EXPECT_EQ(entries.size(), before + 1) << "one answer per command";
    // The EXPECT above does not stop the test, so an empty log must be handled here before back()
    // is called.
    return entries.empty() ? Answer{} : entries.back().answer;
  }

  // Quotes and escapes text the way a reply does, so expected messages can be written plainly even
  // when they contain quotes.
  static std::string json_string(std::string_view text) {
    std::string out;
    fin_json::json_write_str(out, text);
    return out;
  }

  // Members are destroyed in reverse order, so the log, declared first, outlives the app and the
  // handlers.
  AnswerLog answers;
  TestAppHandle app;
  std::shared_ptr<ProbeHolder> holder;
  CommandHandlers handlers;
};

// Arguments are read left to right and the first failure ends the command. The range rows sit on
// the limits: 4294967295 fits u32 and 4294967296 does not, while 9223372036854775808 is one past
// the largest i64. A number written with a fraction or exponent is refused for an integer even
// when it is whole, as 5.0 and 1e2 show.
TEST_F(FrameTest, ReadsArgumentsInOrderAndStopsAtTheFirstFailure) {
  const std::string frame = "invalid args `{}` for command `set_opening_balance`: {}";
  auto refused = [&](std::string_view key, std::string_view reason) {
    return fmt::format(fmt::runtime(frame), key, reason);
  };
  // For an ok row, reply is finished JSON and is compared as it stands. For a refused row it is
  // plain text, which the loop passes through json_string first.
  const struct {
    std::string payload;
    std::string reply;  // the reply value, or the error's text
    bool ok;
  } cases[] = {
      {R"({})", refused("accountId", "command set_opening_balance missing required key accountId"),
       false},
      {R"({"accountId":7})",
       refused("count", "command set_opening_balance missing required key count"), false},
      // The first bad argument is reported; count is never looked at.
      {R"({"accountId":"7"})", refused("accountId", "invalid type: string \"7\", expected i64"),
       false},
      {R"({"accountId":12.5,"count":1,"label":"x"})",
       refused("accountId", "invalid type: floating point `12.5`, expected i64"), false},
      {R"({"accountId":5.0,"count":1,"label":"x"})",
       refused("accountId", "invalid type: floating point `5.0`, expected i64"), false},
      {R"({"accountId":1e2,"count":1,"label":"x"})",
       refused("accountId", "invalid type: floating point `100.0`, expected i64"), false},
      {R"({"accountId":9223372036854775808,"count":1,"label":"x"})",
       refused("accountId", "invalid value: integer `9223372036854775808`, expected i64"), false},
      {R"({"accountId":7,"count":-1,"label":"x"})",
       refused("count", "invalid value: integer `-1`, expected u32"), false},
      {R"({"accountId":7,"count":4294967296,"label":"x"})",
       refused("count", "invalid value: integer `4294967296`, expected u32"), false},
      {R"({"accountId":7,"count":1,"note":5,"label":"x"})",
       refused("note", "invalid type: integer `5`, expected a string"), false},
      {R"({"accountId":7,"count":1,"note":"n","label":null})",
       refused("label", "invalid type: null, expected a string"), false},
      {R"({"accountId":7,"count":1,"note":"n"})",
       refused("label", "command set_opening_balance missing required key label"), false},
      // A payload that is no object has no keys.
      {R"([7,1,null,"x"])",
       refused("accountId", "command set_opening_balance missing required key accountId"), false},
      {R"("7")", refused("accountId", "command set_opening_balance missing required key accountId"),
       false},
      // Null and a missing key both mean none for an optional argument; extra keys are ignored.
      {R"({"accountId":7,"count":1,"note":null,"label":"x"})", json_string("7 1 - x"), true},
      {R"({"accountId":7,"count":4294967295,"label":"x"})", json_string("7 4294967295 - x"), true},
      {R"({"accountId":-9223372036854775808,"count":0,"note":"n","label":"","extra":[1]})",
       json_string("-9223372036854775808 0 n "), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Both counters add up over all the rows, so each row compares with the values just before its
    // own command.
    const int calls = holder->probe.calls;
    const int locks = holder->locks;
    const Answer answer = run("set_opening_balance", c.payload);
    if (c.ok) {
      EXPECT_EQ(answer.kind, Answer::Kind::reply);
      EXPECT_EQ(answer.json, c.reply);
      EXPECT_EQ(holder->probe.calls, calls + 1);
      EXPECT_EQ(holder->locks, locks + 1);
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::error);
      EXPECT_EQ(answer.json, json_string(c.reply));
      EXPECT_EQ(holder->probe.calls, calls) << "a refused argument calls nothing";
      EXPECT_EQ(holder->locks, locks) << "a refused argument takes no lock";
    }
  }

  // A bytes payload is not parsed as JSON. It is refused at the first key with a reason of its
  // own, different from the missing-key text that an empty object gets.
  const Answer bytes = run(answers.bytes_message("set_opening_balance", {0x7b, 0x7d}));
  EXPECT_EQ(bytes.kind, Answer::Kind::error);
  EXPECT_EQ(bytes.json,
            json_string(refused("accountId",
                                "command set_opening_balance expected a value for key accountId "
                                "but the IPC call used a bytes payload")));
}

TEST_F(FrameTest, RepliesResultsAndErrorsByTheirJsonForms) {
  EXPECT_EQ(run("set_budget", R"({"category":"Food"})").json, "null");
  const Answer refused = run("set_budget", R"({"category":""})");
  EXPECT_EQ(refused.kind, Answer::Kind::error);
  EXPECT_EQ(refused.json, "\"Choose a category.\"");

  // Integers are converted for a floating argument; a list reads each element by its kind.
  EXPECT_EQ(run("mortgage_offset", R"({"values":[1,2,3],"factor":2})").json, "12.0");
  // One bad element refuses the whole list. The error names the argument values and the offending
  // number, but not its position.
  const Answer bad_element = run("mortgage_offset", R"({"values":[1,2.5],"factor":2})");
  EXPECT_EQ(bad_element.json,
            json_string("invalid args `values` for command `mortgage_offset`: invalid type: "
                        "floating point `2.5`, expected i64"));

  EXPECT_EQ(run("os_notify", R"({"count":2})").json, "null");
  ASSERT_EQ(app.shown.shown.size(), 1u);
  EXPECT_EQ(app.shown.shown[0].body, "2 new");
  // From here show returns this text as its error, and the command passes it on unchanged.
  app.shown.fail = "Notifications are turned off.";
  EXPECT_EQ(run("os_notify", R"({"count":2})").json, "\"Notifications are turned off.\"");
}

// Checks the lock at the very moment of the answer, from inside the resolver, since a check after
// invoke_handler returns could not tell which came first. One command is refused before the call
// and the other runs it.
TEST_F(FrameTest, AnswersOnlyOnceTheLockIsReleased) {
  std::vector<bool> free_when_answered;
  Resolver resolver([&](Answer) {
    const bool free = holder->mutex.try_lock();
    if (free) holder->mutex.unlock();
    free_when_answered.push_back(free);
  });
  // The result is true although the command is answered with an error, so it does not report the
  // command's success.
  EXPECT_TRUE(invoke_handler(
      handlers, app, CommandMessage{"set_budget", fin_json::Value::object(), std::move(resolver)}));
  ASSERT_EQ(holder->probe.calls, 0) << "the missing key is refused before the call";

  Resolver second([&](Answer) {
    const bool free = holder->mutex.try_lock();
    if (free) holder->mutex.unlock();
    free_when_answered.push_back(free);
  });
  fin_json::Value args;
  args.set("category", "Food");
  EXPECT_TRUE(invoke_handler(handlers, app, CommandMessage{"set_budget", args, std::move(second)}));
  EXPECT_EQ(holder->probe.calls, 1);
  // Two entries also prove that each resolver ran exactly once.
  EXPECT_EQ(free_when_answered, (std::vector<bool>{true, true}));
}

TEST_F(FrameTest, StateThatIsNotManagedIsTheWholeReply) {
  // download_model's state was never registered.
  const Answer answer = run("model_settings", R"({"prefix":"x"})");
  EXPECT_EQ(answer.kind, Answer::Kind::error);
  EXPECT_EQ(answer.json,
            json_string("state not managed for field `state` on command `model_settings`. You "
                        "must call `.manage()` before using this command"));

  // The handlers were added long before this state, and the same command now works, so the state
  // is looked up on each call and not when the handler is added.
  ASSERT_TRUE(app.managed.manage(std::make_shared<DownloadState>()));
  EXPECT_EQ(run("model_settings", R"({})").json, "\"small\"");
  EXPECT_EQ(run("model_settings", R"({"prefix":"big-"})").json, "\"big-small\"");
}

TEST_F(FrameTest, AFaultInTheCallReleasesTheLockAndAnswers) {
  // Counting from a baseline keeps records left by earlier tests out of the comparison.
  const auto records_before = testing::log_records().size();
  const Answer fault = run("close_month", "{}");
  EXPECT_EQ(fault.kind, Answer::Kind::error);
  EXPECT_EQ(fault.json, json_string("The command close_month stopped on an internal error."));

  // The lock must be given back straight away, or the next command on the same holder would block
  // on it.
  ASSERT_TRUE(holder->mutex.try_lock()) << "the lock was left held";
  holder->mutex.unlock();

  const auto records = testing::log_records();
  ASSERT_EQ(records.size(), records_before + 1);
  EXPECT_EQ(records.back(),
            "ERROR vantry_desktop_lib command close_month stopped on an internal error");

  // Later commands run as usual (the count includes the failed call).
  const Answer next = run("reopen_month", "{}");
  EXPECT_EQ(next.kind, Answer::Kind::reply);
  // The one call counted is the explode above; calls_made adds nothing.
  EXPECT_EQ(next.json, "1");
}

TEST(FrameAsync, ATaskAnswersOnceFromTheRuntime) {
  // Stands outside the inner scope because tasks write to it until the app is gone.
  AnswerLog answers;
  {
    TestAppHandle app;
    CommandHandlers handlers;
    handlers.add("ask", frame::task_command<&double_later, "n">());
    EXPECT_TRUE(invoke_handler(handlers, app, answers.message("ask", R"({"n":21})")));
    EXPECT_TRUE(invoke_handler(handlers, app, answers.message("ask", R"({"n":"x"})")));
    EXPECT_TRUE(invoke_handler(handlers, app, answers.message("ask", R"({"n":-1})")));
    EXPECT_TRUE(invoke_handler(handlers, app, answers.message("ask", R"({"n":4})")));
    // Waits for all four answers before the app is destroyed. The entries are counted only after
    // the scope ends, so a second answer from a task would be noticed too.
    answers.wait_for(4);
  }  // the runtime has finished every task here

  auto entries = answers.entries();
  ASSERT_EQ(entries.size(), 4u) << "each task answers exactly once";
  std::vector<std::string> texts;
  for (const auto& entry : entries) {
    // This holds for the refused argument and the thrown error as well: both are answered off the
    // calling thread.
    EXPECT_NE(entry.thread, std::this_thread::get_id());
    texts.push_back(entry.answer.json);
  }
  // Tasks may finish in any order, so the texts are sorted before comparing. The order is by
  // character: the quote that opens an error comes before digits, and "42" comes before "8".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "\"The command ask stopped on an internal error.\"",
                       "\"invalid args `n` for command `ask`: invalid type: string \\\"x\\\", "
                       "expected i64\"",
                       "42",
                       "8",
                   }));
}

// Uses the real App, whose holder is SharedApp. The first call comes before the holder is managed
// and gets the unmanaged-state error; the second, through the same handler, reads the stored
// setting.
TEST(FrameApp, ReachesTheAppThroughItsSharedHolder) {
  TestAppHandle app;
  AnswerLog answers;
  CommandHandlers handlers;
  handlers.add("library_folder", frame::app_command<&fin_app::App::read_setting, "key">());

  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("library_folder", R"({"key":"k"})")));
  ASSERT_EQ(answers.entries().size(), 1u);
  EXPECT_EQ(answers.entries()[0].answer.json,
            "\"state not managed for field `state` on command `library_folder`. You must call "
            "`.manage()` before using this command\"");

  auto shared = std::make_shared<fin_app::SharedApp>(
      fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  // The setting is written through the holder's own access function, so the later command must
  // reach this very App to answer "kept".
  shared->with([](fin_app::App& a) { fin_app::test_support::put_setting(a, "k", "kept"); });
  ASSERT_TRUE(app.managed.manage(shared));
  EXPECT_TRUE(invoke_handler(handlers, app, answers.message("library_folder", R"({"key":"k"})")));
  ASSERT_EQ(answers.entries().size(), 2u);
  EXPECT_EQ(answers.entries()[1].answer.json, "\"kept\"");
}

}  // namespace
}  // namespace vantry_desktop_lib
