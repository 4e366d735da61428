#include "desktop/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support/loopback_server.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib::http {
namespace {

using namespace std::chrono_literals;
using vantry_testing::LoopbackServer;

// Loopback requests go straight to the server, whatever proxy this machine's environment names.
CurlClient direct() {
  return CurlClient(ClientSettings{.ca_file = {}, .ignore_proxy = true});
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, RepliesComeBackWithStatusHeadersAndBody) {
  LoopbackServer server;
  server.routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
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
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

  LoopbackServer server;
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  Request slow = get(server.base() + "/slow");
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
  for (const char* path : {"/ftp", "/file"}) {
    auto refused = client.send(get(server.base() + path));
    EXPECT_FALSE(refused) << path << " was followed";
  }
  // Other schemes are refused from the start too.
  EXPECT_FALSE(client.send(get("file:///etc/hostname")));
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
  for (const Case& c : {Case{4, "0123", true}, Case{9, "012345678", true},
                        Case{10, "0123456789", false}, Case{0, "", true}}) {
    Request request = get(server.base() + "/ten");
    request.reply_limit = c.limit;
    request.over_limit = OverLimit::cut;
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << c.limit << ": " << reply.error();
    EXPECT_EQ(reply->status, 200) << c.limit;
    EXPECT_EQ(reply->body, c.body) << c.limit;
    EXPECT_EQ(reply->over_limit, c.over) << c.limit;
  }
}

}  // namespace
}  // namespace vantry_desktop_lib::http
