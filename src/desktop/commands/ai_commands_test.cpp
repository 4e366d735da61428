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
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_reply;
namespace cloud = fin_ai::cloud;

class AiCloudStatusTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // A PloverCloud over a transport that answers every request with `reply`.
  void manage_cloud() {
    auto client = std::make_shared<cloud::CloudClient>(
        "0.5.1", "linux",
        [this](cloud::CloudRequest request) -> std::expected<cloud::CloudResponse, std::string> {
          requests.push_back(request.method + " " + request.path);
          app_free_during_request = app_lockable_by_another_thread();
          return reply;
        },
        [](std::int64_t, std::string_view) {
          return cloud::Signature{"id", "sig"};
        });
    ASSERT_TRUE(handle.managed.manage(std::make_shared<PloverCloud>(client)));
  }

  // Whether another thread gets the App lock within a few seconds. The thread is left to
  // finish by itself, so a lock still held cannot hang the test.
  bool app_lockable_by_another_thread() {
    auto got = std::make_shared<std::promise<void>>();
    std::future<void> done = got->get_future();
    std::thread([app = shared, got] {
      auto guard = app->lock();
      got->set_value();
    }).detach();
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
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /v1/health"}));
  EXPECT_TRUE(app_free_during_request);

  shared->lock()->set_ai_notice(
      {"unreachable", "Plover AI cloud isn't reachable. Answered on this computer instead.",
       std::nullopt});
  expect_reply(run("ai_cloud_status"),
               R"({"mode":"ok","notice":{"kind":"unreachable","message":"Plover AI cloud isn't )"
               R"(reachable. Answered on this computer instead.","resetsAt":null}})");
}

TEST_F(AiCloudStatusTest, AnyFailureIsUnreachable) {
  manage_cloud();
  for (auto failing : std::vector<std::expected<cloud::CloudResponse, std::string>>{
           std::unexpected(std::string("could not connect")),
           cloud::CloudResponse{503, "{}"},
           cloud::CloudResponse{404, R"({"error":"no such thing"})"},
       }) {
    reply = std::move(failing);
    expect_reply(run("ai_cloud_status"), R"({"mode":"unreachable","notice":null})");
  }
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(AiCloudStatusTest, NoCloudRegisteredIsAFaultAfterTheLockIsGone) {
  const auto answer = run("ai_cloud_status");
  EXPECT_EQ(answer.kind, Answer::Kind::error);
  EXPECT_NE(answer.json.find(R"(panicked with message \"state() called before manage() for )"
                             R"(vantry_desktop_lib::PloverCloud\")"),
            std::string::npos)
      << answer.json;
  // The next command still gets the App.
  EXPECT_TRUE(app_lockable_by_another_thread());
}

}  // namespace
}  // namespace vantry_desktop_lib
