/*
 * Checks the cloud and local routing against fakes that stand in for both models. Each fake notes
 * the calls it receives and gives a canned reply, so a test can tell which side ran, with which
 * prompt, and what was left in the log and the notice. The fixture ties the fakes and the shared
 * cells to one router, and the tests then look at those same objects. Log entries come back newest
 * first, so after a fallback entry 0 is the local call and entry 1 the cloud call before it.
 */
#include "fin_app/assistant/ai_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fin_app::ai_router {
namespace {

using Result = std::expected<std::string, std::string>;

// The defaulted equality lets a test compare a whole call, or a whole list of calls, in one
// expectation.
struct Call {
  std::string kind;  // "complete" or "run_task"
  std::string task;
  std::string prompt;
  bool operator==(const Call&) const = default;
};

// Its replies name the method and the task, so the returned text alone proves that the local side
// answered and by which path.
class FakeLocal : public TextModel {
 public:
  Result complete(std::string_view prompt) const override {
    // The task stays empty, which keeps a plain completion distinct from run_task with "whatif".
    calls.push_back({"complete", "", std::string(prompt)});
    return "local complete";
  }
  Result run_task(std::string_view task, std::string_view prompt) const override {
    calls.push_back({"run_task", std::string(task), std::string(prompt)});
    // The one way to make the local model fail. No feature lists "fail", so the router treats it
    // as an "assistant" task.
    if (task == "fail") return std::unexpected(std::string("The model stopped."));
    return "local " + std::string(task);
  }
  // Mutable because the overridden methods are const and still have to note the call.
  mutable std::vector<Call> calls;
};

// Gives the same reply to every call, success or failure, as chosen when it is built.
class FakeCloud : public CloudTaskRunner {
 public:
  explicit FakeCloud(std::expected<CloudAnswer, CloudFailure> reply) : reply(std::move(reply)) {}
  std::expected<CloudAnswer, CloudFailure> run_task(std::string_view task,
                                                    std::string_view prompt) const override {
    calls.push_back({"run_task", std::string(task), std::string(prompt)});
    return reply;
  }
  std::expected<CloudAnswer, CloudFailure> reply;
  mutable std::vector<Call> calls;
};

struct Fixture {
  // By default "categorize" is left off the cloud list, a local model exists and minimising is on.
  // Each test changes only what it is about.
  explicit Fixture(std::expected<CloudAnswer, CloudFailure> reply,
                   std::vector<std::string> features = {"assistant", "explain"},
                   bool with_local = true, bool minimize = true)
      : cloud(std::make_shared<FakeCloud>(std::move(reply))),
        local(with_local ? std::make_shared<FakeLocal>() : nullptr),
        router(CloudRouterSetup{std::move(features), cloud, notice, names, log, local, minimize}) {
    // Filled in after the router was built: the router shares the cell and reads it on each run,
    // so it still sees the name.
    names->replace({"Jane Doe"});
  }
  // Members are initialised in the order they are declared, whatever the initialiser list says.
  // The router copies all these pointers and so has to come last.
  std::shared_ptr<AiNoticeCell> notice = std::make_shared<AiNoticeCell>();
  std::shared_ptr<PeopleNamesCell> names = std::make_shared<PeopleNamesCell>();
  std::shared_ptr<AiActivityLog> log = std::make_shared<AiActivityLog>();
  std::shared_ptr<FakeCloud> cloud;
  // Null when built without a local model, which the router takes as having no fallback.
  std::shared_ptr<FakeLocal> local;
  CloudRouter router;
};

// "Person A" is the placeholder that minimising puts in for the fixture's one name, so a restored
// answer must read "Jane Doe".
const CloudAnswer kAnswer{"{\"text\":\"Person A can retire\"}", 3};
const CloudFailure kOffline{"OFFLINE", "Plover AI cloud isn't reachable.", 0};

TEST(FeatureOf, TasksAndTheDefault) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"whatif", "assistant"},         {"ask_route", "assistant"},
      {"categorize", "categorize"},    {"name_statement", "categorize"},
      {"explain", "explain"},          {"suggest_assumptions", "explain"},
      {"estimate_value", "assistant"}, {"no_such_task", "assistant"}};
  for (const auto& [task, feature] : cases) EXPECT_EQ(feature_of(task), feature) << task;
}

