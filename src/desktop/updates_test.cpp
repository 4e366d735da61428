/*
 * Exercises the updater on two levels: its pure rules as plain function calls, and the whole check
 * over real HTTPS against a server on the loopback address. For the second level the fixture
 * starts that server, a client that trusts its certificate, and an app handle with the shared app
 * and an empty Found registered. A test first sets the server's answer with serve(), then runs
 * check(), then looks at the outcome, the events sent to the page, pending() and the log. The
 * handler runs on the server's side while the test waits, so the answer and the request records
 * are shared under one mutex.
 */
#include "desktop/updates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/commands/test_app_handle.h"
#include "desktop/http.h"
#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_core/test_folder.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::updates {
namespace {

using namespace std::chrono_literals;
using fin_app::test_support::app_over;
using fin_app::test_support::prepared_db;

std::string base64(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating zero that sodium_bin2base64 writes, so the
  // buffer starts one longer than the text: 42 bytes give 57 here and 56 characters once the zero
  // is popped.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// A minisign public-key file of a key pair made here, as the build setting holds it.
std::string test_public_key(std::string_view algorithm = "Ed") {
  // sodium_init returns 0 the first time and 1 when the library is already set up, so each test
  // may call this; a negative value is a failure.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The pair is new on each call and the secret half is dropped on return, so a test can compare
  // key ids and sizes but not a fixed key.
  crypto_sign_keypair(pk, sk);
  std::string raw(algorithm);
  // None of the eight id bytes is zero, so appending them as a C string copies them all. The
  // comment line below shows the same id as a little-endian number, last byte first.
  raw += "\x01\x02\x03\x04\x05\x06\x07\x08";
  raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
  return base64("untrusted comment: minisign public key 0807060504030201\n" + base64(raw) + "\n");
}

// A hyphen anywhere makes the version a pre-release, even in the build metadata after "+", where
// semantic versioning itself would not count it.
TEST(UpdateRules, ChannelFollowsAHyphenInTheVersion) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0.5.1", false}, {"0.6.0-beta.1", true}, {" 1.0.0-rc1 ", true}, {"1.0.0+build-7", true}};
  for (const auto& [version, nightly] : cases)
    EXPECT_EQ(is_prerelease(version), nightly) << version;
}

TEST(UpdateRules, FeedAddressesAndWhetherTheBuildCanUpdate) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {"https://u.example/vantry", "https://u.example/vantry/stable/latest.json"},
      {" https://u.example/vantry/// ", "https://u.example/vantry/stable/latest.json"},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"http://u.example/vantry", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // Both members of a case are optionals, so a base without a feed is compared as null against
  // null rather than read.
  for (const auto& [base, feed] : cases) {
    EXPECT_EQ(update_feed_url(base, false), feed) << base.value_or("(none)");
  }
  EXPECT_EQ(update_feed_url("https://u.example/vantry/", true),
            "https://u.example/vantry/nightly/latest.json");
  EXPECT_TRUE(has_update_address("https://u.example/vantry", "key"));
  EXPECT_FALSE(has_update_address("https://u.example/vantry", "  \t "));
  EXPECT_FALSE(has_update_address("https://u.example/vantry", std::nullopt));
  EXPECT_FALSE(has_update_address("http://u.example/vantry", "key"));
  // This build carries no address.
  EXPECT_FALSE(has_update_address(build_config()));
}

fin_json::Value json(std::string_view text) {
  // Bad JSON in a test's own text is recorded as a failure and replaced by a default value, so the
  // caller goes on without reading an empty result.
  auto value = fin_json::json_from_text<fin_json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : fin_json::Value();
}

