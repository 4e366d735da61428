/*
 * Runs the relay transport against real HTTP servers on this computer and checks what was sent,
 * what came back and what was refused. LoopbackRelay answers by path and records the requests to
 * its two plain success routes, so an empty record can show that a redirect was not followed or
 * that a refused base sent nothing. RawLoopbackServer supplies the broken reply that a proper
 * server would not produce. The remaining tests check the address rule by itself and the choice
 * between a registered relay and the build's own.
 */
#include "desktop/bank/relay_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/commands/app_handle.h"
#include "desktop/config.h"
#include "fin_core/wipe_watch.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::bank {
namespace {

using fin_app::bank::RelayReply;
using vantry_testing::LoopbackServer;

const std::string kUnreachable(kRelayUnreachable);
// Spelled out in full, so a change to the limit or to the wording shows up here: 5'000'000 / 1000
// gives the 5000.
const std::string kTooLarge =
    "The bank sync service sent a reply Vantry couldn't use: the reply was larger than 5000 KB.";

// The parts of one received request that the tests compare.
struct Seen {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

// A relay on 127.0.0.1 that keeps what each request carried.
class LoopbackRelay {
 public:
  LoopbackRelay() {
    auto& routes = server_.routes();
    // The handlers hold copies of this lambda, and each copy points back to this object. The lock
    // is needed because requests are handled on the server's threads while the test reads from its
    // own.
    auto keep = [this](const httplib::Request& req) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
    };
    routes.Post("/ok", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_content(R"({"link_token":"lt"})", "application/json");
    });
    // The double slash is what a base ending in "/" gives when "/link/token" is appended
    // unchanged.
    routes.Post("//link/token", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_content("{}", "application/json");
    });
    // This route does not record its requests, nor do the ones below; RepliesAndRefusals relies on
    // that when it expects an empty record at its end.
    routes.Post("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"link_token":"lt"})", "application/json");
    });
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    routes.Post("/bad-bytes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "a\xFF"
          "b",
          "text/plain");
    });
    // The number in the path is the size of the reply, which set_content announces in
    // Content-Length.
    routes.Post(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
    });
    // The same sizes without an announced length, so the client can find out that a reply is too
    // large only by counting what arrives.
    routes.Post(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider(
          "text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
            // The last piece is cut to what is left: 5'000'000 bytes go out as 76 pieces of 65'536
            // and one of 19'264.
            const std::string piece(std::min<std::size_t>(65'536, total - offset), 'b');
            sink.write(piece.data(), piece.size());
            // Ends the chunked body once the last byte is written; until then the provider is
            // called again with a larger offset.
            if (offset + piece.size() == total) sink.done();
            return true;
          });
    });
    // set_redirect answers 302 by default. Its target is a recording route, so following it would
    // leave a trace in seen_.
    routes.Post("/hop",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    // Nothing listens at the other address: a request there would fail to connect.
    const std::string away =
        "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/ok";
    // A client that follows a 307 repeats the POST with its body, which is the very case where a
    // token would travel on.
    routes.Post("/two/away-first", [away](const httplib::Request&, httplib::Response& res) {
      vantry_testing::redirect_to_each(res, 307, {away, "/ok"});
    });
    routes.Post("/two/here-first", [away](const httplib::Request&, httplib::Response& res) {
      vantry_testing::redirect_to_each(res, 307, {"/ok", away});
    });
  }

  [[nodiscard]] std::string base() const { return server_.base(); }
  // Returns a copy made under the lock, so the caller can walk it while the server is still
  // running.
  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  LoopbackServer server_;
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

fin_json::Value body_of(std::initializer_list<std::pair<const char*, const char*>> members) {
  fin_json::Value body = fin_json::Value::object();
  for (const auto& [key, value] : members) body.set(key, value);
  return body;
}

TEST(RelayTransport, PostsTheCompactSortedBodyToTheBaseAndPath) {
  LoopbackRelay relay;
  RelayTransport transport(relay.base());
  // The keys are given out of order, one value holds a quote and one is empty, so the expected
  // text below shows sorting, escaping and that an empty value is kept.
  const fin_json::Value body =
      body_of({{"client_user_id", "u1"}, {"access_token", "t\"1"}, {"cursor", ""}});
  EXPECT_EQ(transport.request("/ok", body), (RelayReply{200, R"({"link_token":"lt"})"}));
  // A base ending in "/" keeps it: the path is appended unchanged.
  RelayTransport slashed(relay.base() + "/");
  EXPECT_EQ(slashed.request("/link/token", body), (RelayReply{200, "{}"}));

  const std::vector<Seen> seen = relay.seen();
  // Stops the test here on a wrong count, since seen[0] and seen[1] are read below.
  ASSERT_EQ(seen.size(), 2U);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.content_type, "application/json");
    EXPECT_EQ(s.body, R"({"access_token":"t\"1","client_user_id":"u1","cursor":""})");
  }
  EXPECT_EQ(seen[0].path, "/ok");
  EXPECT_EQ(seen[1].path, "//link/token");
}

// The body that carried the token is wiped once the request is done.
TEST(RelayTransport, TheSentBodyIsWiped) {
  LoopbackRelay relay;
  RelayTransport transport(relay.base());
  // Must exist before the request, because the wipe happens inside relay_request.
  const fin_core::testing::WipeWatch watch;
  ASSERT_TRUE(transport.request("/ok", body_of({{"access_token", "access-sandbox-0d1e"}})));
  // Looks for the whole serialised body and not just the token, so it is the request's own buffer
  // that has to be wiped.
  EXPECT_TRUE(watch.saw(R"({"access_token":"access-sandbox-0d1e"})"));
}

