/*
 * Follows a link from the launch arguments to the events the window receives. A recording shell
 * stands in for the window, and a clock moved by hand lets a pending bank link lapse without
 * waiting. The tests cover which arguments count as a link, how it is stored and sent on, and when
 * a bank reply is accepted.
 */
#include "desktop/deep_link.h"

#include <gtest/gtest.h>

#include "desktop/bank_link.h"

namespace vantry_desktop_lib {
namespace {

// Counts the calls to bring the window forward and keeps the events in the order sent, so a test
// can also prove that nothing was sent.
class RecordingShell final : public LinkShell {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  int forward = 0;
  std::vector<Event> events;
  void bring_main_forward() override { ++forward; }
  void emit(std::string_view event, std::string payload_json) override {
    events.push_back({std::string(event), std::move(payload_json)});
  }
};

TEST(LinkFromArguments, OneUrlOfAListedSchemeAfterTheProgramPath) {
  const std::vector<std::string> schemes = {"vantry"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"vantry", "vantry://plaid?state=abc"}, "vantry://plaid?state=abc"},
      {{"/usr/bin/vantry", "vantry:open"}, "vantry:open"},
      {{"vantry", "VANTRY://x"}, "VANTRY://x"},
      // A "%" that starts no escape is a plain "%", as the bank-link return reads it.
      {{"vantry", "vantry://plaid?state=abc&public_token=pt&institution=100%"},
       "vantry://plaid?state=abc&public_token=pt&institution=100%"},
      {{"vantry", "vantry://plaid?state=a%zz&x=%4"}, "vantry://plaid?state=a%zz&x=%4"},
      {{"vantry", "vantry://x?a=%41"}, "vantry://x?a=%41"},
      {{"vantry", "vantry://host:99999/"}, std::nullopt},
      {{"vantry"}, std::nullopt},
      {{}, std::nullopt},
      {{"vantry", "vantry://a", "--other"}, std::nullopt},
      {{"vantry", "--other", "vantry://a"}, std::nullopt},
      {{"vantry", "https://example.test/"}, std::nullopt},
      {{"vantry", "vantryx://a"}, std::nullopt},
      {{"vantry", "plain words"}, std::nullopt},
      {{"vantry", "--mcp"}, std::nullopt},
      {{"vantry", ""}, std::nullopt},
      {{"vantry", "/home/user/vantry://x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : std::string("(none)"));
    EXPECT_EQ(link_from_arguments(c.args, schemes), c.link);
  }
}

TEST(DeepLinks, KeepsTheLinkAndEmitsItAsAJsonList) {
  RecordingShell shell;
  DeepLinks links({"vantry"}, shell);
  links.handle_arguments({"vantry"});
  // Two links are one argument too many, so neither is taken and the current link stays unset.
  links.handle_arguments({"vantry", "vantry://a", "vantry://b"});
  EXPECT_TRUE(shell.events.empty());
  EXPECT_FALSE(links.current());
  links.handle_arguments({"vantry", "vantry://x?q=\"<b>\"&y=\\"});
  ASSERT_EQ(shell.events.size(), 1u);
  // Inside the JSON string each quote and the backslash gain a backslash, while "<b>" stays as it
  // is; current() below returns the link without that escaping.
  EXPECT_EQ(shell.events[0], (RecordingShell::Event{"deep-link://new-url",
                                                    "[\"vantry://x?q=\\\"<b>\\\"&y=\\\\\"]"}));
  EXPECT_EQ(links.current(), "vantry://x?q=\"<b>\"&y=\\");
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
};

TEST(HandleOpenUrl, APendingBankLinkIsAnsweredOnceAndOthersAreSilent) {
  FakeClock clock;
  // The clock is captured by reference, so moving clock.now later also moves the time that the
  // pending link sees.
  bank::PendingLink pending([&] { return clock.now; });
  RecordingShell shell;
  const std::vector<std::string> link = {
      "vantry://plaid?state=abc&public_token=pt-1&institution=First%20Bank"};

  // No pending link: forward only.
  handle_open_url(shell, &pending, link);
  EXPECT_EQ(shell.forward, 1);
  EXPECT_TRUE(shell.events.empty());

  pending.start("abc");
  handle_open_url(shell, &pending, {"vantry://plaid?state=abd&public_token=pt-1"});
  // The first URL carries no state and the second an empty public_token, so neither counts as a
  // reply, although the second has the right state.
  handle_open_url(shell, &pending, {"vantry://plaid", "vantry://plaid?state=abc&public_token="});
  EXPECT_TRUE(shell.events.empty());
  // Reading the state does not remove it; handle_open_url clears it only after a matching reply,
  // so a wrong link cannot use up the pending one.
  EXPECT_EQ(bank::take_pending_link(pending), "abc");  // left as it was

  handle_open_url(shell, &pending, link);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0],
            (RecordingShell::Event{"plaid-link",
                                   R"({"publicToken":"pt-1","institution":"First Bank"})"}));
  EXPECT_EQ(bank::take_pending_link(pending), "");
  handle_open_url(shell, &pending, link);  // the same URL a second time does nothing more
  EXPECT_EQ(shell.events.size(), 1u);
  // Every call brings the window forward, whether or not it sends an event: one before the start,
  // two with wrong links, the match and its repeat make five.
  EXPECT_EQ(shell.forward, 5);

  // Lapsed at 900 s: nothing sent, the link stays stored.
  pending.start("abc");
  // Exactly 900 seconds already counts as lapsed.
  clock.now += std::chrono::seconds(900);
  handle_open_url(shell, &pending, link);
  EXPECT_EQ(shell.events.size(), 1u);

  // Before set-up registered the pending link.
  handle_open_url(shell, nullptr, link);
  // The lapsed link was the sixth call and the null one the seventh; a null pending link still
  // brings the window forward.
  EXPECT_EQ(shell.forward, 7);
}

TEST(SecondLaunch, HandsTheLinkOnAndBringsTheWindowForward) {
  RecordingShell shell;
  DeepLinks links({"vantry"}, shell);
  // A launch without a link still brings the window forward but sends no event.
  on_second_launch(shell, links, {"vantry"}, "/tmp");
  EXPECT_EQ(shell.forward, 1);
  EXPECT_TRUE(shell.events.empty());
  on_second_launch(shell, links, {"vantry", "vantry://plaid?state=s&public_token=t"}, "/");
  EXPECT_EQ(shell.forward, 2);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "deep-link://new-url");
}

}  // namespace
}  // namespace vantry_desktop_lib