// A release is admitted when the bucket is below the percent: bucket 29 is refused at 29 and
// admitted at 29.5 and 30, so the percent must not be cut to a whole number. Blanks around the
// version do not change the bucket.
TEST(UpdateRules, RolloutPauseAndPercent) {
  EXPECT_EQ(rollout_bucket("abc", "1.0.0"), 29);
  EXPECT_EQ(rollout_bucket("abc", " 1.0.0\n"), 29);
  struct Case {
    std::string_view release;
    bool not_paused;
    bool admitted;  // seed "abc": bucket 29 for 1.0.0
  };
  // A field of the wrong type acts as if it were absent: a rollout of 7, a paused of "true" and a
  // percent of "0" all admit. Out-of-range percents need no error, as 150 admits and -5 refuses. A
  // pause wins even over 100 percent.
  const Case cases[] = {
      {R"({"version":"1.0.0"})", true, true},
      {R"({"version":"1.0.0","rollout":7})", true, true},
      {R"({"version":"1.0.0","rollout":{"paused":true,"percent":100}})", false, false},
      {R"({"version":"1.0.0","rollout":{"paused":"true"}})", true, true},
      {R"({"version":"1.0.0","rollout":{"percent":150}})", true, true},
      {R"({"version":"1.0.0","rollout":{"percent":-5}})", true, false},
      {R"({"version":"1.0.0","rollout":{"percent":0}})", true, false},
      {R"({"version":"1.0.0","rollout":{"percent":"0"}})", true, true},
      {R"({"version":"1.0.0","rollout":{"percent":29}})", true, false},
      {R"({"version":"1.0.0","rollout":{"percent":29.5}})", true, true},
      {R"({"version":" 1.0.0 ","rollout":{"percent":30}})", true, true},
  };
  for (const Case& c : cases) {
    // Both functions see the same parsed release, because in_rollout must refuse a paused release
    // by itself as well.
    const fin_json::Value release = json(c.release);
    EXPECT_EQ(release_not_paused(release), c.not_paused) << c.release;
    EXPECT_EQ(in_rollout(release, "abc"), c.admitted) << c.release;
  }
}

// The next check is due 21,600 s (six hours) after a success and 900 s (a quarter of an hour)
// after a failure, both limits included. With no earlier check it is due at once.
TEST(UpdateRules, ScheduleBoundaries) {
  const auto at = std::chrono::system_clock::time_point(1'700'000'000s);
  EXPECT_TRUE(UpdateSchedule{}.is_due(at));
  // The negative times stand for a clock set back since the last check. It is due then, as
  // otherwise no check would run until the clock had caught up.
  const std::tuple<bool, std::chrono::milliseconds, bool> cases[] = {
      {false, 21'599'999ms, false}, {false, 21'600s, true}, {true, 899'999ms, false},
      {true, 900s, true},           {false, -1s, true},     {true, -1ms, true},
  };
  for (const auto& [failed, elapsed, due] : cases) {
    const UpdateSchedule schedule{at, failed};
    EXPECT_EQ(schedule.is_due(at + elapsed), due) << failed << " " << elapsed.count();
  }
}

// Notes made of nothing but white space become null, while other notes keep their line ends
// exactly, "\r\n" included. Missing values are written as null, not left out of the record.
TEST(UpdateRules, PageRecordOfARelease) {
  Release release;
  release.version = "1.2.0";
  release.notes = " \n\t\n";
  EXPECT_EQ(fin_json::json_to_text(update_info_from(release)),
            R"({"version":"1.2.0","notes":null,"date":null})");
  release.notes = "Fixes\n- one\r\n- two";
  release.date = parse_release_date("2026-03-01T08:05:09Z");
  ASSERT_TRUE(release.date);
  EXPECT_EQ(
      fin_json::json_to_text(update_info_from(release)),
      R"({"version":"1.2.0","notes":"Fixes\n- one\r\n- two","date":"2026-03-01 8:05:09.0 +00:00:00"})");

  // The shown form has an unpadded hour, a fraction without trailing zeros but with at least one
  // digit (.250 becomes .25, none becomes .0) and an offset with seconds. Parsing takes a small
  // "t", but refuses a missing offset, a point without digits and 29 February outside a leap year.
  const std::pair<std::string_view, std::optional<std::string>> dates[] = {
      {"2026-12-31T23:59:59.250+05:30", "2026-12-31 23:59:59.25 +05:30:00"},
      {"2024-02-29t00:00:00.000000001-08:00", "2024-02-29 0:00:00.000000001 -08:00:00"},
      {"2026-03-01", std::nullopt},
      {"2026-03-01T08:05:09", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-03-01T08:05:09.Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, shown] : dates) {
    const auto parsed = parse_release_date(text);
    // Parsing and formatting are checked as a pair, with text that does not parse standing as
    // null.
    EXPECT_EQ(parsed ? std::optional(format_release_date(*parsed)) : std::nullopt, shown) << text;
  }
}

TEST(UpdateRules, PublicKeyOfTheMinisignFile) {
  const std::string key = test_public_key();
  // The raw key is 2 + 8 + 32 = 42 bytes, or 56 base64 characters. With the 55-character comment
  // line and two line ends the file has 113 bytes, and base64 of that is 38 groups of 4, or 152.
  EXPECT_EQ(key.size(), 152U);
  auto parsed = parse_public_key(key);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->key_id[0], 1);
  EXPECT_EQ(parsed->key_id[7], 8);
  // The algorithm mark is compared with its case, so "ED" is refused although the rest of the key
  // is well formed.
  EXPECT_FALSE(parse_public_key(test_public_key("ED")));
  EXPECT_FALSE(parse_public_key("not base64!"));
  // This is valid base64, so the refusal comes from the missing second line and not from the
  // decoding.
  EXPECT_FALSE(parse_public_key(base64("one line only")));
}

