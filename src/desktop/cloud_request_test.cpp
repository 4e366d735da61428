/*
 * Exercises the cloud transport in three layers: the request builder on its own, the blocking send
 * against real servers on this computer, and the thread wrapper with a body put in its place. The
 * server tests share one pattern: register routes, send through a client that ignores proxies,
 * then compare the reply and what the handler recorded. Handlers run on the server's threads, so
 * what they record is written under a mutex. Failures of the transport come back as texts, while
 * an HTTP status such as 500 is still a reply, so the tests check the expected value before they
 * read it.
 */
#include "desktop/cloud_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/http_test_support.h"
#include "fin_core/test_folder.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib {
namespace {

using namespace std::chrono_literals;
using vantry_testing::LoopbackServer;
using vantry_testing::RawLoopbackServer;

// A proxy set in the environment could catch the loopback requests or answer them itself, so the
// client is told to ignore it.
http::CurlClient direct() {
  return http::CurlClient(http::ClientSettings{.ca_file = {}, .ignore_proxy = true});
}

// The 5 second limit replaces the 20 second default, so a server that stops answering ends the
// test sooner with a text. Headers stay empty unless a test sets them.
CloudRequest request(std::string method, std::string path, std::string body = "") {
  CloudRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.time_limit = 5s;
  return r;
}

// What a handler saw of one request, kept as plain strings so that a failed comparison prints
// readable values.
struct Seen {
  std::string method;
  std::string body;
  std::string length;  // the Content-Length header as sent, "-" for none
};

TEST(CloudRequest, GetExactlyIsAGetAndAnythingElseAPostWithTheBody) {
  LoopbackServer server;
  std::mutex mutex;
  Seen seen;
  // This runs on a server thread while `seen` belongs to the test's thread, so both sides take the
  // mutex.
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // A header that is absent and one that says "0" must stay distinct: a POST without a body
    // still declares length 0, while a GET declares none.
    seen = {req.method, req.body,
            req.has_header("Content-Length") ? req.get_header_value("Content-Length") : "-"};
    res.set_content("{}", "application/json");
  };
  // Both methods are routed on the same path, so a wrongly chosen method shows up as a difference
  // in `seen` and not just as a 404.
  server.routes().Get("/v1/session", record);
  server.routes().Post("/v1/session", record);

  http::CurlClient client = direct();
  struct Case {
    const char* method;
    const char* body;
    Seen expected;
  };
  // The method is compared exactly, case included: "get" is not "GET", so it goes out as a POST
  // with its one-byte body and length "1". "PUT" becomes a POST as well. The body {"a":1} has 7
  // bytes, hence "7". For "GET" the text "ignored" is never copied into the request.
  for (const Case& c : {
           Case{"POST", "", {"POST", "", "0"}},
           Case{"POST", R"({"a":1})", {"POST", R"({"a":1})", "7"}},
           Case{"get", "x", {"POST", "x", "1"}},
           Case{"PUT", "", {"POST", "", "0"}},
           Case{"GET", "ignored", {"GET", "", "-"}},
       }) {
    auto reply =
        blocking_request_thread(request(c.method, "/v1/session", c.body), client, server.base());
    ASSERT_TRUE(reply) << c.method << ": " << reply.error();
    EXPECT_EQ(*reply, (CloudReply{200, "{}"})) << c.method;
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, c.expected.method) << c.method;
    EXPECT_EQ(seen.body, c.expected.body) << c.method;
    EXPECT_EQ(seen.length, c.expected.length) << c.method;
  }
}