// Goes through the outcomes of one call with an empty object as the body. Both size limits are
// tried at the exact limit and one byte above it, with and without an announced length.
TEST(RelayTransport, RepliesAndRefusals) {
  LoopbackRelay relay;
  const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port());
  struct Case {
    std::string title;
    std::string base;
    std::string path;
    std::expected<RelayReply, std::string> expected;
  };
  const std::string five_million(5'000'000, 'a');
  const std::vector<Case> cases{
      {"a 201 is a reply like any other", relay.base(), "/created",
       RelayReply{201, R"({"link_token":"lt"})"}},
      {"the limit exactly, announced", relay.base(), "/sized/5000000",
       RelayReply{200, five_million}},
      {"one byte more, announced", relay.base(), "/sized/5000001", std::unexpected(kTooLarge)},
      {"the limit exactly, chunked", relay.base(), "/chunked/5000000",
       RelayReply{200, std::string(5'000'000, 'b')}},
      {"one byte more, chunked", relay.base(), "/chunked/5000001", std::unexpected(kTooLarge)},
      {"invalid UTF-8", relay.base(), "/bad-bytes",
       RelayReply{200,
                  "a\xEF\xBF\xBD"
                  "b"}},
      {"nothing listens", closed, "/ok", std::unexpected(kUnreachable)},
      // Every status is a reply: the 302 comes back as it is and its address is never asked.
      {"a redirect is not followed", relay.base(), "/hop", RelayReply{302, ""}},
      {"nor one naming another address first", relay.base(), "/two/away-first",
       RelayReply{307, ""}},
      {"nor one naming another address second", relay.base(), "/two/here-first",
       RelayReply{307, ""}},
      {"no relay in this build", "", "/ok", std::unexpected(kUnreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RelayTransport transport(c.base);
    auto reply = transport.request(c.path, fin_json::Value::object());
    // Ends the test on a mismatch, because the branches below read the value or the error of both
    // sides.
    ASSERT_EQ(reply.has_value(), c.expected.has_value()) << (reply ? "" : reply.error());
    if (reply) {
      EXPECT_EQ(reply->status, c.expected->status);
      // Compared inside EXPECT_TRUE so that a failure prints the size and not millions of
      // characters.
      EXPECT_TRUE(reply->body == c.expected->body) << reply->body.size() << " bytes";
    } else {
      EXPECT_EQ(reply.error(), c.expected.error());
    }
  }
  // The redirect's target was never asked.
  EXPECT_TRUE(relay.seen().empty());

  // A 201 goes down the error road of a relay call.
  RelayTransport transport(relay.base());
  // The table above shows that the transport itself returns a 201 as a reply, so the error here
  // comes from relay_call.
  auto token = fin_app::bank::relay_call<fin_app::bank::LinkToken>(transport, "/created",
                                                                   fin_json::Value::object());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind, fin_app::bank::BankSyncError::Kind::Relay);
}

TEST(RelayTransport, AReplyCutShortIsAFailedRead) {
  // Announces 100 bytes but holds only 4 of them. Since part of a 200 body has arrived, the
  // failure is reported as an unusable reply and not as an unreachable service.
  vantry_testing::RawLoopbackServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/json\r\n\r\n{\"a\"");
  RelayTransport transport(server.base());
  auto reply = transport.request("/ok", fin_json::Value::object());
  ASSERT_FALSE(reply);
  // Only the fixed start and end are checked, as the middle is the HTTP client's own error text.
  EXPECT_TRUE(reply.error().starts_with("The bank sync service sent a reply Vantry couldn't use: "))
      << reply.error();
  EXPECT_TRUE(reply.error().ends_with(".")) << reply.error();
}

// The refused addresses include ones that merely contain a local name: as the start of a longer
// host, before an "@", or in brackets with more text after them.
TEST(RelayTransport, OnlyHttpsOrThisComputer) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://relay.example.test", true},
      {"HTTPS://relay.example.test/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost/relay", true},
      {"http://LOCALHOST:1", true},
      {"http://[::1]:8080/x", true},
      {"https://", false},
      {"", false},
      {"http://relay.example.test", false},
      {"http://127.0.0.1.example.test", false},
      {"http://localhost@relay.example.test", false},
      {"http://[::1].example.test", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
  };
  for (const auto& [base, allowed] : cases) {
    EXPECT_EQ(relay_base_allowed(base), allowed) << base;
  }
  // A refused base sends nothing.
  LoopbackRelay relay;
  RelayTransport transport("http://localhost@" + relay.base().substr(7));
  auto refused = transport.request("/ok", fin_json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kUnreachable);
  EXPECT_TRUE(relay.seen().empty());
}

TEST(RelayTransport, TheProgramsRelayIsTheRegisteredOneElseTheBuilds) {
  ManagedStates states;
  // With nothing registered, the build's address is used; only the base is compared, and no
  // request is made.
  EXPECT_EQ(program_relay(states).base(), bank_relay_base());
  ASSERT_TRUE(states.manage(std::make_shared<RelayTransport>("http://127.0.0.1:9")));
  EXPECT_EQ(program_relay(states).base(), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace vantry_desktop_lib::bank
