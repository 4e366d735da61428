/*
 * Checks the cloud client, and the task runner on top of it, without a network or a real clock.
 * FakeService gives the client lambdas for transport, signing and time, so a test queues replies
 * by path, makes a call and then inspects the recorded requests. A new client has no session, so a
 * signed call first posts to /v1/session, and that path needs a queued reply too. The wall clock
 * decides when a session is renewed, while the monotonic clock measures a task's time budget.
 */
#include "fin_ai/cloud.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fin_json/reader.h"

namespace fin_ai::cloud {
namespace {

using namespace std::chrono_literals;

// A transport double: answers each path from its own queue (the last answer repeats) and keeps
// every request it was handed.
struct FakeService {
  // A path that was never queued gets an empty queue from operator[], which the transport turns
  // into an error instead of a reply.
  std::map<std::string, std::deque<std::expected<CloudResponse, std::string>>> answers;
  std::vector<CloudRequest> requests;
  std::vector<std::pair<std::int64_t, std::string>> signed_bodies;
  // Equal to the expiry in kSession, so a test that uses that session moves the clock back first;
  // otherwise the session would already be due for renewal.
  std::int64_t now = 1'000'000;
  Instant monotonic{};
  std::chrono::milliseconds advance_per_request{0};

  void answer(const std::string& path, std::uint16_t status, std::string body) {
    answers[path].push_back(CloudResponse{status, std::move(body)});
  }
  void fail(const std::string& path) { answers[path].push_back(std::unexpected("refused")); }

