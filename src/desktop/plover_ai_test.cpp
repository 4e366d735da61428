/*
 * Runs the cloud client, with the program's own transport and signer, against servers on the
 * loopback address. client_for builds the client with a fixed clock and an in-memory keychain;
 * Service answers from a script and records what it was sent, while the first test uses a raw
 * server to see the exact bytes and the order of the headers. Signatures are checked with
 * libsodium from the recorded request alone, and the failure tests compare the code, message and
 * credits that reach the features.
 */
#include "desktop/plover_ai.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/keychain.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib {
namespace {

using fin_ai::cloud::CloudClient;
using vantry_testing::LoopbackServer;
using vantry_testing::RawLoopbackServer;

// The clock of every client built here, so the timestamp header can be compared with the fixed
// text "1700000000".
constexpr std::int64_t kNow = 1'700'000'000;

// Two hex digits make one byte, so a 64-digit install id gives 32 bytes. Malformed text is
// recorded as a failure but doesn't stop the test; the caller's length check then has to cope with
// what comes back.
std::vector<unsigned char> unhex(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() / 2);
  size_t length = 0;
  EXPECT_EQ(sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                           nullptr),
            0);
  bytes.resize(length);
  return bytes;
}

// True when the signature is the install id's over "vantry.{id}.{timestamp}.{body}".
bool signature_holds(const std::string& id, const std::string& timestamp, const std::string& body,
                     const std::string& signature) {
  // The install id is itself the public key in hex, so a request can be verified without knowing
  // the key that signed it.
  const auto key = unhex(id);
  const auto sig = unhex(signature);
  // The verify call takes no lengths for the key and the signature and reads a fixed number of
  // bytes from each, so both sizes have to be right before it.
  if (key.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES) return false;
  const std::string message = "vantry." + id + "." + timestamp + "." + body;
  return crypto_sign_verify_detached(sig.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

// The version and platform given here are what the session request must carry in its body.
std::shared_ptr<CloudClient> client_for(const std::string& base, Keychain& keychain) {
  return std::make_shared<CloudClient>(
      "9.9.9", "linux",
      plover_ai::cloud_transport(base, http::ClientSettings{.ca_file = {}, .ignore_proxy = true}),
      plover_ai::install_key_signer(keychain), [] { return kNow; });
}

// One recorded request. A header that wasn't sent is recorded as an empty string, which is how the
// tests see that a request was unsigned or had no session.
struct Seen {
  std::string method;
  std::string path;
  std::string install;
  std::string timestamp;
  std::string signature;
  std::string authorization;
  std::string body;
};

// A scripted service: each path answers from its list in turn (the last one repeats), and every
// signed request is recorded.
class Service {
 public:
  using Answer = std::pair<int, std::string>;

  explicit Service(std::map<std::string, std::vector<Answer>> answers)
      : answers_(std::move(answers)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's side while the test thread may be reading, so the
      // script position and the record change under one lock.
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.get_header_value("x-qz-install"),
                       req.get_header_value("x-qz-timestamp"),
                       req.get_header_value("x-qz-signature"),
                       req.get_header_value("authorization"), req.body});
      // A path without a script gets an empty list here, and at() then throws, so each path a test
      // calls needs at least one answer.
      auto& list = answers_[req.path];
      std::size_t& next = next_[req.path];
      // Stops at the last answer: with two in the list, calls 1, 2 and 3 get indexes 0, 1 and 1.
      const Answer& answer = list.at(std::min(next, list.size() - 1));
      ++next;
      res.status = answer.first;
      res.set_content(answer.second, "application/json");
    };
    server_.routes().Post(".*", handle);
    server_.routes().Get(".*", handle);
  }

  [[nodiscard]] std::string base() const { return server_.base(); }
  // Returns a copy taken under the lock, so a test can walk through it while the server goes on
  // recording.
  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  [[nodiscard]] int count(std::string_view path) const {
    int n = 0;
    // Goes through seen(), which takes the lock. count() must not hold it as well, because
    // std::mutex can't be locked twice by one thread.
    for (const Seen& s : seen()) n += s.path == path ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::map<std::string, std::size_t> next_;
  std::vector<Seen> seen_;
  LoopbackServer server_;  // last: stopped first, before the state its handlers use
};

// The `text` field holds JSON as a string, hence the escaped quotes; unwrapped, it is the object
// that the task's result is compared with. It costs 3 credits.
const std::string kAccepted = R"({"text":"{\"institution\":\"Bank\",\"last4\":null}",)"
                              R"("usage":{"credits":3}})";