TEST(CloudRequest, HeadersGoOutInTheirOrder) {
  // The raw server keeps each request as the text it received. A parsed header map would lose the
  // order between different names, which is what this test is about.
  RawLoopbackServer server("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  CloudRequest r = request("POST", "/v1/chat", "{}");
  // The names are in neither alphabetical order nor one letter case, so a client that sorted them
  // or changed their case would fail.
  r.headers = {{"x-qz-timestamp", "1700000000"},
               {"Content-Type", "application/json"},
               {"x-qz-key", "abc"},
               {"Accept-Language", "en"},
               {"x-qz-signature", "sig"}};
  http::CurlClient client = direct();
  auto reply = blocking_request_thread(r, client, server.base());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(reply->body, "");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string& raw = sent[0];
  EXPECT_TRUE(raw.starts_with("POST /v1/chat HTTP/1.1\r\n")) << raw;
  // Zero works as the start because the request line comes before the headers, so even the first
  // match lies well past position 0.
  std::size_t last = 0;
  for (const auto& [name, value] : r.headers) {
    // The line breaks on both sides make this match a whole header line, so a longer name or value
    // that merely contains this one does not count.
    const auto at = raw.find("\r\n" + name + ": " + value + "\r\n");
    ASSERT_NE(at, std::string::npos) << name << " missing in\n" << raw;
    EXPECT_GT(at, last) << name << " out of order in\n" << raw;
    last = at;
  }
  // The blank line ends the headers and the body follows at once, with nothing after its two
  // bytes.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n{}")) << raw;
  // An `Expect:` header would ask the server's leave before the body is sent, which can add a wait
  // to the request.
  EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
}

TEST(CloudRequest, RepliesAboveAMillionBytesAreRefused) {
  LoopbackServer server;
  auto& routes = server.routes();
  // /declared/{n}: a reply of n bytes with its length; /chunked/{n}: the same without one.
  routes.Get(R"(/declared/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The size comes from the digits in the path, so one route serves both the size at the limit
    // and the one above it.
    res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
  });
  routes.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t total = std::stoul(req.matches[1]);
    // The provider is called repeatedly, with `offset` as the bytes sent so far, and may run after
    // the handler has returned, so `total` is captured by value. For 1,000,000 bytes it sends 15
    // pieces of 65,536 (983,040 bytes) and a last one of 16,960, then calls `done()`, which ends
    // the chunked body.
    res.set_chunked_content_provider(
        "text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
          const std::string piece(std::min<std::size_t>(65'536, total - offset), 'b');
          sink.write(piece.data(), piece.size());
          if (offset + piece.size() == total) sink.done();
          return true;
        });
  });
  http::CurlClient client = direct();
  // The text counts in units of 1000 bytes: 1,000,000 / 1000 gives 1000 KB.
  const std::string too_large = "the reply was larger than 1000 KB";
  // The limit is inclusive: exactly 1,000,000 bytes pass and one more is refused. In the chunked
  // form no length is announced, so the excess can be noticed only by counting what arrives.
  for (const char* form : {"/declared/", "/chunked/"}) {
    auto whole = blocking_request_thread(request("GET", std::string(form) + "1000000"), client,
                                         server.base());
    ASSERT_TRUE(whole) << form << ": " << whole.error();
    EXPECT_EQ(whole->body.size(), 1'000'000u) << form;
    auto over = blocking_request_thread(request("GET", std::string(form) + "1000001"), client,
                                        server.base());
    ASSERT_FALSE(over) << form;
    EXPECT_EQ(over.error(), too_large) << form;
  }

  // A declared length alone is refused before any of the body is read: this server sends
  // none, so reading would end in a closed transfer instead.
  RawLoopbackServer promising("HTTP/1.1 200 OK\r\nContent-Length: 1000001\r\n\r\n");
  auto refused = blocking_request_thread(request("GET", "/"), client, promising.base());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_large);
}

TEST(CloudRequest, StatusesOutsideSuccessComeBackWithTheirBodyAsText) {
  LoopbackServer server;
  // A 500 is a completed exchange, so the result holds a value and the caller decides what the
  // status means.
  server.routes().Post("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error":"down"})", "application/json");
  });
  server.routes().Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
    // The length 12 is 3 for "ok ", 2 invalid bytes, 5 for " end " and 2 bytes that begin a
    // three-byte character without finishing it.
    res.set_content(std::string("ok \xff\xfe end \xe2\x82", 12), "text/plain");
  });
  http::CurlClient client = direct();
  auto failed = blocking_request_thread(request("POST", "/fail"), client, server.base());
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, (CloudReply{500, R"({"error":"down"})"}));
  auto bytes = blocking_request_thread(request("GET", "/bytes"), client, server.base());
  ASSERT_TRUE(bytes) << bytes.error();
  // Each of the two invalid bytes becomes its own U+FFFD, while the unfinished character's two
  // bytes become a single one. The 12 bytes received therefore grow to 17.
  EXPECT_EQ(bytes->body, "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
}