  // The lambdas hold `this`, so the service must outlive the client and stay where it is. Each
  // call makes a new client without a session, while the queues and the request log are shared by
  // all of them.
  std::unique_ptr<CloudClient> client() {
    auto made = std::make_unique<CloudClient>(
        "1.2.3", "linux",
        [this](CloudRequest request) -> std::expected<CloudResponse, std::string> {
          requests.push_back(request);
          // Time moves before the reply is chosen, so session requests and failed ones use up a
          // task's budget too.
          monotonic += advance_per_request;
          auto& queue = answers[request.path];
          if (queue.empty()) return std::unexpected("no answer");
          auto reply = queue.front();
          if (queue.size() > 1) queue.pop_front();
          return reply;
        },
        [this](std::int64_t timestamp, std::string_view body) {
          signed_bodies.emplace_back(timestamp, std::string(body));
          return Signature{"install-1", fmt_signature(timestamp)};
        },
        [this] { return now; });
    made->set_monotonic_clock([this] { return monotonic; });
    return made;
  }
  static std::string fmt_signature(std::int64_t timestamp) {
    return "sig-" + std::to_string(timestamp);
  }
  [[nodiscard]] int count(std::string_view path) const {
    int n = 0;
    for (const auto& r : requests) n += r.path == path ? 1 : 0;
    return n;
  }
};

const std::string kSession = R"({"token":"t1","expiresAt":"1970-01-12T13:46:40Z"})";  // 1,000,000

TEST(CloudClient, SignsEveryRequestWithTheHeadersInOrderAndCompactBodies) {
  FakeService service;
  service.now = -5;
  service.answer("/v1/session", 200, R"({"token":"abc"})");
  service.answer("/v1/task", 200, R"({"text":"{}"})");
  auto client = service.client();
  // The keys are out of order at both levels. The body expected below has a, b, type and, inside
  // the array, y, z, so the sorting must reach nested objects.
  fin_json::Value schema =
      *fin_json::json_read_value(R"({"type":"object","b":1,"a":[{"z":1,"y":2}]})");
  ASSERT_TRUE(client->run_task("vantry.explain", "hi \"you\"", schema, "standard", std::nullopt));

  ASSERT_EQ(service.requests.size(), 2U);
  const CloudRequest& session = service.requests[0];
  EXPECT_EQ(session.method, "POST");
  EXPECT_EQ(session.body, R"({"appVersion":"1.2.3","platform":"linux"})");
  EXPECT_EQ(session.headers, (Headers{{"content-type", "application/json"},
                                      {"x-qz-app", "vantry"},
                                      {"x-qz-install", "install-1"},
                                      {"x-qz-timestamp", "-5"},
                                      {"x-qz-signature", "sig--5"}}));
  const CloudRequest& task = service.requests[1];
  EXPECT_EQ(task.path, "/v1/task");
  EXPECT_EQ(task.body,
            R"({"prompt":"hi \"you\"","quality":"standard",)"
            R"("schema":{"a":[{"y":2,"z":1}],"b":1,"type":"object"},"task":"vantry.explain"})");
  ASSERT_EQ(task.headers.size(), 6U);
  EXPECT_EQ(task.headers[5], (std::pair<std::string, std::string>{"authorization", "Bearer abc"}));
  EXPECT_FALSE(task.time_limit.has_value());
  // The signer saw exactly the bodies that went out.
  ASSERT_EQ(service.signed_bodies.size(), 2U);
  EXPECT_EQ(service.signed_bodies[0].second, session.body);
  EXPECT_EQ(service.signed_bodies[1].second, task.body);
}

// A session is replaced once 300 s or less remain. With the expiry at 1,000,000, a clock of
// 999,699 leaves 301 s and keeps it, while 999,701 leaves 299 s and renews it. A missing,
// non-string or impossible expiry, such as 30 February, counts as 3,000 s after the session began:
// 5,000 + 3,000 - 300 = 7,700 is the first second that renews.
TEST(CloudClient, RenewsTheSessionFromFiveMinutesBeforeItsExpiry) {
  struct Case {
    const char* session_reply;
    std::int64_t first;   // the clock at the call that starts the session
    std::int64_t second;  // the clock at the next call
    bool renewed;
  };
  const std::string z = R"({"token":"t","expiresAt":"1970-01-12T13:46:40Z"})";  // 1,000,000
  // 15:46:40.5 at +02:00 is 13:46:40.5 UTC, so the same clock values apply as for `z`. If this
  // form were not understood, the fallback expiry of 993,000 would already renew at 999,699.
  const std::string plus2 = R"({"token":"t","expiresAt":"1970-01-12T15:46:40.5+02:00"})";
  for (const Case& c : {
           Case{z.c_str(), 990'000, 999'701, true},   // 299 s left
           Case{z.c_str(), 990'000, 999'699, false},  // 301 s left
           Case{plus2.c_str(), 990'000, 999'699, false},
           Case{plus2.c_str(), 990'000, 999'701, true},
           Case{R"({"token":"t"})", 5'000, 7'699, false},  // 3,000 s from the first reading
           Case{R"({"token":"t"})", 5'000, 7'700, true},
           Case{R"({"token":"t","expiresAt":"tomorrow"})", 5'000, 7'699, false},
           Case{R"({"token":"t","expiresAt":"1970-02-30T00:00:00Z"})", 5'000, 7'700, true},
           Case{R"({"token":"t","expiresAt":12})", 5'000, 7'699, false},
       }) {
    SCOPED_TRACE(std::string(c.session_reply) + " " + std::to_string(c.second));
    FakeService service;
    service.answer("/v1/session", 200, c.session_reply);
    service.answer("/v1/usage", 200, "{}");
    auto client = service.client();
    service.now = c.first;
    ASSERT_TRUE(client->usage());
    service.now = c.second;
    ASSERT_TRUE(client->usage());
    EXPECT_EQ(service.count("/v1/session"), c.renewed ? 2 : 1);
    EXPECT_EQ(service.count("/v1/usage"), 2);
  }
}

TEST(CloudClient, A401RenewsTheSessionOnceAndASecond401IsAnError) {
  FakeService service;
  service.answer("/v1/session", 200, kSession);
  service.answer("/v1/usage", 401, "{}");
  service.answer("/v1/usage", 200, R"({"credits":{"used":1,"limit":9}})");
  // At 0 the session has 1,000,000 s left, so the second session request can come only from the
  // 401 and not from the expiry.
  service.now = 0;
  auto client = service.client();
  auto usage = client->usage();
  ASSERT_TRUE(usage);
  EXPECT_EQ(*usage, (CloudUsage{1, 9, ""}));
  EXPECT_EQ(service.count("/v1/session"), 2);
  EXPECT_EQ(service.count("/v1/usage"), 2);

  // The 401 is the only usage reply queued, so the renewed session meets it again. Two requests to
  // each path show that the retry stops there. The code is empty because the body has no
  // error_code.
  FakeService always;
  always.answer("/v1/session", 200, kSession);
  always.answer("/v1/usage", 401, R"({"error":"Who are you?"})");
  always.now = 0;
  auto refused = always.client()->usage();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CloudError::other("", "Who are you?", 401));
  EXPECT_EQ(always.count("/v1/session"), 2);
  EXPECT_EQ(always.count("/v1/usage"), 2);
}