TEST(CloudRouterTest, FeaturesOffTheCloudRunLocallyAndLeaveTheNotice) {
  // A working cloud with an empty feature list: the list alone keeps the tasks on this computer.
  Fixture f(kAnswer, {});
  const AiNotice earlier{"busy", "earlier", std::nullopt};
  f.notice->set(earlier);
  for (const char* task : {"whatif", "categorize", "explain", "estimate_value"}) {
    EXPECT_EQ(f.router.run_task(task, "Jane Doe"), "local " + std::string(task));
  }
  EXPECT_TRUE(f.cloud->calls.empty());
  // Only a cloud attempt may change the notice, so the earlier one has to survive four local runs.
  EXPECT_EQ(f.notice->get(), earlier);
  ASSERT_EQ(f.log->entries().size(), 4u);
  EXPECT_EQ(f.log->entries().front().engine, "local");
  // The local model sees the prompt as given.
  EXPECT_EQ(f.local->calls.back().prompt, "Jane Doe");

  Fixture only_assistant(kAnswer, {"assistant"});
  EXPECT_TRUE(only_assistant.router.run_task("estimate_value", "x"));
  EXPECT_TRUE(only_assistant.router.run_task("no_such_task", "x"));
  EXPECT_EQ(only_assistant.router.run_task("categorize", "x"), "local categorize");
  // Two of the three tasks went out: the unlisted ones follow "assistant", while "categorize" is
  // not on this list.
  EXPECT_EQ(only_assistant.cloud->calls.size(), 2u);
}

TEST(CloudRouterTest, AnswerIsMinimisedOutAndRestoredBack) {
  Fixture f(kAnswer);
  f.notice->set({"unreachable", "earlier", std::nullopt});
  // The reply shows the name again although the cloud only ever saw the placeholder.
  EXPECT_EQ(f.router.run_task("explain", "Mail jane@x.org about Jane Doe"),
            "{\"text\":\"Jane Doe can retire\"}");
  ASSERT_EQ(f.cloud->calls.size(), 1u);
  EXPECT_EQ(f.cloud->calls[0].prompt, "Mail [email] about Person A");
  // A good cloud answer clears the notice left by an earlier failure.
  EXPECT_EQ(f.notice->get(), std::nullopt);
  const auto entries = f.log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].engine, "cloud");
  EXPECT_TRUE(entries[0].ok);
  EXPECT_EQ(entries[0].credits, 3u);
  // The entry counts the minimised text. It is plain ASCII, so its byte size equals its character
  // count.
  EXPECT_EQ(entries[0].prompt_chars, std::string("Mail [email] about Person A").size());
  EXPECT_EQ(entries[0].reply_chars, kAnswer.text.size());
  EXPECT_EQ(entries[0].error, std::nullopt);
  // The time itself varies, so only the length of the stamp is compared, 19 characters.
  EXPECT_EQ(entries[0].at.size(), std::string("2026-01-01 00:00:00").size());
  EXPECT_TRUE(f.local->calls.empty());

  // Without minimising the prompt leaves as it is and nothing comes back replaced; credits 0
  // leave the entry without any.
  Fixture plain(CloudAnswer{"Person A", 0}, {"assistant"}, true, false);
  // Goes in as a completion and reaches the cloud as the task "whatif".
  EXPECT_EQ(plain.router.complete("Jane Doe"), "Person A");
  EXPECT_EQ(plain.cloud->calls.at(0), (Call{"run_task", "whatif", "Jane Doe"}));
  EXPECT_EQ(plain.log->entries().at(0).credits, std::nullopt);
  EXPECT_EQ(plain.log->entries().at(0).task, "whatif");

  // A name holding a double quote still gives a readable JSON answer.
  Fixture quoted(CloudAnswer{"{\"who\":\"Person A\"}", 1});
  quoted.names->replace({"Al \"Big\" Lee"});
  // The quotes in the name must come back escaped, or they would end the JSON string early.
  EXPECT_EQ(quoted.router.run_task("whatif", "Al \"Big\" Lee retires"),
            "{\"who\":\"Al \\\"Big\\\" Lee\"}");
}

