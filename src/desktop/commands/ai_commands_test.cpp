// The cloud assistant's status through the program's own entry: the notice read under the App
// lock, the health request made after its release.

#include "desktop/commands/ai_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "desktop/plover_ai.h"
#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/ai_settings.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;
namespace cloud = fin_ai::cloud;

class AiCloudStatusTest : public testing::ProgramEntryTest {
 protected:
  // No cloud is registered here, so that a test can also run the command without one; the others
  // call `manage_cloud` themselves.
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // A PloverCloud over a transport that answers every request with `reply`.
  void manage_cloud() {
    // The transport captures the fixture and reads `reply` at the time of each request, so a test
    // can change the answer between calls without registering a new client.
    auto client = std::make_shared<cloud::CloudClient>(
        "0.5.1", "linux",
        [this](cloud::CloudRequest request) -> std::expected<cloud::CloudResponse, std::string> {
          requests.push_back(request.method + " " + request.path);
          // Asked from inside the request, while the command is still waiting for its answer. It
          // is true only if the command let go of the App lock before it called the cloud.
          app_free_during_request = app_lockable_by_another_thread();
          return reply;
        },
        [](std::int64_t, std::string_view) {
          // A fixed signature keeps the test independent of any real key.
          return cloud::Signature{"id", "sig"};
        });
    ASSERT_TRUE(handle.managed.manage(std::make_shared<PloverCloud>(client)));
  }

  // Whether another thread gets the App lock within a few seconds. The thread is left to
  // finish by itself, so a lock still held cannot hang the test.
  bool app_lockable_by_another_thread() {
    // The promise and the App are shared with the detached thread, which may still be waiting for
    // the lock after this function has returned. References to locals would dangle in that case.
    auto got = std::make_shared<std::promise<void>>();
    std::future<void> done = got->get_future();
    std::thread([app = shared, got] {
      auto guard = app->lock();
      got->set_value();
    }).detach();
    // A future taken from a promise does not block when it is destroyed, unlike one from
    // `std::async`, so the function does return after 5 seconds.
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  std::expected<cloud::CloudResponse, std::string> reply;
  std::vector<std::string> requests;
  bool app_free_during_request = false;
};

TEST_F(AiCloudStatusTest, ModeFromTheHealthCheckAndTheNotice) {
  reply = cloud::CloudResponse{200, R"({"mode":"ok"})"};
  manage_cloud();
  expect_reply(run("ai_cloud_status"), R"({"mode":"ok","notice":null})");
  // One status call makes exactly one request, and the service's own mode text "ok" is passed on
  // as it is.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /v1/health"}));
  EXPECT_TRUE(app_free_during_request);

  // The guard is a temporary that lasts to the end of this statement. Held any longer, it would
  // keep the command below from reading the notice.
  shared->lock()->set_ai_notice(
      {"unreachable", "Plover AI cloud isn't reachable. Answered on this computer instead.",
       std::nullopt});
  // Mode and notice have separate sources: the health check says "ok" now, while the notice still
  // tells of an earlier failure.
  expect_reply(run("ai_cloud_status"),
               R"({"mode":"ok","notice":{"kind":"unreachable","message":"Plover AI cloud isn't )"
               R"(reachable. Answered on this computer instead.","resetsAt":null}})");
}

TEST_F(AiCloudStatusTest, AnyFailureIsUnreachable) {
  manage_cloud();
  // A failed connection, a 503 and a 404 with a readable body all end in the same mode. The
  // command answers with a reply, not an error, and the failed check leaves no notice behind.
  for (auto failing : std::vector<std::expected<cloud::CloudResponse, std::string>>{
           std::unexpected(std::string("could not connect")),
           cloud::CloudResponse{503, "{}"},
           cloud::CloudResponse{404, R"({"error":"no such thing"})"},
       }) {
    reply = std::move(failing);
    expect_reply(run("ai_cloud_status"), R"({"mode":"unreachable","notice":null})");
  }
  // Three calls made three requests, so a failed health check is not repeated within a call.
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(AiCloudStatusTest, NoCloudRegisteredIsAFaultAfterTheLockIsGone) {
  // The notice is read first, then the lookup finds no cloud and throws. The entry turns the
  // exception into an error answer, so the page still hears back.
  const auto answer = run("ai_cloud_status");
  EXPECT_EQ(answer.kind, Answer::Kind::error);
  EXPECT_NE(answer.json.find(R"(panicked with message \"state() called before manage() for )"
                             R"(vantry_desktop_lib::PloverCloud\")"),
            std::string::npos)
      << answer.json;
  // The next command still gets the App.
  EXPECT_TRUE(app_lockable_by_another_thread());
}

// The settings page's forms through the entry: the replies as the page reads them, and the
// settings read in both of their forms.
class AiSettingsCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
    // The App's day is fixed to 15 March 2026, so nothing here depends on the date of the run.
    shared->lock()->set_clock([] {
      return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
    });
  }
};

