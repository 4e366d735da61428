/*
 * Drives the real worker thread with a scripted backend and checks both the replies and the order
 * of backend calls. Most tests hold the gate or wait for a count of events before they queue more,
 * which pins the worker to a known point without guessing at timing. The last two cases exercise
 * the reply channel alone, with no worker.
 */
#include "fin_ai/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fin_ai/runtime_thread.h"
#include "fin_ai/testing/scripted_backend.h"

namespace fin_ai::worker {
namespace {

using fin_ai::testing::Script;
using fin_ai::testing::ScriptedBackend;
using ::testing::ElementsAre;

// Far longer than a test runs, so no idle "unload" slips into the expected events.
constexpr auto kLongIdle = std::chrono::hours(1);

// Keeps its own pointer to the script, so events and the end of the backend can still be observed
// once the worker has been let go.
struct Running {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<Worker> worker;

  explicit Running(std::chrono::nanoseconds idle = kLongIdle) {
    worker = spawn_model_worker(std::make_unique<ScriptedBackend>(script), idle);
  }
  // Lets go of the handle and waits until the thread has ended.
  ~Running() {
    // The gate must open before the handle goes; a generation still held would keep the guard
    // waiting for its full 30 seconds.
    script->release();
    worker.reset();
    EXPECT_TRUE(script->wait_until_gone());
  }

  ReplyReceiver submit(std::string prompt, std::uint8_t level = 1) {
    return submit_job(*worker, Priority{level}, GenerationRequest{std::move(prompt), {}, 10, 0});
  }
};

// Folds the three possible results into one string: a closed channel, an error, or the reply text.
std::string text_of(ReplyReceiver& receiver) {
  std::optional<Outcome> outcome = receiver.receive();
  if (!outcome) return "<closed>";
  if (!outcome->has_value()) return "<error " + outcome->error().text() + ">";
  return **outcome;
}

TEST(ModelWorker, RunsOneLevelInSubmissionOrderOnOneLoad) {
  Running run;
  run.script->hold();
  ReplyReceiver a = run.submit("a");
  // Two events mean that `a` has left the queue and sits at the gate, so `b` and `c` are sure to
  // be queued behind it.
  ASSERT_TRUE(run.script->wait_for_events(2));  // loaded, generating a
  ReplyReceiver b = run.submit("b");
  ReplyReceiver c = run.submit("c");
  run.script->release();
  EXPECT_EQ(text_of(a), "reply to a");
  EXPECT_EQ(text_of(b), "reply to b");
  EXPECT_EQ(text_of(c), "reply to c");
  EXPECT_THAT(run.script->events(), ElementsAre("load", "generate a", "generate b", "generate c"));
}

TEST(ModelWorker, AHigherLevelOvertakesQueuedJobsButNotTheRunningOne) {
  Running run;
  run.script->hold();
  ReplyReceiver a = run.submit("a");
  ASSERT_TRUE(run.script->wait_for_events(2));
  ReplyReceiver b = run.submit("b");
  ReplyReceiver c = run.submit("c");
  // Submitted last but at level 2, so it runs before `b` and `c`. The job `a` was already taken
  // off the heap and cannot be overtaken.
  ReplyReceiver urgent = run.submit("urgent", 2);
  run.script->release();
  for (ReplyReceiver* receiver : {&a, &b, &c, &urgent}) EXPECT_NE(text_of(*receiver), "<closed>");
  EXPECT_THAT(run.script->events(),
              ElementsAre("load", "generate a", "generate urgent", "generate b", "generate c"));
}

TEST(ModelWorker, FreesTheModelAfterTheIdleTimeAndLoadsItAgain) {
  Running run(std::chrono::milliseconds(1));
  ReplyReceiver first = run.submit("first");
  EXPECT_EQ(text_of(first), "reply to first");
  // The third event is the "unload", so the second job is submitted only after the model was freed
  // and has to load it again.
  ASSERT_TRUE(run.script->wait_for_events(3));
  ReplyReceiver second = run.submit("second");
  EXPECT_EQ(text_of(second), "reply to second");
  const std::vector<std::string> events = run.script->events();
  // With an idle time of 1 ms another "unload" may already have followed the second reply, so only
  // the first five events are compared.
  ASSERT_GE(events.size(), 5u);
  EXPECT_THAT(std::vector(events.begin(), events.begin() + 5),
              ElementsAre("load", "generate first", "unload", "load", "generate second"));
}

TEST(ModelWorker, AFailedLoadAnswersItsJobAndTheNextJobLoadsAgain) {
  Running run;
  run.script->fail_next_load(Error::not_found("model file /models/missing.gguf"));
  ReplyReceiver first = run.submit("first");
  EXPECT_EQ(text_of(first), "<error not found: model file /models/missing.gguf>");
  ReplyReceiver second = run.submit("second");
  EXPECT_EQ(text_of(second), "reply to second");
  // There is no "generate first": a failed load answers the job directly and skips the generation.
  EXPECT_THAT(run.script->events(), ElementsAre("load failed", "load", "generate second"));
}

TEST(ModelWorker, AGenerationErrorIsThatJobsAnswerOnly) {
  Running run;
  // One scripted answer serves one generation, so the second job falls back to the default reply.
  run.script->answer(std::unexpected(Error::other("llama.cpp: decode: out of memory")));
  ReplyReceiver first = run.submit("first");
  ReplyReceiver second = run.submit("second");
  EXPECT_EQ(text_of(first), "<error llama.cpp: decode: out of memory>");
  EXPECT_EQ(text_of(second), "reply to second");
}

TEST(ModelWorker, StopAnswersTheRunningJobFreesTheModelAndClosesTheQueue) {
  auto script = std::make_shared<Script>();
  std::optional<Worker> worker =
      spawn_model_worker(std::make_unique<ScriptedBackend>(script), kLongIdle);
  script->hold();
  ReplyReceiver running = submit_job(*worker, Priority{}, GenerationRequest{"running", {}, 10, 0});
  ASSERT_TRUE(script->wait_for_events(2));
  ReplyReceiver queued = submit_job(*worker, Priority{}, GenerationRequest{"queued", {}, 10, 0});
  Worker copy = *worker;
  // `copy` still shares the guard, so the worker keeps running after this.
  worker.reset();
  // The running job goes on a little after the last holder has let go.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    script->release();
  });
  // The guard's destructor runs inside this assignment and blocks until the releaser opens the
  // gate, about 100 ms later and well within the stop limit.
  copy = Worker{};  // the last holder lets go: the guard stops the worker and waits for it
  // The thread has ended by now: its job answered, its model freed, its backend gone.
  EXPECT_THAT(script->events(), ElementsAre("load", "generate running", "unload"));
  releaser.join();
  EXPECT_EQ(text_of(running), "reply to running");
  // The job was still on the heap when the worker saw the stop, so its sender was dropped unsent.
  EXPECT_EQ(text_of(queued), "<closed>");
  ASSERT_TRUE(script->wait_until_gone());
}

