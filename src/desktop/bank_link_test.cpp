/*
 * Checks both halves of a bank link's return: parsing the deep link against the expected state,
 * and keeping that state until it lapses, is replaced or is cleared. The pending link tests run on
 * a clock moved by hand, so the 900 second limit is tested to the millisecond without waiting. The
 * last test joins the halves by parsing an old link's return against the state now pending.
 */
#include "desktop/bank_link.h"

#include <gtest/gtest.h>

#include "fin_app/bank/bank_link.h"

namespace vantry_desktop_lib::bank {
namespace {

using fin_app::bank::LinkReply;
using fin_app::bank::parse_link_reply;

TEST(ParseLinkReply, Cases) {
  // The URLs as they arrived, the state the program expects, and the reply that should result;
  // nullopt means that no URL matched.
  struct Case {
    std::vector<std::string> urls;
    std::string_view state;
    std::optional<LinkReply> reply;
  };
  const Case cases[] = {
      {{"vantry://plaid?state=abc&public_token=pt-1&institution=First%20Bank"},
       "abc",
       LinkReply{"pt-1", "First Bank"}},
      {{"vantry://plaid?state=abc&public_token=pt-1"}, "abc", LinkReply{"pt-1", "Bank"}},
      {{"vantry://plaid?state=abc&public_token=pt-1&institution="},
       "abc",
       LinkReply{"pt-1", "Bank"}},
      {{"vantry://plaid?state=abc&public_token=pt-1&institution=+"},
       "abc",
       LinkReply{"pt-1", "Bank"}},
      {{"vantry://plaid?state=abc&public_token=pt-1&institution=%20%09"},
       "abc",
       LinkReply{"pt-1", "Bank"}},
      // Decoding: "+", either case of hex, a bare "%", invalid UTF-8, names decoded too.
      {{"vantry://plaid?state=abc&public_token=a%2fb%2F+c&institution=100%&x"},
       "abc",
       LinkReply{"a/b/ c", "100%"}},
      {{"vantry://plaid?state=abc&public_token=pt&institution=B%FFk"},
       "abc",
       LinkReply{"pt", "B\xEF\xBF\xBDk"}},
      {{"vantry://plaid?st%61te=abc&public%5Ftoken=pt"}, "abc", LinkReply{"pt", "Bank"}},
      // The later of two parameters wins.
      {{"vantry://plaid?state=zzz&state=abc&public_token=a&public_token=b"},
       "abc",
       LinkReply{"b", "Bank"}},
      // Markup stays text.
      {{"vantry://plaid?state=abc&public_token=pt&institution=%3Cscript%3E"},
       "abc",
       LinkReply{"pt", "<script>"}},
      // No match.
      {{"vantry://plaid?state=abc&public_token=pt-1"}, "", std::nullopt},
      {{"vantry://plaid?state=abd&public_token=pt-1"}, "abc", std::nullopt},
      {{"vantry://plaid?state=ABC&public_token=pt-1"}, "abc", std::nullopt},
      {{"vantry://plaid?state=abc&public_token="}, "abc", std::nullopt},
      {{"vantry://plaid?state=abc&public_token"}, "abc", std::nullopt},
      {{"vantry://plaid?state=abc"}, "abc", std::nullopt},
      {{"vantry://plaid"}, "abc", std::nullopt},
      {{"vantry://plaid/x?state=abc&public_token=pt"}, "abc", std::nullopt},
      {{"VANTRY://plaid?state=abc&public_token=pt"}, "abc", std::nullopt},
      {{}, "abc", std::nullopt},
      // An empty token skips to a later URL that matches.
      {{"vantry://plaid?state=abc&public_token=", "https://x.test/?state=abc&public_token=no",
        "vantry://plaid?state=abc&public_token=pt-2&institution=Two"},
       "abc",
       LinkReply{"pt-2", "Two"}},
  };
  for (const Case& c : cases) {
    // front() must not be called on an empty list, and one case has no URLs.
    SCOPED_TRACE(c.urls.empty() ? std::string("(none)") : c.urls.front());
    EXPECT_EQ(parse_link_reply(c.urls, c.state), c.reply);
  }
}

TEST(ParseLinkReply, ReplyJsonEscapesItsTexts) {
  // The quote and the backslash are escaped, while "&" stays as it is.
  EXPECT_EQ(fin_app::bank::link_reply_json({"p\"t", "A & \\ B"}),
            "{\"publicToken\":\"p\\\"t\",\"institution\":\"A & \\\\ B\"}");
}

// The function returned by clock() reads this object through its pointer, so moving `now` forward
// is seen at once by the pending link. The clock must outlive that link and stay where it is.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  PendingLink::Clock clock() {
    return [this] { return now; };
  }
};

TEST(PendingLink, LapsesAt900SecondsAndServesUntilCleared) {
  FakeClock clock;
  PendingLink pending(clock.clock());
  // Nothing has been started yet, and that gives the same empty text as a lapsed link.
  EXPECT_EQ(take_pending_link(pending), "");
  pending.start("abc");
  // One millisecond short of the limit: the age is cut to 899 whole seconds.
  clock.now += std::chrono::milliseconds(899'999);
  EXPECT_EQ(take_pending_link(pending), "abc");
  EXPECT_EQ(take_pending_link(pending), "abc");  // reading leaves it
  // Brings the age to exactly 900 seconds, the first at which the link is no longer served.
  clock.now += std::chrono::milliseconds(1);
  EXPECT_EQ(take_pending_link(pending), "");
  // A fresh start replaces the lapsed link.
  pending.start("def");
  // Its age counts from its own start, so it is served although the clock already stands past the
  // first link's limit.
  EXPECT_EQ(take_pending_link(pending), "def");
  clear_pending_link(pending);
  EXPECT_EQ(take_pending_link(pending), "");
  clear_pending_link(pending);  // clearing nothing is fine
}

TEST(PendingLink, SetPendingLinkStoresAFreshStateInPlaceOfTheLastOne) {
  FakeClock clock;
  PendingLink pending(clock.clock());
  const std::string first = set_pending_link(pending);
  EXPECT_EQ(first.size(), 32U);
  EXPECT_EQ(take_pending_link(pending), first);
  const std::string second = set_pending_link(pending);
  // Two starts in a row must give different states, or a return meant for the first link would be
  // accepted for the second.
  EXPECT_NE(second, first);
  EXPECT_EQ(take_pending_link(pending), second);
  // The return of the earlier link no longer matches.
  const std::vector<std::string> earlier{"vantry://plaid?state=" + first + "&public_token=pt"};
  // The clock has not moved, so the mismatch comes from the replaced state and not from a lapse.
  EXPECT_EQ(parse_link_reply(earlier, take_pending_link(pending)), std::nullopt);
}

}  // namespace
}  // namespace vantry_desktop_lib::bank