TEST_F(AiSettingsCommandsTest, RepliesInThePagesForms) {
  expect_reply(run("model_settings"), R"({"endpoint":"","name":""})");
  // Before anything is chosen the mode is empty, yet every feature already has an engine.
  expect_reply(run("ai_settings"),
               R"({"mode":"","features":[{"feature":"assistant","engine":"cloud"},)"
               R"({"feature":"categorize","engine":"local"},)"
               R"({"feature":"explain","engine":"cloud"}],"consented":false,"minimize":true})");
  expect_reply(run("ai_notice"), "null");
  expect_reply(run("ai_activity"), "[]");
  expect_reply(run("clear_ai_activity"), "null");

  // The failed local call is recorded first and the cloud call second. Between them they cover
  // both states of `error` and `credits`, so null and a value are each seen in the reply.
  fin_app::AiActivityEntry local{"2026-03-15 09:00:00",
                                 "whatif",
                                 false,
                                 12,
                                 3,
                                 0,
                                 "The model took too long to answer.",
                                 "local",
                                 std::nullopt};
  fin_app::AiActivityEntry cloud{"2026-03-15 09:01:00", "explain", true, 40, 5, 7,
                                 std::nullopt,          "cloud",   3};
  shared->lock()->record_ai_activity(local);
  shared->lock()->record_ai_activity(cloud);
  // The list is newest first: the cloud entry was recorded last and comes out at the top.
  expect_reply(run("ai_activity"),
               R"([{"at":"2026-03-15 09:01:00","task":"explain","ok":true,"millis":40,)"
               R"("promptChars":5,"replyChars":7,"error":null,"engine":"cloud","credits":3},)"
               R"({"at":"2026-03-15 09:00:00","task":"whatif","ok":false,"millis":12,)"
               R"("promptChars":3,"replyChars":0,"error":"The model took too long to answer.",)"
               R"("engine":"local","credits":null}])");
  expect_reply(run("clear_ai_activity"), "null");
  expect_reply(run("ai_activity"), "[]");

  // Spaces around the address and the name are removed before storing, and the IPv6 host keeps its
  // brackets.
  expect_reply(run("set_model", R"({"endpoint":" http://[::1]:8080/v1/chat/completions ",)"
                                R"("name":" llama3.2 "})"),
               R"({"endpoint":"http://[::1]:8080/v1/chat/completions","name":"llama3.2"})");
  // A name of spaces alone counts as missing, so the call is refused although the address is
  // filled in.
  expect_error(run("set_model", R"({"endpoint":"http://localhost/api/generate","name":" "})"),
               R"("Give the model's name, for example llama3.2.")");
}

TEST_F(AiSettingsCommandsTest, SettingsInputInBothForms) {
  struct Case {
    std::string_view payload;
    std::string_view mode;   // the mode after the call
    std::string_view error;  // empty: accepted
  };
  // The cases run in order on one App, so for a refused input `mode` is what the last accepted one
  // left, "local" from the third on. The array form needs exactly 4 elements: 3 and 5 are refused
  // with different texts. The object form may leave out fields and carry an unknown "x", and
  // `minimize` may be null, but `features` may not.
  const Case cases[] = {
      {R"({"input":["local",[],true,null]})", "local", ""},
      {R"({"input":{"mode":"off"}})", "off", ""},
      {R"({"input":{"mode":"local","features":[["categorize","cloud"]],"minimize":null,"x":1}})",
       "local", ""},
      {R"({"input":["local",[],true]})", "local",
       "invalid length 3, expected struct AiSettingsInput with 4 elements"},
      {R"({"input":["local",[],true,null,1]})", "local", "fewer elements in array"},
      {R"({"input":{"mode":"cloud","features":null}})", "local", "invalid type: null"},
      {R"({"input":{"mode":"cloud","features":[{"feature":"explain"}]}})", "local",
       "missing field `engine`"},
      {R"({"input":{"features":[]}})", "local", "missing field `mode`"},
      {R"({"input":["Cloud",[],true,null]})", "local",
       "Choose on this computer, Plover AI cloud, or no AI."},
      {R"({"input":{"mode":"cloud","consent":false}})", "local",
       "Turning on Plover AI cloud needs your OK first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto answer = run("set_ai_settings", c.payload);
    if (c.error.empty()) {
      EXPECT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::error);
      EXPECT_NE(answer.json.find(c.error), std::string::npos) << answer.json;
    }
    // The stored mode is checked after refusals too: an input asking for "cloud" that fails must
    // change nothing.
    EXPECT_EQ(shared->lock()->ai_settings()->mode, c.mode);
  }
  // Entry 1 is "categorize". The third case moved it to the cloud, and the refused inputs after it
  // did not move it back.
  EXPECT_EQ(shared->lock()->ai_settings()->features[1].engine, "cloud");
  // The mode is trimmed, and with consent given the cloud is accepted. `features` is left out, so
  // the engines stay as they were, "categorize" on the cloud included.
  expect_reply(
      run("set_ai_settings", R"({"input":{"mode":" cloud ","consent":true,"minimize":false}})"),
      R"({"mode":"cloud","features":[{"feature":"assistant","engine":"cloud"},)"
      R"({"feature":"categorize","engine":"cloud"},)"
      R"({"feature":"explain","engine":"cloud"}],"consented":true,"minimize":false})");
}

}  // namespace
}  // namespace vantry_desktop_lib