TEST(CloudRequest, LimitsAddressAndMethodAsSent) {
  struct Case {
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds whole;
    std::chrono::milliseconds connect;
  };
  // Connecting gets the smaller of the whole limit and 5 seconds: 20s gives 5s, but 2s gives 2s.
  // Without a limit the whole is 20s. No case is above 20s because the builder does not cap a
  // given limit; `run_request_on_thread` does that before.
  for (const Case& c : {Case{2s, 2s, 2s}, Case{20s, 20s, 5s}, Case{5s, 5s, 5s},
                        Case{1500ms, 1500ms, 1500ms}, Case{std::nullopt, 20s, 5s}}) {
    CloudRequest r = request("GET", "/v1/usage?x=1", "dropped");
    r.time_limit = c.limit;
    // Deliberately unsorted, so the comparison below also proves that the order is kept.
    r.headers = {{"b", "2"}, {"a", "1"}};
    const http::Request sent = cloud_http_request(r, "https://cloud.example");
    EXPECT_EQ(sent.time_limit, c.whole);
    EXPECT_EQ(sent.connect_limit, c.connect);
    // Base and path are joined as plain text: the query is neither parsed nor escaped, and the
    // slash between them comes from the path.
    EXPECT_EQ(sent.url, "https://cloud.example/v1/usage?x=1");
    EXPECT_EQ(sent.method, http::Method::get);
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.headers, r.headers);
    EXPECT_EQ(sent.reply_limit, 1'000'000u);
    EXPECT_EQ(sent.over_limit, http::OverLimit::refuse);
    EXPECT_TRUE(sent.redirect_https_only);
    EXPECT_TRUE(sent.redirect_same_origin);
  }
}

// The signed headers, the session token and the body go to the asked server only: a redirect
// within it is followed over https, one to another server (another port is another server) or
// down to http comes back as it stands, and the other server hears nothing.
TEST(CloudRequest, RedirectsStayWithTheAskedServerOverHttps) {
  fin_core::testing::TestFolder folder;
  const auto tls = vantry_testing::make_loopback_certificate(folder.path());
  ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
  // Both https servers use the one certificate that the client trusts, so a failed TLS handshake
  // cannot be the reason that `other` hears nothing.
  LoopbackServer asked(*tls);
  LoopbackServer other(*tls);
  LoopbackServer plain;
  std::mutex mutex;
  std::vector<std::string> heard_elsewhere;
  std::string signed_at_chat;
  for (LoopbackServer* elsewhere : {&other, &plain}) {
    // The pattern takes a POST on any path, and the entry holds the signature, the token and the
    // body, so a leak names exactly what got out.
    elsewhere->routes().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      heard_elsewhere.push_back(req.path + " " + req.get_header_value("x-qz-signature") + " " +
                                req.get_header_value("authorization") + " " + req.body);
      res.set_content("{}", "application/json");
    });
  }
  auto& routes = asked.routes();
  auto redirect = [](std::string to) {
    // Status 307 keeps the method and the body when followed, so a wrongly followed redirect would
    // arrive as a POST and be recorded. The address is captured by value because the handler
    // outlives the call that made it.
    return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 307); };
  };
  routes.Post("/v1/away", redirect(other.base() + "/v1/chat"));
  routes.Post("/v1/down", redirect(plain.base() + "/v1/chat"));
  // An address without a host resolves against the server that sent it, so this one stays on
  // `asked`.
  routes.Post("/v1/moved", redirect("/v1/chat"));
  routes.Post("/v1/chat", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    signed_at_chat = req.get_header_value("x-qz-signature") + " " + req.body;
    res.set_content(R"({"ok":true})", "application/json");
  });

  http::CurlClient client(http::ClientSettings{.ca_file = tls->certificate, .ignore_proxy = true});
  auto send = [&](std::string path) {
    CloudRequest r = request("POST", std::move(path), R"({"q":"my books"})");
    r.headers = {{"authorization", "Bearer t1"}, {"x-qz-signature", "sig"}};
    return blocking_request_thread(r, client, asked.base());
  };
  const auto moved = send("/v1/moved");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (CloudReply{200, R"({"ok":true})"}));
  EXPECT_EQ(signed_at_chat, R"(sig {"q":"my books"})");
  for (const char* path : {"/v1/away", "/v1/down"}) {
    const auto held = send(path);
    // A redirect that is not followed is no failure: the 307 itself is the reply.
    ASSERT_TRUE(held) << path << ": " << held.error();
    EXPECT_EQ(held->status, 307) << path;
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard_elsewhere, std::vector<std::string>{});
}

