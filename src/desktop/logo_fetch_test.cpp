/*
 * Runs the logo fetch through the real curl client against loopback servers, plain and with TLS,
 * so that redirects, cut bodies and time limits take real effect. One test uses a scripted client
 * instead and looks at the request that was built. The size limit is also tried together with the
 * logo finder, which gets its pages through the wrapper. Routes are set up before the first fetch
 * of each test.
 */
#include "desktop/logo_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "desktop/http_test_support.h"
#include "fin_core/test_folder.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::logos {
namespace {

using namespace std::chrono_literals;
using vantry_testing::LoopbackServer;

TEST(LogoFetch, RedirectsOnlyToHttpsAndAtMostFour) {
  fin_core::testing::TestFolder folder;
  auto tls = vantry_testing::make_loopback_certificate(folder.path());
  ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
  LoopbackServer secure(*tls);
  LoopbackServer plain;
  // The body repeats the User-Agent it was sent, so the fetched page shows that the header is
  // still there after a redirect to another server.
  secure.routes().Get("/icon", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("\x89PNG " + req.get_header_value("User-Agent"), "image/png");
  });
  // /hop/N redirects N more times before it reaches the icon.
  secure.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // From /hop/3 the client goes to /hop/2, /hop/1, /hop/0 and /icon, which makes four redirects.
    const int left = std::stoi(req.matches[1]);
    res.set_redirect(left == 0 ? "/icon" : "/hop/" + std::to_string(left - 1));
  });
  const std::string secure_base = secure.base();
  // Two addresses, each of which alone would be followed.
  secure.routes().Get(R"(/two/(icon|hop)-first)",
                      [secure_base](const httplib::Request& req, httplib::Response& res) {
                        const std::string hop = secure_base + "/hop/0";
                        // Both orders are served, since a client that silently took the first or
                        // the last address would pass with one of them alone.
                        if (req.matches[1] == "icon") {
                          vantry_testing::redirect_to_each(res, 302, {"/icon", hop});
                        } else {
                          vantry_testing::redirect_to_each(res, 302, {hop, "/icon"});
                        }
                      });
  plain.routes().Get("/icon", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("\x89PNG plain", "image/png");
  });
  const std::string plain_base = plain.base();
  plain.routes().Get("/to-http", [plain_base](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain_base + "/icon");
  });
  plain.routes().Get("/to-https", [secure_base](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(secure_base + "/icon");
  });

  // The certificate made for this test is given as the CA file, so the client accepts the secure
  // server with its checks on.
  http::CurlClient client(http::ClientSettings{.ca_file = tls->certificate, .ignore_proxy = true});
  auto followed = fetch_logo_page(client, plain_base + "/to-https", 1000);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->content_type, "image/png");
  EXPECT_EQ(followed->body, "\x89PNG Mozilla/5.0 (compatible; Vantry)");

  // The first address may be plain http, as the fetch above shows; the rule is about where a
  // redirect leads. This is one redirect to a page that exists, so only its scheme can fail it.
  EXPECT_FALSE(fetch_logo_page(client, plain_base + "/to-http", 1000));

  // /hop/3 is four redirects; /hop/4 is five.
  auto four = fetch_logo_page(client, secure_base + "/hop/3", 1000);
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->status, 200);
  EXPECT_FALSE(fetch_logo_page(client, secure_base + "/hop/4", 1000));
  for (const char* order : {"/two/icon-first", "/two/hop-first"}) {
    EXPECT_FALSE(fetch_logo_page(client, secure_base + order, 1000)) << order;
  }
}