TEST(PloverCloud, SignedHeadersGoOutInOrderWithTheKeptKey) {
  // Returns 1 when the library is already initialised, so only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  // The same bytes answer both requests. The length of 15 is that of the token object and must
  // change with it.
  RawLoopbackServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
      R"({"token":"tok"})");
  MemoryKeychain keychain;
  auto client = client_for(server.base(), keychain);
  auto usage = client->usage();  // starts a session, then asks for the counters
  ASSERT_TRUE(usage) << usage.error().fmt();
  // The second request gets the token object too, which has no counters in it, so the call
  // succeeds with an empty value.
  EXPECT_EQ(*usage, std::nullopt);

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_TRUE(sent[0].starts_with("POST /v1/session HTTP/1.1\r\n"));
  EXPECT_TRUE(sent[1].starts_with("GET /v1/usage HTTP/1.1\r\n"));
  std::string first_id;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string& raw = sent[i];
    const std::size_t head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string body = raw.substr(head_end + 4);
    auto value_of = [&](const std::string& name) {
      // The leading line break ties the match to the start of a header line. The value starts
      // after it, the name and ": ", hence name.size() + 4. A match past head_end is in the body
      // and doesn't count.
      const auto at = raw.find("\r\n" + name + ": ");
      if (at == std::string::npos || at > head_end) return std::string();
      const auto from = at + name.size() + 4;
      return raw.substr(from, raw.find("\r\n", from) - from);
    };
    std::vector<std::string> names = {"content-type", "x-qz-app", "x-qz-install", "x-qz-timestamp",
                                      "x-qz-signature"};
    // Only the second request has a session to show, and its header must come after the signature.
    if (i == 1) names.emplace_back("authorization");
    // Each header must start further on than the one before. Zero works as the start because the
    // request line comes first.
    std::size_t last = 0;
    for (const std::string& name : names) {
      const auto at = raw.find("\r\n" + name + ": ");
      ASSERT_NE(at, std::string::npos) << name << " missing in\n" << raw;
      EXPECT_GT(at, last) << name << " out of order in\n" << raw;
      last = at;
    }
    EXPECT_EQ(value_of("x-qz-app"), "vantry");
    EXPECT_EQ(value_of("x-qz-timestamp"), "1700000000");
    EXPECT_TRUE(
        signature_holds(value_of("x-qz-install"), "1700000000", body, value_of("x-qz-signature")))
        << raw;
    if (i == 0) {
      EXPECT_EQ(body, R"({"appVersion":"9.9.9","platform":"linux"})");
      EXPECT_EQ(value_of("authorization"), "");
      first_id = value_of("x-qz-install");
    } else {
      EXPECT_EQ(body, "");
      EXPECT_EQ(value_of("authorization"), "Bearer tok");
      EXPECT_EQ(value_of("x-qz-install"), first_id);
    }
  }
  // The key was made once and kept in the keychain.
  EXPECT_EQ(keychain.writes, 1);
}

TEST(PloverCloud, A401GivesOneNewSessionAndOneRepeatAndCreditsAreSummed) {
  // Five requests in all: session "a", a task answered 401, session "b", a task whose "{}" is
  // rejected, and the repeat that is accepted. The two 200 answers cost 2 and 3 credits, which
  // gives the 5 below.
  Service service(
      {{"/v1/session", {{200, R"({"token":"a"})"}, {200, R"({"token":"b"})"}}},
       {"/v1/task",
        {{401, "{}"}, {200, R"({"text":"{}","usage":{"credits":2}})"}, {200, kAccepted}}}});
  MemoryKeychain keychain;
  PloverCloud cloud(client_for(service.base(), keychain));
  auto answer = cloud.run_task("name_statement", "the statement");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (fin_app::CloudAnswer{R"({"institution":"Bank","last4":null})", 5}));
  EXPECT_EQ(service.count("/v1/session"), 2);
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 5U);
  EXPECT_EQ(seen[1].authorization, "Bearer a");
  EXPECT_EQ(seen[3].authorization, "Bearer b");
  EXPECT_EQ(seen[4].authorization, "Bearer b");
  for (const Seen& s : seen) {
    EXPECT_TRUE(signature_holds(s.install, s.timestamp, s.body, s.signature)) << s.path;
  }
  // The repeat tells the model why its last answer was turned down.
  EXPECT_NE(seen[4].body.find("Your previous answer was rejected: "), std::string::npos);

  // Both lists have one answer, which repeats, so the new session is met with 401 again. The
  // client then gives up after two sessions and two tasks, and the service's own text becomes the
  // message.
  Service twice({{"/v1/session", {{200, R"({"token":"a"})"}}},
                 {"/v1/task", {{401, R"({"error":"Signed out."})"}}}});
  PloverCloud refused(client_for(twice.base(), keychain));
  auto failure = refused.run_task("explain", "x");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), (fin_app::CloudFailure{"REFUSED", "Signed out.", 0}));
  EXPECT_EQ(twice.count("/v1/session"), 2);
  EXPECT_EQ(twice.count("/v1/task"), 2);
}