// A redirect naming the asked server and another, in either order, is refused before any
// connection elsewhere: the other server is a bare listener that keeps every connection made
// to it, a TLS hello included.
TEST(CloudRequest, ARedirectNamingTwoAddressesReachesNoOtherServer) {
  fin_core::testing::TestFolder folder;
  const auto tls = vantry_testing::make_loopback_certificate(folder.path());
  ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
  LoopbackServer asked(*tls);
  RawLoopbackServer other("");
  const std::string away =
      "https" + other.base().substr(std::string_view("http").size()) + "/v1/chat";
  const std::string here = asked.base() + "/v1/chat";
  std::mutex mutex;
  int chat_heard = 0;
  auto& routes = asked.routes();
  routes.Post("/v1/chat", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++chat_heard;
    res.set_content(R"({"ok":true})", "application/json");
  });
  routes.Post("/v1/away-first", [&](const httplib::Request&, httplib::Response& res) {
    vantry_testing::redirect_to_each(res, 307, {away, here});
  });
  routes.Post("/v1/here-first", [&](const httplib::Request&, httplib::Response& res) {
    vantry_testing::redirect_to_each(res, 307, {here, away});
  });

  http::CurlClient client(http::ClientSettings{.ca_file = tls->certificate, .ignore_proxy = true});
  // Both orders are needed: a client that checked one address and followed the other could pass
  // with one order and fail with the other.
  for (const char* path : {"/v1/away-first", "/v1/here-first"}) {
    CloudRequest r = request("POST", path, R"({"q":"my books"})");
    r.headers = {{"x-qz-signature", "sig"}};
    const auto reply = blocking_request_thread(r, client, asked.base());
    // The message reads `reply->status` only when the expectation fails, which is when there is a
    // reply to read.
    EXPECT_FALSE(reply) << path << " answered " << reply->status;
  }
  EXPECT_EQ(other.requests().size(), 0u) << "connections made to the other server";
  std::lock_guard lock(mutex);
  // Not even the permitted address is tried, and the result is an error, unlike a redirect to one
  // foreign address, which comes back as a 307.
  EXPECT_EQ(chat_heard, 0);
}

TEST(CloudRequest, WithoutABaseAddressNothingIsSent) {
  testing::ScriptedHttpClient client;
  auto reply = blocking_request_thread(request("POST", "/v1/session"), client, "");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "this build of Vantry has no address for the cloud assistant");
  // The empty address is checked before the client is used, so the scripted client has seen no
  // request.
  EXPECT_TRUE(client.requests().empty());
  // This test build has none either, so the program's own road ends the same way.
  EXPECT_EQ(cloud_base_address(), "");
  // This uses the default body, so it also shows that an error text crosses the worker thread
  // unchanged.
  EXPECT_EQ(run_request_on_thread(request("GET", "/v1/session")).error(), reply.error());
}

TEST(CloudRequest, EachRequestRunsOnAThreadOfItsOwnWithItsLimitCapped) {
  struct Case {
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds given;
  };
  // The limit given to the body is the smaller of the request's own and 20s, with 20s standing in
  // for none: 60s becomes 20s, 2s stays 2s.
  for (const Case& c : {Case{std::nullopt, 20s}, Case{60s, 20s}, Case{20s, 20s}, Case{2s, 2s}}) {
    CloudRequest r = request("GET", "/v1/session");
    r.time_limit = c.limit;
    std::optional<std::chrono::milliseconds> given;
    std::thread::id ran_on;
    // Capturing locals by reference is sound here because the worker is joined before the call
    // returns; the join also makes its writes visible without a lock.
    auto reply = run_request_on_thread(r, [&](CloudRequest got) -> CloudResult {
      given = got.time_limit;
      ran_on = std::this_thread::get_id();
      return CloudReply{200, got.path};
    });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "/v1/session");
    // An optional without a value never equals a duration, so this fails too if the body did not
    // run.
    EXPECT_EQ(given, c.given);
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
  auto failed = run_request_on_thread(request("GET", "/"), [](CloudRequest) -> CloudResult {
    return std::unexpected(std::string("Couldn't connect to server"));
  });
  EXPECT_EQ(failed.error(), "Couldn't connect to server");
  // An exception that left the thread's function would end the whole process. It is caught inside
  // the worker, the result stays empty, and the caller gets the fixed text without "boom".
  auto stopped = run_request_on_thread(
      request("GET", "/"), [](CloudRequest) -> CloudResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(stopped.error(), "the request thread stopped");
}

}  // namespace
}  // namespace vantry_desktop_lib