TEST(CloudRouterTest, SizeCapAfterMinimising) {
  // The last size that is sent and the first that is not.
  for (const std::size_t size : {std::size_t{60'000}, std::size_t{60'001}}) {
    SCOPED_TRACE(size);
    Fixture f(kAnswer);
    // A run of one letter holds no name or address, so minimising leaves its length alone.
    const std::string prompt(size, 'a');
    const Result result = f.router.run_task("whatif", prompt);
    const auto entries = f.log->entries();
    if (size == 60'000) {
      EXPECT_EQ(f.cloud->calls.size(), 1u);
      EXPECT_EQ(entries.at(0).engine, "cloud");
      continue;
    }
    EXPECT_TRUE(f.cloud->calls.empty());
    EXPECT_EQ(result, "local whatif");
    // A single entry: the prompt that was never sent leaves no trace as a cloud call.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].engine, "local");
    const auto notice = f.notice->get();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, "too_large");
    EXPECT_EQ(notice->message,
              "That was too much to send to Plover AI cloud. Answered on this computer instead.");
  }
  // Counted after minimising: the placeholders are shorter than the addresses they replace.
  Fixture f(kAnswer);
  // 59,990 letters plus 29 characters make 60,019, over the cap. With the address replaced by
  // "[email]" the tail is 8 characters and the total 59,998, which fits.
  std::string prompt(59'990, 'a');
  prompt += " x@verylongdomain.example.org";
  ASSERT_GT(prompt.size(), 60'000u);
  (void)f.router.run_task("whatif", prompt);
  EXPECT_EQ(f.cloud->calls.size(), 1u);
}

TEST(CloudRouterTest, OfflineWithAndWithoutLocalModel) {
  Fixture f{std::unexpected(kOffline)};
  EXPECT_EQ(f.router.run_task("whatif", "q"), "local whatif");
  EXPECT_EQ(f.notice->get(), (AiNotice{"unreachable",
                                       "Plover AI cloud isn't reachable. Answered on this "
                                       "computer instead.",
                                       std::nullopt}));
  auto entries = f.log->entries();
  // Both attempts are logged, the failed cloud call first and the local one after it.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].engine, "local");
  EXPECT_TRUE(entries[0].ok);
  EXPECT_EQ(entries[1].engine, "cloud");
  EXPECT_FALSE(entries[1].ok);
  EXPECT_EQ(entries[1].error, kOffline.message);
  EXPECT_EQ(entries[1].reply_chars, 0u);

  Fixture none{std::unexpected(kOffline), {"assistant"}, false};
  // With no fallback the caller gets the missing-model error, not the cloud's. The cloud's reason
  // appears only in the notice.
  EXPECT_EQ(none.router.run_task("whatif", "q"), std::unexpected(std::string(kNoLocalModel)));
  EXPECT_EQ(none.notice->get(),
            (AiNotice{"no_local",
                      "Plover AI cloud isn't reachable. The model on this computer isn't "
                      "installed yet, so Vantry used its built-in rules.",
                      std::nullopt}));
  entries = none.log->entries();
  // Just the cloud call is logged, as no local model ran.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].engine, "cloud");

  // A failure's credits are kept in its entry; a local failure passes through unchanged.
  Fixture spent{std::unexpected(CloudFailure{"INVALID", "Bad answer.", 2})};
  // Both sides fail here, and the caller sees the local error word for word.
  EXPECT_EQ(spent.router.run_task("fail", "q"), std::unexpected(std::string("The model stopped.")));
  entries = spent.log->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].credits, 2u);
  EXPECT_EQ(entries[0].error, "The model stopped.");
}

// Each row gives a code, the message that came with it, and the kind and opening sentence
// expected. The last three rows use codes with no wording of their own, so their message is quoted
// in brackets.
TEST(FailureNotice, Table) {
  struct Case {
    const char* code;
    const char* message;
    const char* kind;
    const char* first;
  };
  const std::vector<Case> cases = {
      {"RATE", "", "busy", "Plover AI cloud is busy right now."},
      {"PAUSED", "", "paused", "Plover AI cloud is paused or not answering right now."},
      {"TOO_LARGE", "", "too_large", "That was too much to send to Plover AI cloud."},
      {"INVALID", "", "bad_answer", "Plover AI cloud's answer didn't fit what Vantry asked for."},
      {"OFFLINE", "", "unreachable", "Plover AI cloud isn't reachable."},
      {"REFUSED", "Service down...", "unreachable",
       "Plover AI cloud couldn't answer (Service down)."},
      {"REFUSED", "unknown model task foo", "unreachable",
       "Plover AI cloud couldn't answer (unknown model task foo)."},
      {"SOMETHING", "Odd. Really.", "unreachable",
       "Plover AI cloud couldn't answer (Odd. Really)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(failure_notice(c.code, c.message, true),
              (AiNotice{c.kind, std::string(c.first) + " Answered on this computer instead.",
                        std::nullopt}));
    // Without a local model the kind no longer depends on the code.
    EXPECT_EQ(failure_notice(c.code, c.message, false).kind, "no_local");
  }
}

TEST(LoggedLocalModelTest, RecordsEveryCall) {
  auto inner = std::make_shared<FakeLocal>();
  auto log = std::make_shared<AiActivityLog>();
  const LoggedLocalModel model(inner, log);
  // The accented letter takes two bytes in UTF-8, so the six-byte prompt must be logged as 5
  // characters.
  EXPECT_EQ(model.complete("héllo"), "local complete");
  EXPECT_EQ(model.run_task("fail", "p"), std::unexpected(std::string("The model stopped.")));
  EXPECT_EQ(inner->calls,
            (std::vector<Call>{{"complete", "", "héllo"}, {"run_task", "fail", "p"}}));
  const auto entries = log->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].task, "whatif");
  EXPECT_EQ(entries[1].prompt_chars, 5u);
  // "local complete" has 14 characters.
  EXPECT_EQ(entries[1].reply_chars, 14u);
  EXPECT_TRUE(entries[1].ok);
  EXPECT_EQ(entries[1].engine, "local");
  EXPECT_EQ(entries[1].credits, std::nullopt);
  EXPECT_EQ(entries[0].task, "fail");
  EXPECT_FALSE(entries[0].ok);
  // A failed call has no reply to count, so the length stays at zero and the error text is kept
  // instead.
  EXPECT_EQ(entries[0].reply_chars, 0u);
  EXPECT_EQ(entries[0].error, "The model stopped.");
}

}  // namespace
}  // namespace fin_app::ai_router
