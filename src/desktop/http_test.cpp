/*
 * Drives CurlClient against servers on the loopback interface, so the checks cover real transfers
 * through libcurl. Each test sets up routes, sends a Request through a client from direct() or one
 * given its own certificate file, and compares the Reply or the error text. Because send blocks
 * the test's thread, route handlers run on other threads, and tests that record what a server
 * heard guard the record with a mutex. Assertions on the expected value come before it is
 * dereferenced, since a failed send holds only text.
 */
#include "desktop/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fin_core/test_folder.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::http {
namespace {

using namespace std::chrono_literals;
using vantry_testing::LoopbackServer;
using vantry_testing::RawLoopbackServer;

// Loopback requests go straight to the server, whatever proxy this machine's environment names.
CurlClient direct() {
  return CurlClient(ClientSettings{.ca_file = {}, .ignore_proxy = true});
}

// Fields left alone keep the defaults of Request: 10 redirects, 20 seconds, 1,000,000 bytes of
// reply and refusal above that. Tests change only the field they are about.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, RepliesComeBackWithStatusHeadersAndBody) {
  LoopbackServer server;
  server.routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    // A 404 is still a reply, so send returns a value here; the error side is kept for exchanges
    // that bring no usable reply.
    res.status = 404;
    res.set_header("X-Kind", "missing");
    res.set_content("no such page", "text/plain");
  });
  CurlClient client = direct();
  auto reply = client.send(get(server.base() + "/page"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "no such page");
  EXPECT_EQ(reply->header("x-kind"), "missing");
  EXPECT_EQ(reply->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(reply->header("x-absent"), std::nullopt);
  EXPECT_FALSE(reply->over_limit);
}

TEST(HttpClient, NoReplyGivesTheClientsOwnText) {
  CurlClient client = direct();
  auto refused =
      client.send(get("http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/"));
  ASSERT_FALSE(refused);
  // The first letter is left out so that both "Connect" and "connect" match in curl's text.
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

  LoopbackServer server;
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  Request slow = get(server.base() + "/slow");
  // The handler sleeps 1500 ms, well past this limit, so the first hop's own curl timeout ends the
  // transfer.
  slow.time_limit = 200ms;
  auto timed_out = client.send(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();
}

TEST(HttpClient, RedirectsAreFollowedOverHttpAndHttpsOnly) {
  LoopbackServer server;
  auto& routes = server.routes();
  routes.Get("/there", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  // The Location is relative, so this also covers read_address resolving it against the address of
  // the current hop.
  routes.Get("/hop",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/there"); });
  routes.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file");
  });
  routes.Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  CurlClient client = direct();
  auto hop = client.send(get(server.base() + "/hop"));
  ASSERT_TRUE(hop) << hop.error();
  EXPECT_EQ(hop->status, 200);
  EXPECT_EQ(hop->body, "arrived");
  // Only failure is checked, not its text, because send can give up at different points: when the
  // address cannot be read into scheme, host and port, or when its scheme is neither http nor
  // https.
  for (const char* path : {"/ftp", "/file"}) {
    auto refused = client.send(get(server.base() + path));
    EXPECT_FALSE(refused) << path << " was followed";
  }
  // Other schemes are refused from the start too.
  EXPECT_FALSE(client.send(get("file:///etc/hostname")));
}

// A redirect the client follows is one it has judged. A reply naming two addresses (another
// server first and the asked one second, or the reverse) is refused whatever the request's
// redirect rules, so no judgement of one address can send the request to the other: neither
// hears anything.
TEST(HttpClient, ARedirectNamingTwoAddressesIsRefused) {
  LoopbackServer asked;
  // This server has a complete 200 reply ready, so a redirect wrongly followed to it would make
  // send succeed and fail the test visibly.
  RawLoopbackServer other("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived");
  std::mutex mutex;
  int asked_target_heard = 0;
  const std::string here = asked.base() + "/there";
  const std::string away = other.base() + "/there";
  asked.routes().Post("/there", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++asked_target_heard;
    res.set_content("arrived", "text/plain");
  });
  asked.routes().Post(R"(/two/([a-z-]+))",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        // Status 307 keeps the method and body, so a followed redirect to the
                        // asked server would reach the Post route of /there and be counted. After
                        // a 303 the request would arrive as a get, which that route does not
                        // count.
                        vantry_testing::redirect_to_both(req, res, 307, away, here);
                      });
  struct Case {
    const char* order;
    bool same_origin;
  };
  CurlClient client = direct();
  for (const Case& c : {Case{"away-first", true}, Case{"here-first", true},
                        Case{"away-first", false}, Case{"here-first", false}}) {
    SCOPED_TRACE(std::string(c.order) + (c.same_origin ? ", same origin" : ", anywhere"));
    Request request = get(asked.base() + "/two/" + c.order);
    request.method = Method::post;
    request.body = "the question";
    request.headers = {{"x-qz-signature", "sig"}};
    // With true, a single foreign address would come back as the reply itself. Two addresses must
    // give an error even so, because send counts them before it applies the same-origin rule.
    request.redirect_same_origin = c.same_origin;
    auto reply = client.send(request);
    ASSERT_FALSE(reply) << "answered " << reply->status << " " << reply->body;
    EXPECT_NE(reply.error().find("more than one address"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(other.requests(), std::vector<std::string>{});
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked_target_heard, 0);
}

// Redirects keep the method rules of curl and the browsers: 301, 302 and 303 turn a post into
// a get without its body, 307 and 308 post the body again. The request's headers go along,
// except credentials bound for another server; the whole request keeps one time limit.
TEST(HttpClient, RedirectsKeepTheMethodAndTheLimitOfTheRequest) {
  LoopbackServer server;
  LoopbackServer other;
  std::mutex mutex;
  std::vector<std::string> seen;
  for (LoopbackServer* at : {&server, &other}) {
    // The handler outlives this loop pass, so it takes its own copy of the pointer; by reference,
    // it would be left with a dangling loop variable.
    auto keep = [&, at](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // One line per request: server, method, body in brackets, signature, authorization. A
      // missing header gives an empty string, which is why the expected line for /307/away ends in
      // a space.
      seen.push_back((at == &server ? "here " : "other ") + req.method + " [" + req.body + "] " +
                     req.get_header_value("x-qz-signature") + " " +
                     req.get_header_value("authorization"));
      res.set_content("seen", "text/plain");
    };
    at->routes().Get("/seen", keep);
    at->routes().Post("/seen", keep);
  }
  const std::string away = other.base();
  // The first group is the status to answer with, the second is optional and picks the other
  // server. "/307/away" gives 307 to an absolute address, "/301" gives 301 to the relative
  // "/seen".
  server.routes().Post(R"(/(\d+)(/away)?)",
                       [away](const httplib::Request& req, httplib::Response& res) {
                         res.set_redirect((req.matches[2].matched ? away : std::string()) + "/seen",
                                          std::stoi(req.matches[1]));
                       });
  server.routes().Get(R"(/late/(\d))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(400ms);
    if (req.matches[1] == "0") {
      res.set_content("late", "text/plain");
    } else {
      res.set_redirect("/late/0");
    }
  });
  struct Case {
    std::string path;
    std::string seen;
  };
  CurlClient client = direct();
  for (const Case& c : {
           Case{"/301", "here GET [] sig Bearer t"},
           Case{"/302", "here GET [] sig Bearer t"},
           Case{"/303", "here GET [] sig Bearer t"},
           Case{"/307", "here POST [asked] sig Bearer t"},
           Case{"/308", "here POST [asked] sig Bearer t"},
           Case{"/307/away", "other POST [asked] sig "},
       }) {
    Request request = get(server.base() + c.path);
    request.method = Method::post;
    request.body = "asked";
    // The two headers part ways on another origin: Authorization is dropped by name, while the
    // signature, a name the client does not know, goes along. Keeping such a header at home takes
    // redirect_same_origin.
    request.headers = {{"x-qz-signature", "sig"}, {"Authorization", "Bearer t"}};
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(reply->body, "seen") << c.path;
    std::lock_guard lock(mutex);
    // Exactly one arrival means the followed request was not repeated; the list is cleared below
    // so the next case starts from none.
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen.front(), c.seen) << c.path;
    seen.clear();
  }

  // Each hop alone is within the limit, the two together are not.
  Request late = get(server.base() + "/late/1");
  // The first hop uses about 400 ms, leaving some 250 ms for a second that needs 400. If each hop
  // got the full 650 ms, both would finish and the send would succeed.
  late.time_limit = 650ms;
  auto timed_out = client.send(late);
  ASSERT_FALSE(timed_out) << timed_out->body;
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();
}