TEST(PloverCloud, ErrorStatusesReachTheFeaturesAsTheirCodes) {
  struct Case {
    int status;
    std::string body;
    fin_app::CloudFailure expected;
  };
  // For 413, 429 and the 50x statuses the message is a fixed sentence, even when the service sent
  // a text, as "Slow down." shows. For 400 and 404 the service's text is used, and an empty body
  // falls back to one that names the status.
  const std::vector<Case> cases = {
      {413, "", {"TOO_LARGE", "That was too much to send to Plover AI cloud.", 0}},
      {429,
       R"({"error":"Slow down."})",
       {"RATE", "Plover AI cloud is busy. Try again in a minute.", 0}},
      {502, "", {"PAUSED", "Plover AI cloud is paused for now.", 0}},
      {503, "", {"PAUSED", "Plover AI cloud is paused for now.", 0}},
      {504, "", {"PAUSED", "Plover AI cloud is paused for now.", 0}},
      {404, R"({"error":"No such route."})", {"REFUSED", "No such route.", 0}},
      {404, "", {"REFUSED", "Plover AI cloud answered 404.", 0}},
      {400, R"({"error_code":"INVALID","error":"Bad schema."})", {"INVALID", "Bad schema.", 0}},
      {400, R"({"error_code":"BAD_INPUT","error":"Bad input."})", {"REFUSED", "Bad input.", 0}},
  };
  MemoryKeychain keychain;
  for (const Case& c : cases) {
    Service service(
        {{"/v1/session", {{200, R"({"token":"a"})"}}}, {"/v1/task", {{c.status, c.body}}}});
    PloverCloud cloud(client_for(service.base(), keychain));
    auto result = cloud.run_task("explain", "x");
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
  }

  // Nothing listens on this port, so the connection itself fails.
  PloverCloud nowhere(
      client_for("http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()), keychain));
  EXPECT_EQ(nowhere.run_task("explain", "x").error(),
            (fin_app::CloudFailure{"OFFLINE", "Plover AI cloud isn't reachable.", 0}));
  // The same unreachable client, yet "REFUSED" and not "OFFLINE": the task name is looked up
  // before anything is sent.
  EXPECT_EQ(nowhere.run_task("summarise", "x").error(),
            (fin_app::CloudFailure{"REFUSED", "unknown model task summarise", 0}));
}

TEST(PloverCloud, HealthAndUsageThroughTheTransport) {
  Service service({{"/v1/health", {{200, R"({"ok":true})"}, {200, "<html>"}}},
                   {"/v1/session", {{200, R"({"token":"a"})"}}},
                   {"/v1/usage",
                    {{200, R"({"credits":{"used":-2,"limit":5}})"},
                     {200, R"({"credits":{"used":2,"limit":5,"resetsAt":"2026-04-01"}})"}}}});
  MemoryKeychain keychain;
  auto client = client_for(service.base(), keychain);
  EXPECT_EQ(client->health(), std::string("on"));
  // Status 200 isn't enough: the second answer isn't JSON, and that counts as "off".
  EXPECT_EQ(client->health(), std::string("off"));
  EXPECT_EQ(service.seen()[0].install, "");  // the health check is not signed
  // A negative count voids the whole answer, so the limit of 5 isn't reported either and nothing
  // is cached. The next call gets the second answer, which is valid.
  EXPECT_EQ(client->usage().value(), std::nullopt);
  EXPECT_EQ(fin_ai::cloud::cached_usage(*client), std::nullopt);
  EXPECT_EQ(client->usage().value(), (fin_ai::cloud::CloudUsage{2, 5, "2026-04-01"}));
}

TEST(PloverCloud, AKeychainFailureSignsEachRequestWithAThrowawayKey) {
  ASSERT_GE(sodium_init(), 0);
  Service service({{"/v1/session", {{200, R"({"token":"a"})"}}}, {"/v1/task", {{200, kAccepted}}}});
  MemoryKeychain keychain;
  // Only the read is refused, so the count of 0 writes at the end isn't due to a refused write.
  keychain.fail = [](std::string_view operation, std::string_view) -> std::optional<std::string> {
    if (operation == "read") return std::string("locked");
    return std::nullopt;
  };
  PloverCloud cloud(client_for(service.base(), keychain));
  ASSERT_TRUE(cloud.run_task("name_statement", "x"));
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 2U);
  // The session and the task request are signed with different keys, each made for that one
  // request, and each signature still has to match the id sent with it.
  EXPECT_NE(seen[0].install, seen[1].install);
  for (const Seen& s : seen) {
    EXPECT_TRUE(signature_holds(s.install, s.timestamp, s.body, s.signature)) << s.path;
  }
  EXPECT_EQ(keychain.writes, 0);
}

}  // namespace
}  // namespace vantry_desktop_lib