// A 413 keeps its fixed sentence even when the body has an `error`. The 404 and 400 rows use the
// body's `error` if it is a string and otherwise name the status, so the number 7 gives "answered
// 400".
TEST(CloudClient, ErrorsFromStatusesAndUnreadableReplies) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* sentence;
  };
  for (const Case& c : {
           Case{413, R"({"error":"x"})", "That was too much to send to Plover AI cloud."},
           Case{429, "", "Plover AI cloud is busy. Try again in a minute."},
           Case{502, "", "Plover AI cloud is paused for now."},
           Case{503, "", "Plover AI cloud is paused for now."},
           Case{504, "", "Plover AI cloud is paused for now."},
           Case{404, R"({"error":"No such route."})", "No such route."},
           Case{404, "", "Plover AI cloud answered 404."},
           Case{400, R"({"error":7})", "Plover AI cloud answered 400."},
       }) {
    EXPECT_EQ(error_from_status(c.status, c.body).fmt(), c.sentence) << c.status << c.body;
  }
  EXPECT_EQ(error_from_status(400, R"({"error_code":"INVALID","error":"Bad."})"),
            CloudError::other("INVALID", "Bad.", 400));

  // Replies with status 200 whose content can't be used. The first three rows fail on the session
  // reply, where an empty token counts as none, and the last on the usage reply. The error keeps
  // the 200, since the server did answer.
  struct Bad {
    const char* session;
    const char* usage;
    std::string_view message;
  };
  for (const Bad& b :
       {Bad{"not json", "{}", kUnreadableReply}, Bad{R"({"token":""})", "{}", kNoSessionToken},
        Bad{R"({"token":5})", "{}", kNoSessionToken},
        Bad{R"({"token":"t"})", "<html>", kUnreadableReply}}) {
    FakeService service;
    service.answer("/v1/session", 200, b.session);
    service.answer("/v1/usage", 200, b.usage);
    auto result = service.client()->usage();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CloudError::other("BAD_REPLY", std::string(b.message), 200));
  }
  FakeService down;
  EXPECT_EQ(down.client()->usage().error().kind, CloudError::Kind::Offline);
  EXPECT_EQ(down.client()->health().error().fmt(), "Plover AI cloud isn't reachable.");
}

// Health needs no session, so a single GET without headers goes out. A `mode` string is passed on
// unchanged and a boolean `ok` of true becomes "on"; the string "true" or a body that is not JSON
// reads as "off" and is no error.
TEST(CloudClient, HealthIsUnsignedAndReadsTheMode) {
  struct Case {
    const char* body;
    const char* mode;
  };
  for (const Case& c : {Case{R"({"ok":true})", "on"}, Case{R"({"mode":"ok"})", "ok"},
                        Case{R"({"ok":"true"})", "off"}, Case{"not json", "off"}}) {
    FakeService service;
    service.answer("/v1/health", 200, c.body);
    auto client = service.client();
    EXPECT_EQ(client->health(), std::string(c.mode)) << c.body;
    ASSERT_EQ(service.requests.size(), 1U);
    EXPECT_TRUE(service.requests[0].headers.empty());
    EXPECT_EQ(service.requests[0].method, "GET");
    EXPECT_FALSE(service.requests[0].time_limit);
  }
  FakeService paused;
  paused.answer("/v1/health", 503, "");
  EXPECT_EQ(paused.client()->health().error().kind, CloudError::Kind::Paused);
}

// Credits in the session reply fill the cache too, and their `used`, one above the largest 32-bit
// value, is clamped to 4,294,967,295. The usage replies with -1 and 1.5 succeed but yield no
// counters and leave the cache alone. The third replaces the cached value whole, so "soon" gives
// way to an empty text.
TEST(CloudClient, UsageKeepsTheLastUsableCounters) {
  FakeService service;
  service.answer("/v1/session", 200,
                 R"({"token":"t","credits":{"used":4294967296,"limit":5,"resetsAt":"soon"}})");
  service.answer("/v1/usage", 200, R"({"credits":{"used":-1,"limit":5}})");
  service.answer("/v1/usage", 200, R"({"credits":{"used":1.5,"limit":5}})");
  service.answer("/v1/usage", 200, R"({"credits":{"used":2,"limit":3}})");
  auto client = service.client();
  EXPECT_EQ(cached_usage(*client), std::nullopt);
  const CloudUsage first{4'294'967'295U, 5, "soon"};
  for (int i = 0; i < 2; ++i) {
    auto usage = client->usage();
    ASSERT_TRUE(usage);
    EXPECT_EQ(*usage, std::nullopt);
    EXPECT_EQ(cached_usage(*client), first);
  }
  auto last = client->usage();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (CloudUsage{2, 3, ""}));
  EXPECT_EQ(cached_usage(*client), (CloudUsage{2, 3, ""}));
}