// --- The check against a loopback HTTPS update service -----------------------------------------

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests read the log records back, so logging has to run before the first check.
    testing::ensure_log_started();
    tls_ = vantry_testing::make_loopback_certificate(folder_.path());
    // An assertion that stops SetUp also keeps the test body from running, so no test meets a null
    // server or client.
    ASSERT_TRUE(tls_) << "the openssl command could not make a certificate";
    server_ = std::make_unique<vantry_testing::LoopbackServer>(*tls_);
    server_->routes().Get(R"(/vantry/(stable|nightly)/latest\.json)",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // The handler does not run on the test's own thread, so it takes the
                            // lock that serve() and requests() take.
                            const std::lock_guard lock(mutex_);
                            ++requests_;
                            last_path_ = req.path;
                            last_accept_ = req.get_header_value("Accept");
                            res.status = status_;
                            // A 204 answer has no body, so none is set even if body_ still holds
                            // text.
                            if (status_ != 204) res.set_content(body_, "application/json");
                          });
    // The certificate was made a moment ago and no public authority vouches for it, so the client
    // is given it as its CA file; without that each request would end as a connection error.
    client_ = std::make_unique<http::CurlClient>(
        http::ClientSettings{.ca_file = tls_->certificate, .ignore_proxy = true});
    // The kind "deb" has to match the "linux-x86_64-deb" entry that release() writes.
    config_ = BuildConfig{server_->base() + "/vantry", test_public_key(),
                          "https://vantry.example/download", "deb"};
    // A check needs both objects. found_state() is a fatal fault without a registered Found, so
    // they are registered here before any test body runs.
    handle_.managed.manage(std::make_shared<fin_app::SharedApp>(app_over(prepared_db())));
    handle_.managed.manage(std::make_shared<Found>());
  }

  // The answer stays in force for all later requests until the next call.
  void serve(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Doubled braces are literal ones for fmt. The extra text is put in raw before the last closing
  // brace, so it has to begin with a comma, as in ,"rollout":{"percent":0}.
  static std::string release(std::string_view version, std::string_view extra = "") {
    return fmt::format(
        R"({{"version":"{}","notes":"New","pub_date":"2026-03-01T08:05:09Z",)"
        R"("platforms":{{"linux-x86_64-deb":{{"url":"https://d.example/v.deb","signature":"c2ln"}}}}{}}})",
        version, extra);
  }
  // The configuration is read on each call, so a test points the next check elsewhere by changing
  // config_.
  CheckOutcome check(bool manual) { return check_for_update(handle_, manual, config_, *client_); }
  std::optional<std::string> pending() {
    // The release is turned into JSON text so that it can be compared in one step with an event's
    // payload.
    auto info = pending_update(handle_);
    return info ? std::optional(fin_json::json_to_text(*info)) : std::nullopt;
  }
  std::optional<std::string> stored_seed() {
    auto& app = *handle_.managed.get<fin_app::SharedApp>();
    // Reads the setting as stored. Null means that no seed has been saved; a failed read gives
    // null too, but is first recorded as a test failure.
    auto seed = app.with(
        [](fin_app::App& a) { return fin_db::settings::get(a.db(), fin_app::kRolloutSeedKey); });
    EXPECT_TRUE(seed);
    return seed ? *seed : std::nullopt;
  }
  // Takes mutex_, which is not recursive, so a test must call this before it holds the lock
  // itself.
  int requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  // Declared ahead of the server and the client, so the folder with the certificate files is
  // destroyed after both of them.
  fin_core::testing::TestFolder folder_;
  std::optional<vantry_testing::TlsFiles> tls_;
  std::unique_ptr<vantry_testing::LoopbackServer> server_;
  std::unique_ptr<http::CurlClient> client_;
  BuildConfig config_;
  testing::TestAppHandle handle_;
  // Held by the handler, serve() and requests() around the five members below. The redirect tests
  // also use it for the counters and addresses of their own servers.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  int requests_ = 0;
  std::string last_path_;
  std::string last_accept_;
};