TEST(HttpClient, CertificatesAreCheckedAgainstTheTrustedOnes) {
  fin_core::testing::TestFolder folder;
  auto tls = vantry_testing::make_loopback_certificate(folder.path());
  ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
  LoopbackServer server(*tls);
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });

  // The system's certificates do not know the test's own.
  CurlClient system = direct();
  auto refused = system.send(get(server.base() + "/"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();

  // Same server and address as above, so the trusted certificate file alone decides between
  // failure and success.
  CurlClient trusting(ClientSettings{.ca_file = tls->certificate, .ignore_proxy = true});
  auto reply = trusting.send(get(server.base() + "/"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "secure");
}

TEST(HttpClient, ACutReplyKeepsExactlyTheLimit) {
  LoopbackServer server;
  server.routes().Get("/ten", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("0123456789", "application/octet-stream");
  });
  CurlClient client = direct();
  struct Case {
    std::size_t limit;
    std::string body;
    bool over;
  };
  // The body is ten bytes, so 9 and 10 sit on either side of the boundary: a reply exactly as long
  // as the limit is whole and unmarked. With 0 there is no room at all, and the reply comes back
  // empty but marked.
  for (const Case& c : {Case{4, "0123", true}, Case{9, "012345678", true},
                        Case{10, "0123456789", false}, Case{0, "", true}}) {
    Request request = get(server.base() + "/ten");
    request.reply_limit = c.limit;
    // Under refuse, a declared length of 10 above the limit would stop the transfer at the head
    // and leave no body to compare.
    request.over_limit = OverLimit::cut;
    auto reply = client.send(request);
    // Cutting makes on_body return 0, which curl reports as a write error; perform_hop turns that
    // back into a reply because over_limit is set.
    ASSERT_TRUE(reply) << c.limit << ": " << reply.error();
    EXPECT_EQ(reply->status, 200) << c.limit;
    EXPECT_EQ(reply->body, c.body) << c.limit;
    EXPECT_EQ(reply->over_limit, c.over) << c.limit;
  }
}

}  // namespace
}  // namespace vantry_desktop_lib::http