TEST(LogoFetch, BodiesAreCutAtTheLimitAndAnOversizedIconDropped) {
  LoopbackServer server;
  // The signature is 4 bytes, so the whole is exactly kIconBytes long: the largest icon still
  // accepted. The /over.png route adds one byte.
  const std::string limit_png = "\x89PNG" + std::string(fin_app::kIconBytes - 4, 'x');
  server.routes().Get("/over.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(limit_png + "y", "image/png");
  });
  server.routes().Get("/exact.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(limit_png, "image/png");
  });
  server.routes().Get("/odd-type", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<svg/>", "image/svg+xml;\x01");
  });
  server.routes().Get("/tab-type", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "image/svg+xml;\tq=1");
  });
  http::CurlClient client(http::ClientSettings{.ca_file = {}, .ignore_proxy = true});

  auto cut = fetch_logo_page(client, server.base() + "/over.png", 10);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->body, limit_png.substr(0, 10));
  // With a limit one above kIconBytes the oversized icon arrives whole. That extra byte is what
  // tells an icon that is too large from one that just fits.
  auto whole = fetch_logo_page(client, server.base() + "/over.png", fin_app::kIconBytes + 1);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), fin_app::kIconBytes + 1);

  const fin_app::LogoFetch fetch = logo_fetch(client);
  EXPECT_FALSE(fin_app::first_usable_logo({server.base() + "/over.png"}, fetch));
  const auto exact = fin_app::first_usable_logo({server.base() + "/exact.png"}, fetch);
  ASSERT_TRUE(exact);
  // "iVBOR" is how the bytes 0x89 P N G begin in base64, so the image went in unchanged.
  EXPECT_TRUE(exact->starts_with("data:image/png;base64,iVBOR"));

  // The control character at the end empties the whole type, not just the bad part; the tab below
  // is kept.
  EXPECT_EQ(fetch_logo_page(client, server.base() + "/odd-type", 100)->content_type, "");
  EXPECT_EQ(fetch_logo_page(client, server.base() + "/tab-type", 100)->content_type,
            "image/svg+xml;\tq=1");
}

TEST(LogoFetch, StatusesComeBackAsTheyAreAndNoRedirectLeavesTheWeb) {
  LoopbackServer server;
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<h1>Not found</h1>", "text/html; charset=utf-8");
  });
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  http::CurlClient client(http::ClientSettings{.ca_file = {}, .ignore_proxy = true});

  auto missing = fetch_logo_page(client, server.base() + "/missing", 100);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(missing->body, "<h1>Not found</h1>");

  // A redirect to a local file must fail with a text and give no page, or the file's content would
  // come back as a body. The last check asks for the same as a first address.
  auto to_file = fetch_logo_page(client, server.base() + "/to-file", 100);
  ASSERT_FALSE(to_file) << to_file->body;
  EXPECT_FALSE(to_file.error().empty());
  EXPECT_FALSE(fetch_logo_page(client, "file:///etc/passwd", 100));
}

TEST(LogoFetch, AServerThatNeverAnswersIsStoppedByTheTimeLimit) {
  LoopbackServer server;
  server.routes().Get("/stalled", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  http::CurlClient client(http::ClientSettings{.ca_file = {}, .ignore_proxy = true});
  const auto started = std::chrono::steady_clock::now();
  // The handler sleeps for 1500 ms, far beyond the 200 ms given here, so the time limit must end
  // the fetch.
  auto stalled = fetch_logo_page(client, server.base() + "/stalled", 100,
                                 FetchLimits{.time_limit = 200ms, .connect_limit = 200ms});
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
  // Below the 1500 ms of the handler, so the fetch did not just wait for the late answer. The time
  // is taken before the server is taken down.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST(LogoFetch, TheRequestCarriesTheLogoRules) {
  testing::ScriptedHttpClient client;
  // The header name is in lower case here, while the fetch asks for "Content-Type", so this also
  // covers a lookup that ignores case.
  client.answer(http::Reply{
      .status = 200, .headers = {{"content-type", "image/png"}}, .body = "b", .over_limit = false});
  auto page = fetch_logo_page(client, "https://a.com/", 1'500'000);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->content_type, "image/png");
  const auto requests = client.requests();
  ASSERT_EQ(requests.size(), 1U);
  const http::Request& sent = requests[0];
  EXPECT_EQ(sent.method, http::Method::get);
  EXPECT_EQ(sent.reply_limit, 1'500'000U);
  EXPECT_EQ(sent.over_limit, http::OverLimit::cut);
  EXPECT_EQ(sent.max_redirects, 4);
  EXPECT_TRUE(sent.redirect_https_only);
  EXPECT_EQ(sent.headers, (http::Headers{{"User-Agent", "Mozilla/5.0 (compatible; Vantry)"}}));
  // No limits were passed, so this is the default of FetchLimits.
  EXPECT_EQ(sent.time_limit, std::chrono::seconds(8));
}

}  // namespace
}  // namespace vantry_desktop_lib::logos
