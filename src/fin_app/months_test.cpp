/*
 * Tests how App reads the closed months and refuses changes in them, by day, by account and by
 * transaction. The tests write the JSON lists straight into the settings, then call the checks.
 * These build on one another, from the list through the day and account checks to the transaction
 * check, so a list that can't be read fails the day checks with the same text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"

namespace fin_app {
namespace {

using namespace test_support;
using Months = std::vector<std::string>;

// Dereferences the parse result unchecked, so it must be given a valid date.
fin_core::Day day(std::string_view text) {
  return *fin_core::parse_day(text);
}

TEST_F(AppTest, ClosedMonthsAsStored) {
  // No stored setting means that no month is closed, not an error.
  EXPECT_EQ(app.closed_months(), (std::expected<Months, std::string>(Months{})));
  put_setting("closed_months", R"(["2026-02","2025-12"])");
  // The list comes back in stored order, not sorted.
  EXPECT_EQ(app.closed_months(),
            (std::expected<Months, std::string>(Months{"2026-02", "2025-12"})));

  // An unreadable list fails with the reader's text; so do the checks built on it.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"garbage", "expected value at line 1 column 1"},
      {"[202602]", "invalid type: integer `202602`, expected a string at line 1 column 7"},
  };
  // The column in the second message is where the number ends: "[" is column 1 and the six digits
  // fill 2 to 7.
  for (const auto& [stored, message] : unreadable) {
    SCOPED_TRACE(stored);
    put_setting("closed_months", stored);
    EXPECT_EQ(app.closed_months().error(), message);
    EXPECT_EQ(app.is_month_closed(day("2026-02-01")).error(), message);
    EXPECT_EQ(app.ensure_month_open(day("2026-02-01")).error(), message);
  }

  // Comes last, as nothing can be stored in the settings afterwards. A database failure has its
  // own text, apart from that of an unreadable list.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_EQ(app.closed_months().error(), "database error: no such table: setting");
}

TEST_F(AppTest, EnsureMonthOpen) {
  put_setting("closed_months", R"(["2026-02","2025-12"])");
  struct Case {
    std::string day;
    std::string refusal;  // empty: open
  };
  // Covers the first and last day of a closed month and the days just outside it. 2025-02-10
  // shares its month with one closed entry and its year with the other, so a match on half the key
  // would show.
  const std::vector<Case> cases = {
      {"2026-02-01", "February 2026 is closed. Reopen it on the Close page to change it."},
      {"2026-02-28", "February 2026 is closed. Reopen it on the Close page to change it."},
      {"2025-12-31", "December 2025 is closed. Reopen it on the Close page to change it."},
      {"2026-03-01", ""},
      {"2026-01-31", ""},
      {"2025-02-10", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(app.is_month_closed(day(c.day)),
              (std::expected<bool, std::string>(!c.refusal.empty())));
    auto open = app.ensure_month_open(day(c.day));
    if (c.refusal.empty()) {
      EXPECT_TRUE(open.has_value());
    } else {
      ASSERT_FALSE(open.has_value());
      EXPECT_EQ(open.error(), c.refusal);
    }
  }
}

// A month that only the partner closed says so; it holds only for a line of an account the
// partner sees in full. A list of the partner's months that can't be read counts as none.
TEST_F(AppTest, AMonthOnlyThePartnerClosedSaysSo) {
  // The main list decides whether a month is closed, and the partner's list only who closed it.
  // February is in both, so it counts as the partner's alone; December is the user's own.
  put_setting("closed_months", R"(["2026-02","2025-12"])");
  put_setting("closed_months.partner", R"(["2026-02"])");
  const auto joint = add_account("Joint");
  const auto secret = add_account("Secret");
  // A private account is one the partner doesn't see in full, so the partner's close doesn't reach
  // it.
  ASSERT_TRUE(app.set_account_visibility(secret, "private").has_value());
  const auto line = add_line(joint, "2026-02-14", -4500, "FLORIST");
  const std::string partners =
      "February 2026 was closed by your partner. Reopen it on the Close page to change it.";
  const std::string own = "December 2025 is closed. Reopen it on the Close page to change it.";
  // Without an account there is no visibility to ask about, and the partner's close holds.
  EXPECT_EQ(app.ensure_month_open(day("2026-02-01")).error(), partners);
  EXPECT_EQ(app.ensure_month_open(day("2026-02-28"), joint).error(), partners);
  EXPECT_EQ(app.ensure_txn_month_open(line).error(), partners);
  // The same February day that is refused for the joint account is open for the private one.
  EXPECT_TRUE(app.ensure_month_open(day("2026-02-28"), secret).has_value());
  EXPECT_EQ(app.ensure_month_open(day("2025-12-31"), joint).error(), own);
  // The user's own close locks all accounts, private ones included.
  EXPECT_EQ(app.ensure_month_open(day("2025-12-31"), secret).error(), own);

  put_setting("closed_months.partner", "garbage");
  EXPECT_EQ(app.ensure_month_open(day("2026-02-01")).error(),
            "February 2026 is closed. Reopen it on the Close page to change it.");
  // With the partner's list unreadable, February counts as the user's own closing, so the private
  // account that was open above is now locked too.
  EXPECT_EQ(app.ensure_month_open(day("2026-02-01"), secret).error(),
            "February 2026 is closed. Reopen it on the Close page to change it.");
}

TEST_F(AppTest, EnsureTxnMonthOpen) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto account = add_account("Checking");
  const auto closed = add_line(account, "2026-02-14", -4500, "FLORIST");
  const auto open = add_line(account, "2026-03-02", -1250, "SAFEWAY");

  EXPECT_TRUE(app.ensure_txn_month_open(open).has_value());
  EXPECT_EQ(app.ensure_txn_month_open(closed).error(),
            "February 2026 is closed. Reopen it on the Close page to change it.");
  // An id beyond the two lines stored here, so the lookup finds nothing.
  EXPECT_EQ(app.ensure_txn_month_open(open + 100).error(), "No such transaction.");

  // Any failure to load the line reads the same.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE category").has_value());
  // The line itself is still stored, but loading it fails without the category table, and the
  // database's own message is not passed on.
  EXPECT_EQ(app.ensure_txn_month_open(open).error(), "No such transaction.");
}

}  // namespace
}  // namespace fin_app