const task::TaskSpec& name_statement() {
  return *task::find_task("name_statement");
}

// "{}" is valid JSON but does not satisfy the task, so the runner asks again with the reason added
// to the same prompt. The refused answer is paid for as well: 2 + 3 = 5 credits.
TEST(CloudTask, ARefusedAnswerIsAskedForOnceMoreAndTheCreditsAreSummed) {
  FakeService service;
  service.answer("/v1/session", 200, R"({"token":"t"})");
  service.answer("/v1/task", 200, R"({"text":"{}","usage":{"credits":2}})");
  service.answer("/v1/task", 200,
                 R"({"text":"{\"institution\":\"Bank\",\"last4\":null}","usage":{"credits":3}})");
  auto client = service.client();
  CloudTaskOutcome outcome = run_cloud_task(*client, name_statement(), "statement", "standard");
  ASSERT_TRUE(outcome.result) << outcome.result.error().fmt();
  EXPECT_EQ(*outcome.result, R"({"institution":"Bank","last4":null})");
  EXPECT_EQ(outcome.credits, 5U);
  ASSERT_EQ(service.count("/v1/task"), 2);
  auto second = fin_json::json_read_value(service.requests.back().body);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->find("task")->as_string(), "vantry.name_statement");
  const std::string prompt(second->find("prompt")->as_string());
  EXPECT_NE(prompt.find("statement\n\nYour previous answer was rejected: "), std::string::npos);
  EXPECT_NE(prompt.find("\nAnswer again with JSON that fixes this."), std::string::npos);
  // The budget runs from the task's start: each request carries the time left.
  ASSERT_TRUE(service.requests.back().time_limit);
  // The fake monotonic clock stands still here, so even the second request has the whole 30 s
  // left.
  EXPECT_EQ(*service.requests.back().time_limit, 30s);
}

TEST(CloudTask, FailuresKeepTheCreditsSpent) {
  // Twice refused: INVALID with the engine's text.
  FakeService refused;
  refused.answer("/v1/session", 200, R"({"token":"t"})");
  refused.answer("/v1/task", 200, R"({"text":"nope","usage":{"credits":1}})");
  CloudTaskOutcome twice = run_cloud_task(*refused.client(), name_statement(), "x", "standard");
  ASSERT_FALSE(twice.result);
  EXPECT_EQ(twice.result.error().code, "INVALID");
  EXPECT_EQ(twice.result.error().status, 200);
  EXPECT_TRUE(twice.result.error().message.starts_with(
      "invalid input: task name_statement failed after 2 attempts: "));
  EXPECT_EQ(twice.credits, 2U);

  // The budget gone after the first answer: no second attempt, Offline.
  FakeService slow;
  // The session and the first task request take 16 s each, 32 s together, which is past the 30 s
  // budget. The session's time counts: without it only 16 s would be gone and a second attempt
  // would follow.
  slow.advance_per_request = 16s;
  slow.answer("/v1/session", 200, R"({"token":"t"})");
  slow.answer("/v1/task", 200, R"({"text":"{}","usage":{"credits":4}})");
  CloudTaskOutcome late = run_cloud_task(*slow.client(), name_statement(), "x", "standard");
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error().kind, CloudError::Kind::Offline);
  EXPECT_EQ(late.credits, 4U);
  EXPECT_EQ(slow.count("/v1/task"), 1);

  // A reply without text, and one that is not JSON.
  FakeService empty;
  empty.answer("/v1/session", 200, R"({"token":"t"})");
  empty.answer("/v1/task", 200, R"({"usage":{"credits":1}})");
  CloudTaskOutcome blank = run_cloud_task(*empty.client(), name_statement(), "x", "standard");
  ASSERT_FALSE(blank.result);
  EXPECT_EQ(blank.result.error(), CloudError::other("BAD_REPLY", std::string(kNoReplyText), 200));

  // A schema that is not JSON is refused before anything is sent.
  FakeService none;
  // A copy, so the shared task keeps its own schema. No reply is queued, so a request sent by
  // mistake would end as Offline and not as SCHEMA.
  task::TaskSpec broken = name_statement();
  broken.schema = "{";
  CloudTaskOutcome schema = run_cloud_task(*none.client(), broken, "x", "standard");
  ASSERT_FALSE(schema.result);
  EXPECT_EQ(schema.result.error().code, "SCHEMA");
  EXPECT_EQ(schema.result.error().status, 0);
  EXPECT_TRUE(none.requests.empty());
}

}  // namespace
}  // namespace fin_ai::cloud