TEST_F(UpdateCheck, OutcomesOfTheServiceAnswers) {
  // Compared as a prefix, since the reason that follows differs from case to case.
  const std::string platform_error = "Couldn't check for updates: ";
  // A case with neither a version nor an error is a check that went well and offered nothing.
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::optional<std::string> version;  // of the offered release
    std::optional<std::string> error;    // the start of the error message
  };
  // The running version is 0.5.1. The order matters: "equal" and "no content" each follow a case
  // that offered a release, so an empty pending() shows that the earlier one was forgotten. A 404
  // is no error, while a body that is not JSON gives the same message as a server out of reach.
  const Case cases[] = {
      {"newer", 200, release("0.6.0"), "0.6.0", std::nullopt},
      {"equal", 200, release("0.5.1"), std::nullopt, std::nullopt},
      {"pre-release of the running one", 200, release("0.5.1-rc.1"), std::nullopt, std::nullopt},
      {"letter v", 200, release("v2.0.0"), "2.0.0", std::nullopt},
      {"no content", 204, "", std::nullopt, std::nullopt},
      {"not found", 404, "gone", std::nullopt, std::nullopt},
      {"not JSON", 200, "<html>", std::nullopt,
       "Couldn't reach the update server. Check your internet connection and try again."},
      {"bad date", 200,
       R"({"version":"0.6.0","pub_date":"1 March","url":"https://d.example/v","signature":"s"})",
       std::nullopt, platform_error},
      {"fallback key", 200,
       R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://d.example/v","signature":"s"}}})",
       "0.6.0", std::nullopt},
      {"other platforms only", 200,
       R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://d.example/v","signature":"s"}}})",
       std::nullopt, platform_error},
      {"top level", 200, R"({"version":"0.6.0","url":"https://d.example/v","signature":"s"})",
       "0.6.0", std::nullopt},
      {"top level without signature", 200, R"({"version":"0.6.0","url":"https://d.example/v"})",
       std::nullopt, platform_error},
      {"no version", 200, R"({"url":"https://d.example/v","signature":"s"})", std::nullopt,
       platform_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.status, c.body);
    // Events pile up over the whole loop, so each case counts from where the one before ended.
    const auto events_before = handle_.events().size();
    auto outcome = check(true);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with(*c.error)) << outcome.error();
      EXPECT_EQ(handle_.events().size(), events_before);
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*outcome)->version, *c.version);
      ASSERT_EQ(handle_.events().size(), events_before + 1);
      EXPECT_EQ(handle_.events().back().event, "update-available");
      // The page gets the same record by the event, by the command's answer and by pending_update.
      EXPECT_EQ(handle_.events().back().payload, fin_json::json_to_text(**outcome));
      EXPECT_EQ(pending(), fin_json::json_to_text(**outcome));
    } else {
      EXPECT_EQ(handle_.events().size(), events_before);
      EXPECT_EQ(pending(), std::nullopt);
    }
  }
  EXPECT_EQ(last_path_, "/vantry/stable/latest.json");
  EXPECT_EQ(last_accept_, "application/json");
  // No check stored a seed: they were manual.
  EXPECT_EQ(stored_seed(), std::nullopt);
}

