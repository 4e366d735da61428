// The Monday notice against a stand-in for the e-mail service: the request and its answers, the
// hourly pass, and turning the notice on and off.

#include "desktop/recap_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/test_app_handle.h"
#include "desktop/service_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/home/recap.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib::recap_notice {
namespace {

fin_core::Day day(std::string_view text) {
  return fin_core::parse_day(text).value();
}

class RecapNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    // The books' clock and the handle's day: Monday 2026-03-16, whose recap week is 2026-03-09.
    shared = std::make_shared<fin_app::SharedApp>(
        fin_app::test_support::app_over(fin_app::test_support::prepared_db(), day("2026-03-16")));
    handle.day = day("2026-03-16");
    ASSERT_TRUE(handle.managed.manage(shared));
  }
  fin_app::RecapNotice stored() {
    return shared->with([](fin_app::App& app) { return app.recap_notice().value(); });
  }
  void store(bool on, std::string_view email) {
    ASSERT_TRUE(shared->with([&](fin_app::App& app) { return app.set_recap_notice(on, email); }));
  }

  testing::ServiceStandIn service{"/v1/notice"};
  testing::TestServiceLink test{service.base()};
  testing::TestAppHandle handle;
  std::shared_ptr<fin_app::SharedApp> shared;
};

TEST_F(RecapNoticeTest, RequestAndAnswers) {
  EXPECT_EQ(notice_body("send", "sam@example.com", day("2026-03-15")),
            R"({"action":"send","app":"vantry","email":"sam@example.com","kind":"weekly-recap",)"
            R"("week":"2026-03-09"})");
  struct Case {
    int status;
    std::string body;
    std::string out;
  };
  const std::vector<Case> cases = {
      {200, R"({"status":"sent"})", "word: sent"},
      {200, R"({"status":7})", "word: "},
      {200, "not json", "word: "},
      {400, R"({"error":"Unknown address."})", "Unknown address."},
      {400, R"({"error":5})", "The email service refused the request."},
      {429, "", "Too many requests for now. Please try again later."},
      {502, "", "The email service answered 502. Please try again later."},
  };
  for (const auto& c : cases) {
    service.status = c.status;
    service.body = c.body;
    const auto word = post_notice(test.link, day("2026-03-16"), "sam@example.com", "subscribe");
    EXPECT_EQ(word ? "word: " + *word : word.error(), c.out) << c.status << " " << c.body;
  }
  for (const auto& request : service.received()) {
    EXPECT_TRUE(request.signature_checks);
    EXPECT_EQ(request.body, R"({"action":"subscribe","app":"vantry","email":"sam@example.com",)"
                            R"("kind":"weekly-recap","week":"2026-03-16"})");
  }
  testing::TestServiceLink none("");
  EXPECT_EQ(post_notice(none.link, day("2026-03-16"), "sam@example.com", "send").error(),
            "Couldn't reach the email service. Check your internet connection and try again.");
}

TEST_F(RecapNoticeTest, HourlyPass) {
  send_due_notice(*shared, test.link);  // off: nothing goes out
  store(true, "sam@example.com");

  // A refusal stores nothing and the next pass tries again; another word stores nothing either.
  service.status = 429;
  send_due_notice(*shared, test.link);
  EXPECT_EQ(stored().last_sent, std::nullopt);
  service.status = 200;
  service.body = R"({"status":"queued"})";
  send_due_notice(*shared, test.link);
  EXPECT_EQ(stored().last_sent, std::nullopt);
  service.body = R"({"status":"sent"})";
  send_due_notice(*shared, test.link);
  EXPECT_EQ(stored(), (fin_app::RecapNotice{true, "sam@example.com", "2026-03-09", true}));
  send_due_notice(*shared, test.link);  // sent for this week already

  const auto received = service.received();
  ASSERT_EQ(received.size(), 3U);
  // The request names the current week; the week stored is the recap week before it.
  EXPECT_EQ(received.back().body,
            R"({"action":"send","app":"vantry","email":"sam@example.com","kind":"weekly-recap",)"
            R"("week":"2026-03-16"})");
  const auto records = testing::log_records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "INFO  recap Monday notice not sent yet: Too many requests for now. Please "
                      "try again later."),
            records.end());

  // The next week it is due again; "already" counts as sent.
  shared->with([](fin_app::App& app) { app.set_clock([] { return day("2026-03-23"); }); });
  service.body = R"({"status":"already"})";
  send_due_notice(*shared, test.link);
  EXPECT_EQ(stored().last_sent, "2026-03-16");
}

TEST_F(RecapNoticeTest, TurningOnAndOff) {
  // A failed subscribe turns the notice off again and is the answer.
  service.status = 503;
  EXPECT_EQ(set_recap_notice(handle, test.link, true, " sam@example.com ").error(),
            "The email service answered 503. Please try again later.");
  EXPECT_EQ(stored(), (fin_app::RecapNotice{false, "sam@example.com", std::nullopt, false}));
  // A refused address sends nothing.
  EXPECT_EQ(set_recap_notice(handle, test.link, true, "sam at example.com").error(),
            "Enter the email address for the Monday notice.");
  EXPECT_EQ(service.received().size(), 1U);

  service.status = 200;
  service.body = R"({"status":"confirmed"})";
  EXPECT_EQ(set_recap_notice(handle, test.link, true, "sam@example.com").value(),
            (fin_app::RecapNotice{true, "sam@example.com", std::nullopt, true}));
  service.body = R"({"status":"pending"})";
  EXPECT_EQ(set_recap_notice(handle, test.link, true, "kim@example.com").value(),
            (fin_app::RecapNotice{true, "kim@example.com", std::nullopt, false}));

  // Off tells the service to stop for the stored address; the argument is not used.
  EXPECT_EQ(set_recap_notice(handle, test.link, false, "ignored").value(),
            (fin_app::RecapNotice{false, "kim@example.com", std::nullopt, false}));
  auto received = service.received();
  ASSERT_EQ(received.size(), 4U);
  EXPECT_NE(received.back().body.find(R"("action":"stop")"), std::string::npos);
  EXPECT_NE(received.back().body.find(R"("email":"kim@example.com")"), std::string::npos);

  // A failed stop is only logged; with no stored address nothing is sent.
  store(true, "kim@example.com");
  service.status = 500;
  EXPECT_FALSE(set_recap_notice(handle, test.link, false, "").value().on);
  store(false, "");
  EXPECT_EQ(set_recap_notice(handle, test.link, false, "").value(),
            (fin_app::RecapNotice{false, "", std::nullopt, false}));
  EXPECT_EQ(service.received().size(), 5U);
  const auto records = testing::log_records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "WARN  recap could not tell the email service to stop: The email service "
                      "answered 500. Please try again later."),
            records.end());
}

}  // namespace
}  // namespace vantry_desktop_lib::recap_notice
