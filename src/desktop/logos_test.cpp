// The company-logo commands through the program's entry, and the download over a fake web.

#include "desktop/logos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"

namespace vantry_desktop_lib::logos {
namespace {

using testing::expect_error;
using testing::expect_reply;

// The PNG signature followed by plain text: it passes for a PNG by its first bytes but holds no
// picture. Nothing here decodes it; the tests compare its base64 text alone.
const std::string kPng = "\x89PNG\r\n\x1a\nlogo";

// Every site answers its home page with 404 and its apple-touch-icon with a PNG, except the
// sites that cannot be reached.
class FakeWeb final : public http::Client {
 public:
  // `unreachable` holds bare host names such as "example.com", because send compares them with the
  // host cut out of the address.
  explicit FakeWeb(std::set<std::string> unreachable = {}) : unreachable_(std::move(unreachable)) {}

  // The lock covers the whole call, so send may run on several threads at once.
  std::expected<http::Reply, std::string> send(const http::Request& request) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(request.url);
    const std::string host = request.url.substr(8, request.url.find('/', 8) - 8);
    // Recorded before the reachability check, so hosts() also holds the sites whose request
    // failed.
    hosts_.insert(host);
    if (unreachable_.contains(host)) return std::unexpected(std::string("Could not resolve host"));
    if (request.url.ends_with("/apple-touch-icon.png")) {
      return http::Reply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = kPng};
    }
    return http::Reply{.status = 404, .headers = {}, .body = "not here"};
  }
  std::set<std::string> hosts() {
    std::lock_guard lock(mutex_);
    return hosts_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> unreachable_;
  std::vector<std::string> urls_;
  std::set<std::string> hosts_;
};

// Runs the commands on an App over a prepared database, and reads or writes the settings behind
// them directly, so a test can tell what was stored from what a command answers.
class LogoCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // nullopt means that the key is not stored; a failed read makes value() throw and ends the test
  // instead.
  std::optional<std::string> setting(std::string_view key) {
    return shared->with(
        [&](fin_app::App& a) { return fin_db::settings::get(a.db(), key).value(); });
  }
  void put(std::string_view key, std::string_view value) {
    // The ASSERT returns from the lambda alone: a failed write marks the test as failed, but the
    // test body goes on.
    shared->with([&](fin_app::App& a) {
      ASSERT_TRUE(fin_db::settings::set(a.db(), key, value).has_value());
    });
  }
  // Keys of the stored "logos.tried" map.
  std::vector<std::string> tried() {
    // A missing setting and an empty map both give an empty list here; tests that must tell them
    // apart ask setting() itself.
    const auto text = setting("logos.tried");
    if (!text) return {};
    const fin_json::Value map = fin_json::json_read_value(*text).value();
    std::vector<std::string> keys;
    for (const auto& [key, day] : map.as_object()) {
      keys.push_back(key);
    }
    return keys;
  }
};

TEST_F(LogoCommandsTest, OnOffAndTheStoredLogos) {
  expect_reply(run("company_logos_on"), "false");
  put("logos.download", "On");
  expect_reply(run("company_logos_on"), "false");  // only the exact text "on"

  expect_reply(run("set_company_logos", R"({"on":true})"), "null");
  expect_reply(run("company_logos_on"), "true");
  // Stored with "zelle" first, while the reply below has "chase" first: the command answers in key
  // order, not in the order of the stored text.
  put("logos.images",
      R"({"zelle":"data:image/png;base64,Yg==","chase":"data:image/png;base64,YQ=="})");
  expect_reply(run("company_logo_images"),
               R"([{"key":"chase","image":"data:image/png;base64,YQ=="},)"
               R"({"key":"zelle","image":"data:image/png;base64,Yg=="}])");

  expect_reply(run("set_company_logos", R"({"on":false})"), "null");
  expect_reply(run("company_logo_images"), "[]");
  expect_reply(run("company_logos_on"), "false");
  // Turning logos off removes the stored images; the empty reply above would also fit images that
  // were merely hidden.
  EXPECT_EQ(setting("logos.images"), std::nullopt);

  expect_error(run("set_company_logos", R"({"on":"yes"})"),
               R"("invalid args `on` for command `set_company_logos`: invalid type: string )"
               R"(\"yes\", expected a boolean")");
}

TEST_F(LogoCommandsTest, DownloadingWhileOffFetchesAndMarksNothing) {
  expect_reply(run("download_company_logos", R"({"keys":["chase","zelle"]})"), "[]");
  // nullopt, not an empty map: a call without targets writes no setting at all.
  EXPECT_EQ(setting("logos.tried"), std::nullopt);
  // Unknown keys give no targets, so nothing reaches the network either.
  expect_reply(run("set_company_logos", R"({"on":true})"), "null");
  expect_reply(run("download_company_logos", R"({"keys":["no-such-brand"]})"), "[]");
  EXPECT_EQ(setting("logos.tried"), std::nullopt);
  expect_error(run("download_company_logos", R"({"keys":"chase"})"),
               R"("invalid args `keys` for command `download_company_logos`: invalid type: )"
               R"(string \"chase\", expected a sequence")");
}

TEST_F(LogoCommandsTest, TwelveOfTwentyNewKeysAreFetchedAndAFailedSiteStaysTried) {
  const auto brands = fin_app::read_brand_list(fin_app::kBuiltinBrandList).value();
  std::vector<std::string> keys;
  // Taken in the order of the brand list, which must hold at least 20 entries, and sorted apart
  // below, so the expected choice does not depend on the order in which keys are passed.
  for (std::size_t i = 0; i < 20; ++i) keys.push_back(brands[i].key);
  std::vector<std::string> sorted = keys;
  std::ranges::sort(sorted);
  const std::vector<std::string> first_twelve(sorted.begin(), sorted.begin() + 12);
  // One from the middle, so the check of the order below also shows that the logos after a failed
  // site are still fetched.
  const std::string failing = first_twelve[5];
  const std::string failing_domain = fin_app::find_brand(failing)->domain;

  ASSERT_TRUE(set_company_logos(*shared, true));
  FakeWeb web({failing_domain});
  auto found = download_company_logos(handle, keys, web);
  ASSERT_TRUE(found) << found.error();

  std::vector<std::string> found_keys;
  for (const auto& logo : *found) {
    found_keys.push_back(logo.key);
    EXPECT_EQ(logo.image, "data:image/png;base64," + fin_app::base64(kPng));
  }
  std::vector<std::string> expected_keys = first_twelve;
  std::erase(expected_keys, failing);
  EXPECT_EQ(found_keys, expected_keys);  // in the finder's (sorted) order
  // Twelve different hosts, the unreachable one included; a request to a further host would raise
  // the count.
  EXPECT_EQ(web.hosts().size(), 12U);
  EXPECT_EQ(tried(), first_twelve);  // the failed one too, the other eight not yet

  const auto stored = company_logo_images(*shared).value();
  // Equal in content and order: what the call returned is what it stored.
  EXPECT_EQ(stored, *found);

  // The next call takes the eight left; the failed site is not asked again.
  FakeWeb later;
  auto rest = download_company_logos(handle, keys, later);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->size(), 8U);
  EXPECT_FALSE(later.hosts().contains(failing_domain));
  EXPECT_EQ(tried().size(), 20U);
  // 11 logos from the first call and 8 from the second: storing adds to the earlier logos instead
  // of replacing them.
  EXPECT_EQ(company_logo_images(*shared)->size(), 19U);
}

}  // namespace
}  // namespace vantry_desktop_lib::logos