// A hyphen in the running version picks the nightly feed. The final 0.6.0 ranks above
// 0.6.0-beta.1, so it is offered although the numbers are equal.
TEST_F(UpdateCheck, ThePageRecordAndTheNightlyFeed) {
  handle_.version_text = "0.6.0-beta.1";
  serve(200, R"({"version":"0.6.0","notes":" \n ","pub_date":"2026-03-01T08:05:09Z",)"
             R"("url":"https://d.example/v","signature":"s"})");
  auto outcome = check(true);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(fin_json::json_to_text(**outcome),
            R"({"version":"0.6.0","notes":null,"date":"2026-03-01 8:05:09.0 +00:00:00"})");
  EXPECT_EQ(last_path_, "/vantry/nightly/latest.json");
  const auto records = testing::log_records();
  // The whole line is looked for anywhere in the log, because other records may stand before or
  // after it.
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "INFO  vantry_desktop_lib::updates update 0.6.0 is available (now "
                      "0.6.0-beta.1)"),
            records.end());
}

TEST_F(UpdateCheck, ManualAndAutomaticRollout) {
  struct Case {
    std::string_view rollout;
    bool manual;
    bool offered;
  };
  // A manual check passes over the percentage but not over a pause. The seed of the automatic
  // cases is not known to the test, so they use 0, 100 or no rollout, whose results do not depend
  // on the bucket.
  const Case cases[] = {
      {R"(,"rollout":{"percent":0})", true, true},
      {R"(,"rollout":{"paused":true})", true, false},
      {R"(,"rollout":{"percent":0})", false, false},
      {"", false, true},
      {R"(,"rollout":{"percent":100})", false, true},
      {R"(,"rollout":{"paused":true,"percent":100})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rollout) + (c.manual ? " manual" : " automatic"));
    // A release offered before, so a check that offers none is seen to forget it.
    serve(200, release("0.7.0"));
    ASSERT_TRUE(check(true));
    ASSERT_TRUE(pending());
    // 0.6.0 is below the 0.7.0 just found, yet it can be offered: a check compares with the
    // running version, not with the release found before.
    serve(200, release("0.6.0", c.rollout));
    auto outcome = check(c.manual);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->has_value(), c.offered);
    EXPECT_EQ(pending().has_value(), c.offered);
  }
}

TEST_F(UpdateCheck, OnlyAnAutomaticCheckThatFindsAReleaseStoresTheSeed) {
  // The feed holds the running version itself, so the automatic check ends before a seed is
  // needed.
  serve(200, release("0.5.1"));
  ASSERT_TRUE(check(false));
  EXPECT_EQ(stored_seed(), std::nullopt);
  serve(200, release("0.6.0"));
  ASSERT_TRUE(check(true));
  EXPECT_EQ(stored_seed(), std::nullopt);
  // This release has no rollout part, and the seed is stored all the same.
  ASSERT_TRUE(check(false));
  const auto seed = stored_seed();
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 32U);
  EXPECT_EQ(seed->find_first_not_of("0123456789abcdef"), std::string::npos) << *seed;
  ASSERT_TRUE(check(false));
  // The second check has to reuse the seed. A new one would move the installation to another
  // bucket, and a release could come and go between checks.
  EXPECT_EQ(stored_seed(), seed);
  auto& app = *handle_.managed.get<fin_app::SharedApp>();
  EXPECT_EQ(app.with([](fin_app::App& a) { return a.update_rollout_seed(); }), *seed);
}

