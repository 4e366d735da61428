// The feedback form: its checks and body, the address test, its record forms, and the signed
// exchange with a stand-in for the feedback service.

#include "desktop/feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/service_test_support.h"
#include "fin_json/reader.h"

namespace vantry_desktop_lib::feedback {
namespace {

// Only the rating and the message must be given; a case names the later fields just when it is
// about them.
FeedbackInput form(std::optional<std::uint8_t> rating, std::string message,
                   std::optional<std::string> category = std::nullopt,
                   std::optional<std::string> email = std::nullopt, bool anonymous = false) {
  return FeedbackInput{rating, std::move(message), std::move(category), std::move(email),
                       anonymous};
}

// Folds both results into one string, so a table row can expect either a body or a refusal. The
// prefix keeps a refusal from being taken for a body.
std::string outcome(const FeedbackInput& input) {
  auto body = input.validate("1.2.0", "linux");
  return body ? *body : "refused: " + body.error();
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Bodies are compared as exact text, so a changed member order, an added space or an untrimmed
// value fails here.
TEST(FeedbackTest, Validate) {
  const std::string bad_address =
      "refused: That email address doesn\u2019t look right. Fix it, clear it, or tick Send "
      "anonymously.";
  struct Case {
    FeedbackInput input;
    std::string out;
  };
  // The rows cover both sides of each limit: ratings 0 and 6 are refused, and 5,000 characters
  // pass where 5,001 do not. They also show what is dropped without a refusal: a bad address on an
  // anonymous form, the category "Praise" with its capital, and an address of blanks. The spaced
  // address comes out trimmed with its capitals kept.
  const std::vector<Case> cases = {
      {form(0, "Nice"), "refused: Choose from 1 to 5 stars."},
      {form(6, "Nice"), "refused: Choose from 1 to 5 stars."},
      {form(std::nullopt, " \n\t "), "refused: Give a star rating or write a few words."},
      {form(3, ""), R"({"app":"vantry","appVersion":"1.2.0","platform":"linux","rating":3})"},
      {form(std::nullopt, repeat("\u00e9", 5000)),
       R"({"app":"vantry","appVersion":"1.2.0","message":")" + repeat("\u00e9", 5000) +
           R"(","platform":"linux"})"},
      {form(std::nullopt, repeat("\u00e9", 5001)),
       "refused: Please keep it under 5,000 characters."},
      {form(2, "x", std::nullopt, "not an address", true),
       R"({"anonymous":true,"app":"vantry","appVersion":"1.2.0","message":"x","platform":"linux",)"
       R"("rating":2})"},
      {form(2, "x", "Praise", "  "),
       R"({"app":"vantry","appVersion":"1.2.0","message":"x","platform":"linux","rating":2})"},
      {form(2, "x", std::nullopt, "a@b"), bad_address},
      {form(4, "  Love the recap. ", "praise", " Sam@Example.co.uk "),
       R"({"app":"vantry","appVersion":"1.2.0","category":"praise","email":"Sam@Example.co.uk",)"
       R"("message":"Love the recap.","platform":"linux","rating":4})"},
      {form(4, "Love it", "praise"),
       R"({"app":"vantry","appVersion":"1.2.0","category":"praise","message":"Love it",)"
       R"("platform":"linux","rating":4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.out);
}

TEST(FeedbackTest, EmailLooksValid) {
  // The long rows sit on the byte limits. A local part of 64 passes and 65 fails; a label of 64 is
  // one over its 63. For the whole address, "a@" is 2 bytes, 124 times "b." is 248 and "comx" is
  // 4, which makes 254; "comxy" makes 255 and fails on length alone, as its labels are all well
  // formed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"first.last@mail.example.co.uk", true},
      {"j\u00fcrgen@example.de", true},
      {"sam@example.com", true},
      {"first..last@example.com", false},
      {".sam@example.com", false},
      {"sam.@example.com", false},
      {"sam@localhost", false},
      {"sam@example.c0m", false},
      {"sam@example.c", false},
      {"sam@-example.com", false},
      {"sam@example-.com", false},
      {"sa m@example.com", false},
      {"sam@exa_mple.com", false},
      {"sam@ex\u00e4mple.com", false},
      {"sam@example@com.org", false},
      {"sam(x)@example.com", false},
      {"sam\x01@example.com", false},
      {"@example.com", false},
      {repeat("a", 65) + "@example.com", false},
      {repeat("a", 64) + "@example.com", true},
      {"a@" + repeat("b", 64) + ".com", false},
      {"a@" + repeat("b.", 124) + "comx", true},  // 254 bytes
      {"a@" + repeat("b.", 124) + "comxy", false},
      {"sam@example..com", false},
  };
  for (const auto& [address, valid] : cases)
    EXPECT_EQ(email_looks_valid(address), valid) << address;
}

TEST(FeedbackTest, ArrayForms) {
  // Reduces each reading to one word or the reader's error text. Only the anonymous flag is looked
  // at, which is enough to tell whether the last element was read or took its default.
  const auto read = [](std::string_view text) -> std::string {
    auto value = fin_json::json_read_value(text);
    if (!value) return "parse";
    auto input = fin_json::json_from_value<FeedbackInput>(*value);
    if (!input) return fin_json::json_error_text(input.error());
    return input->anonymous ? "anonymous" : "named";
  };
  EXPECT_EQ(read(R"([4,"Nice",null,null])"), "named");
  EXPECT_EQ(read(R"([4,"Nice",null,null,true])"), "anonymous");
  // A member the record does not know is ignored in the object form, while the array form below
  // refuses an extra element.
  EXPECT_EQ(read(R"({"message":"Nice","extra":1})"), "named");
  // A missing message takes its default: the first field that fails is the category.
  EXPECT_EQ(read(R"([4])"), "invalid length 2, expected struct FeedbackInput with 5 elements");
  EXPECT_EQ(read(R"([4,"Nice",null,null,false,1])"),
            "invalid length 6, expected fewer elements in array");
  // 256 does not fit the rating's eight bits, so it fails while being read. A value such as 9 is
  // read without error and is left to validate to refuse.
  EXPECT_EQ(read(R"({"rating":256})"), "invalid value: integer `256`, expected u8");
}

TEST(FeedbackTest, ServiceAnswers) {
  testing::ServiceStandIn service("/v1/feedback");
  testing::TestServiceLink test(service.base());
  const FeedbackInput input = form(5, "Thanks");
  struct Case {
    int status;
    std::string body;
    std::string out;
  };
  // A success is judged by status alone, so a body that isn't JSON still counts as sent. For 400
  // the error member is used only when it is a string: an empty one comes back as an empty
  // sentence, while a number or a page of HTML gives the general text.
  const std::vector<Case> cases = {
      {200, "not json", "sent"},
      {204, "", "sent"},
      {400, R"({"error":"Too short."})", "Too short."},
      {400, R"({"error":""})", ""},
      {400, R"({"error":5})", "The feedback couldn't be sent."},
      {400, "<html>", "The feedback couldn't be sent."},
      {429, "", "You've sent a lot of feedback recently. Please try again later."},
      {503, "", "The feedback service answered 503. Please try again later."},
  };
  for (const auto& c : cases) {
    service.status = c.status;
    service.body = c.body;
    const auto sent = send_feedback_form(test.link, "1.2.0", input);
    EXPECT_EQ(sent ? "sent" : sent.error(), c.out) << c.status << " " << c.body;
  }
  const auto received = service.received();
  // One request for each case, the 429 and 503 ones included, shows that a failed send is not
  // tried again.
  ASSERT_EQ(received.size(), cases.size());
  for (const auto& request : received) {
    EXPECT_TRUE(request.signature_checks);
    EXPECT_EQ(request.content_type, "application/json");
    // The same value is expected on every request, so the test link's time has to stay fixed.
    EXPECT_EQ(request.timestamp, "1700000000");
    EXPECT_EQ(request.body,
              R"({"app":"vantry","appVersion":"1.2.0","message":"Thanks","platform":"linux",)"
              R"("rating":5})");
  }

  // A refused form sends nothing and leaves the keychain alone; so does a build without the
  // service. No reply at all has its own sentence.
  const int writes = test.keychain.writes;
  EXPECT_EQ(send_feedback_form(test.link, "1.2.0", form(9, "x")).error(),
            "Choose from 1 to 5 stars.");
  testing::TestServiceLink none("");
  EXPECT_EQ(send_feedback_form(none.link, "1.2.0", input).error(),
            "Couldn't reach the feedback service. Check your internet connection and try again.");
  EXPECT_EQ(none.keychain.writes, 0);
  // Nothing listens on this port, so the connection fails and there is no status to report.
  testing::TestServiceLink closed("http://127.0.0.1:" +
                                  std::to_string(vantry_testing::LoopbackServer::closed_port()));
  EXPECT_EQ(send_feedback_form(closed.link, "1.2.0", input).error(),
            "Couldn't reach the feedback service. Check your internet connection and try again.");
  // Still the count from the loop: neither the refused form nor the two other links added a
  // request here.
  EXPECT_EQ(service.received().size(), cases.size());
  EXPECT_EQ(test.keychain.writes, writes);
}

}  // namespace
}  // namespace vantry_desktop_lib::feedback