TEST(ModelWorker, ASubmissionAfterTheThreadEndedIsClosedAtOnce) {
  auto script = std::make_shared<Script>();
  Worker worker = spawn_model_worker(std::make_unique<ScriptedBackend>(script), kLongIdle);
  stop_model_worker(*worker.shared);
  // The backend is destroyed only after the loop has set `ended`, so the submission below is
  // certain to be turned away.
  ASSERT_TRUE(script->wait_until_gone());
  ReplyReceiver late = submit_job(worker, Priority{}, GenerationRequest{"late", {}, 10, 0});
  EXPECT_EQ(text_of(late), "<closed>");
  // Nothing was ever loaded, so even the unload at the stop left no event.
  EXPECT_TRUE(script->events().empty());
}

// Moving each end into an inner scope destroys it there; the moved-from original holds no slot and
// does nothing when it goes.
TEST(ReplyChannel, ADroppedSenderClosesAndASendToNobodyIsHarmless) {
  auto [sender, receiver] = reply_channel();
  { ReplySender dropped = std::move(sender); }
  EXPECT_FALSE(receiver.receive().has_value());

  auto [lonely_sender, gone] = reply_channel();
  { ReplyReceiver dropped = std::move(gone); }
  lonely_sender.send(std::string("nobody hears this"));
}

TEST(ReplyChannelDeathTest, WaitingOnARuntimeThreadIsAFault) {
  // This style runs the death test in a freshly started copy of the test program, which avoids
  // forking while other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto wait_on_runtime_thread = [] {
    set_runtime_thread(true);
    std::pair<ReplySender, ReplyReceiver> channel = reply_channel();
    (void)channel.second.receive();
  };
  EXPECT_DEATH(wait_on_runtime_thread(), "asynchronous task runtime");
  // The mark was set only in the child process, so this one must still be unmarked.
  EXPECT_FALSE(is_runtime_thread());
}

}  // namespace
}  // namespace fin_ai::worker