// The three steps build on each other: a server out of reach and an unreadable release both keep
// 0.6.0 on offer, and a good answer without a release then clears it.
TEST_F(UpdateCheck, AnErrorKeepsTheFoundReleaseAndNothingEmptiesIt) {
  serve(200, release("0.6.0"));
  ASSERT_TRUE(check(false));
  ASSERT_TRUE(pending());
  const BuildConfig good = config_;
  // Nothing listens on this port, so the connection is refused while the real server keeps running
  // for the later steps.
  config_.base =
      fmt::format("https://127.0.0.1:{}/vantry", vantry_testing::LoopbackServer::closed_port());
  auto unreachable = check(false);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            "Couldn't reach the update server. Check your internet connection and try again.");
  EXPECT_TRUE(pending());
  const auto records = testing::log_records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().starts_with(
      "WARN  vantry_desktop_lib::updates update check could not reach the server: "))
      << records.back();
  config_ = good;
  // The version is a number here, not text, which makes the answer an error rather than "no
  // update".
  serve(200, "{\"version\": 3}");
  ASSERT_FALSE(check(false));
  EXPECT_TRUE(pending());
  serve(204, "");
  ASSERT_TRUE(check(false));
  EXPECT_EQ(pending(), std::nullopt);
}

// The feed may send the check to another server, over https only: a redirect down to http is
// a failed check, and the plain server is never asked.
TEST_F(UpdateCheck, RedirectsAreFollowedOverHttpsOnly) {
  serve(200, release("0.6.0"));
  // Made without a certificate, so it speaks plain http. It offers 0.7.0, so a client that
  // followed the redirect would return a release instead of an error.
  vantry_testing::LoopbackServer plain;
  int plain_requests = 0;
  plain.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    ++plain_requests;
    res.set_content(release("0.7.0"), "application/json");
  });
  vantry_testing::LoopbackServer hop(*tls_);
  std::string next;
  hop.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    // The path is carried over, so the next server is asked for the same feed file.
    res.set_redirect(next + req.path);
  });
  config_.base = hop.base() + "/vantry";

  auto lead_to = [&](std::string base) {
    const std::lock_guard lock(mutex_);
    next = std::move(base);
  };
  lead_to(server_->base());
  auto elsewhere = check(true);
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  ASSERT_TRUE(elsewhere->has_value());
  EXPECT_EQ((*elsewhere)->version, "0.6.0");
  // Only the request that reached the final server is counted here; the hop has its own handler.
  EXPECT_EQ(requests(), 1);

  lead_to(plain.base());
  auto down = check(true);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(),
            "Couldn't reach the update server. Check your internet connection and try again.");
  const std::lock_guard lock(mutex_);
  EXPECT_EQ(plain_requests, 0);
}

// A redirect naming two feeds, in either order, is a failed check and neither feed is asked.
TEST_F(UpdateCheck, ARedirectNamingTwoAddressesIsAFailedCheck) {
  serve(200, release("0.6.0"));
  vantry_testing::LoopbackServer hop(*tls_);
  int hop_served = 0;
  // Both addresses lead to a working feed with a newer release, 0.6.0 at one and 0.7.0 at the
  // other, so following either would make the check succeed and the test fail.
  const std::string away = server_->base() + "/vantry/stable/latest.json";
  const std::string here = hop.base() + "/vantry/stable/latest.json";
  hop.routes().Get("/vantry/stable/latest.json",
                   [&](const httplib::Request&, httplib::Response& res) {
                     const std::lock_guard lock(mutex_);
                     ++hop_served;
                     res.set_content(release("0.7.0"), "application/json");
                   });
  hop.routes().Get(R"(/(away|here)-first/.*)",
                   [&](const httplib::Request& req, httplib::Response& res) {
                     vantry_testing::redirect_to_both(req, res, 302, away, here);
                   });
  for (const char* order : {"away-first", "here-first"}) {
    // The order is put in front of the base path, so the feed address falls under the redirecting
    // route and not under the hop's own feed.
    config_.base = hop.base() + "/" + order + "/vantry";
    auto outcome = check(true);
    ASSERT_FALSE(outcome) << order;
    EXPECT_EQ(outcome.error(),
              "Couldn't reach the update server. Check your internet connection and try again.");
  }
  // Called before the lock below is taken, since requests() locks the same mutex.
  EXPECT_EQ(requests(), 0);
  const std::lock_guard lock(mutex_);
  EXPECT_EQ(hop_served, 0);
}

TEST_F(UpdateCheck, ABuildWithoutAnAddressSendsNothing) {
  serve(200, release("0.6.0"));
  // Either half missing is enough: no base with a good key, or a good base with a blank key.
  for (const BuildConfig& config :
       {BuildConfig{std::nullopt, config_.public_key, "https://vantry.example/download", "deb"},
        BuildConfig{config_.base, std::string(" "), "https://vantry.example/download", "deb"}}) {
    // An automatic check ends quietly with nothing, while the page's command below answers with an
    // error text the user can act on.
    auto automatic = check_for_update(handle_, false, config, *client_);
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(*automatic);
    auto manual = check_for_update_command(handle_, config, *client_);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error(),
              "This copy of Vantry was built without updates. Download the newest version from "
              "https://vantry.example/download.");
  }
  // With no download page the second sentence is dropped, not shown with an empty address.
  BuildConfig no_page{std::nullopt, config_.public_key, "", "deb"};
  EXPECT_EQ(check_for_update_command(handle_, no_page, *client_).error(),
            "This copy of Vantry was built without updates.");
  EXPECT_EQ(requests(), 0);
  EXPECT_TRUE(handle_.events().empty());
  // A key that is not a minisign key leaves the updater unbuilt: nothing is sent either.
  config_.public_key = base64("not a key file");
  auto refused = check(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(requests(), 0);
}

TEST_F(UpdateCheck, SettingsAndTheAutoCheckSwitch) {
  auto& app = *handle_.managed.get<fin_app::SharedApp>();
  // Exactly "off" turns automatic checks off; other case, a trailing blank or an unknown word
  // leaves them on. The absent case has to come first, as later rounds leave a stored value
  // behind.
  const std::pair<std::optional<std::string_view>, bool> stored[] = {
      {std::nullopt, true}, {"on", true},   {"yes", true},
      {"OFF", true},        {"off ", true}, {"off", false}};
  for (const auto& [value, on] : stored) {
    if (value)
      app.with([&](fin_app::App& a) {
        fin_app::test_support::put_setting(a, fin_app::kAutoCheckKey, *value);
      });
    auto settings = update_settings(handle_, config_);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->auto_check, on) << value.value_or("(absent)");
    EXPECT_TRUE(settings->available);
  }
  // This call takes no configuration and uses the build's own, hence "available" is false here and
  // true in the loop above.
  auto off = set_update_auto_check(handle_, false);
  ASSERT_TRUE(off) << off.error();
  // This build has no update address.
  EXPECT_EQ(fin_json::json_to_text(*off),
            R"({"available":false,"channel":"stable","autoCheck":false})");
  auto on = set_update_auto_check(handle_, true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->auto_check);
  handle_.version_text = "1.0.0+build-7";
  EXPECT_EQ(update_settings(handle_)->channel, UpdateChannel::nightly);
}

}  // namespace
}  // namespace vantry_desktop_lib::updates
