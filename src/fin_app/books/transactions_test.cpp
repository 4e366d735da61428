/*
 * Runs the transaction lists and hand edits of App against a ledger that each test fills itself.
 * Setup mostly goes through fixture helpers and direct fin_db calls, the action goes through App,
 * and the result is read back as TxnView values, so a test sees what a list would show and not
 * only the stored rows. Refusals are checked by their exact text, and often by the line count as
 * well, to prove nothing was written. Several tests depend on the order of their steps, because
 * balances, closed months and earlier edits carry over within a test.
 */
#include "fin_app/books/transactions.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using Ids = std::vector<std::int64_t>;

// The readers here go through all_transactions, which has no 500-line cap, so lookups and counts
// stay right in a test with more lines than a page lists.
class TransactionsTest : public AppTest {
 protected:
  // The default range is wide enough to take in every day these tests use. A failed read is
  // recorded and an empty list returned, since a fatal ASSERT cannot be used in a function that
  // returns a value.
  std::vector<TxnView> all(std::string_view from = "1900-01-01",
                           std::string_view to = "2200-01-01") {
    auto views = app.all_transactions(from, to);
    EXPECT_TRUE(views.has_value()) << views.error();
    return views ? *views : std::vector<TxnView>();
  }
  // Rereads the whole list on each call, so it shows the state after the latest edit; a view kept
  // from an earlier call does not change. An unknown id fails the test and gives a default view
  // with id 0.
  TxnView view(std::int64_t id) {
    for (auto& v : all()) {
      if (v.id == id) return v;
    }
    ADD_FAILURE() << "no view of line " << id;
    return {};
  }
  std::size_t line_count() { return all().size(); }
};

TEST_F(TransactionsTest, NewestFirstAndTheCap) {
  const auto a = add_account("Checking");
  Ids ids;
  // Two lines share each day (i / 2), so 600 lines cover 300 days and the order within a day gets
  // tested too.
  for (int i = 0; i < 600; ++i) {
    ids.push_back(add_line(
        a, fin_core::format_day(fin_core::add_days(*fin_core::parse_day("2025-01-01"), i / 2)),
        -100 - i, "SHOP"));
  }
  // This line is newer than all the others but has a category. The list asked for with true must
  // leave it out, or it would come first.
  add_line(a, "2026-12-01", -100, "FILED", "Groceries");

  // The stray spaces around both dates are deliberate: they must be trimmed before the dates are
  // parsed.
  const auto listed = app.transactions(" 2025-01-01", "2026-12-31 ", true);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 500u);
  EXPECT_EQ(listed->front().id, ids[599]);  // same day as ids[598]: the larger id first
  EXPECT_EQ((*listed)[1].id, ids[598]);
  // The cap drops the oldest lines: of indexes 599 down to 0, the 500 kept end at 100.
  EXPECT_EQ(listed->back().id, ids[100]);
  EXPECT_EQ(all("2025-01-01", "2026-12-31").size(), 601u);
  // A range whose start is after its end is an empty list, not an error.
  EXPECT_EQ(app.transactions("2026-12-31", "2025-01-01", false)->size(), 0u);
  EXPECT_EQ(app.transactions("2025-1-1x", "2026-12-31", false).error(), "not a date: 2025-1-1x");
}

TEST_F(TransactionsTest, WhatAViewCarries) {
  put_setting("household", household_text_with({{"ana", "Ana"}}));
  const auto checking = add_account("Checking");
  const auto shop = add_account("Shop card");
  const auto old = add_account("Old card");
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), shop, fin_db::Side::Business).has_value());
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed = 1 WHERE id = ?1", {old}).has_value());
  ASSERT_TRUE(fin_db::owners::set_account_owner(app.db(), checking, fin_db::Owner::person("ana"))
                  .has_value());

  const auto plain = add_line(checking, "2026-03-01", -1000, "SAFEWAY", "Groceries");
  const auto by_hand = add_line(checking, "2026-03-02", -1000, "A");
  const auto by_rule = add_line(checking, "2026-03-03", -1000, "B");
  const auto in_shop = add_line(shop, "2026-03-04", -1000, "C");
  const auto closed = add_line(old, "2026-03-05", -1000, "D");
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), by_hand, fin_db::Side::Business).has_value());
  // Same side as the line above but set by a rule, so the view must say business while
  // side_by_hand stays false.
  ASSERT_TRUE(fin_db::sides::set_txn_side_by(app.db(), by_rule, fin_db::Side::Business,
                                             fin_db::SideSource::Rule)
                  .has_value());
  // No person "bo" is in the household setting. The view falls back to joint, not to the account's
  // owner ana, yet still reports the owner as set by hand.
  ASSERT_TRUE(
      fin_db::owners::set_txn_owner(app.db(), by_rule, fin_db::Owner::person("bo")).has_value());
  ASSERT_TRUE(
      fin_db::ledger::set_note_tags(app.db(), plain, "weekly", " Food ,travel,,food").has_value());
  // The parts add up to the line's -1000. One has its own side and one has none, and the view must
  // keep that difference.
  ASSERT_TRUE(
      fin_db::ledger::replace_splits(
          app.db(), in_shop, {{"Ink", -600, fin_db::Side::Personal}, {"Paper", -400, std::nullopt}})
          .has_value());
  ASSERT_TRUE(fin_db::ledger::set_merchant(app.db(), by_hand, "Acme").has_value());
  ASSERT_TRUE(fin_db::ledger::set_hidden(app.db(), by_hand, true).has_value());

  const auto p = view(plain);
  EXPECT_EQ(p.category, "Groceries");
  EXPECT_EQ(p.account, "Checking");
  EXPECT_EQ(p.note, "weekly");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"food", "travel", "food"}));  // repeats kept
  EXPECT_EQ(p.side, "personal");
  EXPECT_FALSE(p.side_by_hand);
  EXPECT_EQ(p.owner, "ana");
  EXPECT_FALSE(p.owner_by_hand);
  EXPECT_TRUE(p.by_hand);
  EXPECT_EQ(p.merchant, std::nullopt);

  const auto h = view(by_hand);
  EXPECT_EQ(h.side, "business");
  EXPECT_TRUE(h.side_by_hand);
  EXPECT_EQ(h.merchant, "Acme");
  EXPECT_TRUE(h.hidden);
  const auto r = view(by_rule);
  EXPECT_EQ(r.side, "business");
  EXPECT_FALSE(r.side_by_hand);
  EXPECT_EQ(r.owner, "joint");  // its own owner is not in the household
  EXPECT_TRUE(r.owner_by_hand);
  const auto s = view(in_shop);
  EXPECT_EQ(s.side, "business");
  EXPECT_FALSE(s.side_by_hand);
  EXPECT_EQ(s.splits,
            (std::vector<SplitPart>{{"Ink", -600, "personal"}, {"Paper", -400, std::nullopt}}));
  // A line of a closed account is still listed; only the account name is blank.
  EXPECT_EQ(view(closed).account, "");

  // Unlike the direct ledger call above, which kept the repeated tag, the App edit drops it: "
  // Food ,travel,,food" is stored as "food,travel". The note is trimmed at its ends.
  ASSERT_TRUE(app.set_note_tags(plain, "  weekly shop ", " Food ,travel,,food").has_value());
  EXPECT_EQ(fin_db::ledger::notes_and_tags(app.db()).value().at(plain),
            (fin_db::ledger::NoteTags{"weekly shop", "food,travel"}));
  ASSERT_TRUE(app.set_hidden(plain, true).has_value());
  EXPECT_TRUE(view(plain).hidden);
  // The month is closed only now, because every line here falls in March 2026 and the note edit
  // above would have been refused.
  put_setting("closed_months", R"(["2026-03"])");
  EXPECT_EQ(app.set_note_tags(plain, "", "").error(),
            "March 2026 is closed. Reopen it on the Close page to change it.");
  EXPECT_EQ(app.set_hidden(plain + 100, false).error(),
            "not found: transaction " + std::to_string(plain + 100));
}

TEST_F(TransactionsTest, AddTransactionChecksBeforeItWrites) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto a = add_account("Checking");
  const auto old = add_account("Old card");
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed = 1 WHERE id = ?1", {old}).has_value());
  const auto limit = kMaxEnteredCents;
  // The limit itself is accepted both ways and one cent more is refused. The smallest Cents value
  // has its own case because negating it overflows, so a check built on the absolute value could
  // miss it.
  const struct {
    std::int64_t account;
    std::string day;
    fin_core::Cents cents;
    std::string payee;
    std::string error;  // empty: added
  } cases[] = {
      {a, "2026-03-01", limit, "BIG", ""},
      {a, "2026-03-01", -limit, "BIG", ""},
      {a, "2026-03-01", limit + 1, "BIG", "That amount is too large."},
      {a, "2026-03-01", -limit - 1, "BIG", "That amount is too large."},
      {a, "2026-03-01", std::numeric_limits<fin_core::Cents>::min(), "BIG",
       "That amount is too large."},
      {a, "2026-03-01", 0, "BIG", "Enter an amount."},
      {a, "2026-13-01", -100, "BIG", "not a date: 2026-13-01"},
      {a, " 2026-02-10 ", -100, "BIG",
       "February 2026 is closed. Reopen it on the Close page to change it."},
      {a, "2026-03-01", -100, " \t", "Say who it was paid to or received from."},
      {old, "2026-03-01", -100, "BIG", "Choose an account."},
      {a + 100, "2026-03-01", -100, "BIG", "Choose an account."},
  };
  std::size_t added = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day + " " + std::to_string(c.cents));
    auto id = app.add_transaction(c.account, c.day, c.cents, c.payee, std::nullopt, "");
    EXPECT_EQ(id ? std::string() : id.error(), c.error);
    if (id) ++added;
    // Counted after every case, so a refusal that still left a line behind would show at once.
    EXPECT_EQ(line_count(), added);
  }

  // The category: the one given, else the rules' for the payee, else none; the note trimmed.
  const auto rule =
      app.add_transaction(a, "2026-03-02", -4500, " SAFEWAY #12 ", " ", " for Sunday ");
  ASSERT_TRUE(rule.has_value()) << rule.error();
  const auto v = view(*rule);
  EXPECT_EQ(v.payee, "SAFEWAY #12");
  EXPECT_EQ(v.category, "Groceries");
  EXPECT_EQ(v.note, "for Sunday");
  EXPECT_TRUE(v.by_hand);
  // A given category wins over the rule that files SAFEWAY under Groceries, while the blank one
  // above counted as not given.
  EXPECT_EQ(
      view(app.add_transaction(a, "2026-03-02", -100, "SAFEWAY", "Treats", "").value()).category,
      "Treats");
  EXPECT_EQ(
      view(app.add_transaction(a, "2026-03-02", -100, "NOBODY", std::nullopt, "").value()).category,
      std::nullopt);
}

// An amount typed by hand, a line or an opening amount, that would take its account's balance
// past $92,233,720,368,547,758.07 either way is refused with nothing written; one that brings a
// balance already past it (written before this was checked) back towards it is taken.
TEST_F(TransactionsTest, AHandEnteredAmountPastWhatABalanceHoldsIsRefused) {
  constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();
  constexpr fin_core::Cents kMin = std::numeric_limits<fin_core::Cents>::min();
  const auto top = add_account("Top");
  add_line(top, "2026-03-01", kMax - 50, "BIG");
  const auto foot = add_account("Foot", "credit");
  add_line(foot, "2026-03-01", kMin + 50, "DEBT");
  const auto past = add_account("Past");
  add_line(past, "2026-03-01", kMax, "BIG");
  add_line(past, "2026-03-01", kMax, "BIG");
  const std::string refused =
      "That amount would take the account's balance past $92,233,720,368,547,758.07 either way.";
  // The cases run in order and each accepted amount moves the balance for the next. Top starts 50
  // below the maximum, so 50 fits and then 1 does not. An opening amount replaces the former one
  // instead of adding to it. With kOpeningLimitCents equal to kMaxEnteredCents, as these results
  // need, the second opening leaves Top one cent under the maximum, so 2 is refused.
  const struct {
    std::int64_t account;
    fin_core::Cents cents;
    bool opening;       // else a line
    std::string error;  // empty: taken
  } cases[] = {
      {top, 50, false, ""},
      {top, 1, false, refused},
      {top, 1, true, refused},
      {top, -kMaxEnteredCents, false, ""},
      {top, kOpeningLimitCents, true, ""},
      {top, kOpeningLimitCents - 1, true, ""},
      {top, 2, false, refused},
      {foot, -50, false, refused},
      {foot, -49, false, ""},
      {foot, -1, false, refused},
      {foot, -1, true, refused},
      {past, -100, false, ""},
      {past, 100, false, refused},
  };
  std::size_t lines = line_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.account) + (c.opening ? " opening " : " line ") +
                 std::to_string(c.cents));
    if (c.opening) {
      const auto set = app.set_opening_balance(c.account, c.cents);
      EXPECT_EQ(set ? std::string() : set.error(), c.error);
      continue;
    }
    const auto id = app.add_transaction(c.account, "2026-03-02", c.cents, "SHOP", std::nullopt, "");
    EXPECT_EQ(id ? std::string() : id.error(), c.error);
    if (id) ++lines;
    EXPECT_EQ(line_count(), lines);
  }
  const auto accounts = app.accounts().value_or(std::vector<AccountInfo>{});
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].opening_cents, kOpeningLimitCents - 1);
  // Evaluated left to right, the subtraction comes first and keeps the sum in range; adding the
  // opening limit to kMax first would overflow.
  EXPECT_EQ(accounts[0].balance_cents, kMax - kMaxEnteredCents + kOpeningLimitCents - 1);
  EXPECT_EQ(accounts[1].balance_cents, -kMax);
  // The true sum is 2 * kMax - 100, which Cents cannot hold, so the balance is shown held at the
  // maximum.
  EXPECT_EQ(accounts[2].balance_cents, kMax);
}

// add_transaction itself looks for the opposite amount in another account, here two days later,
// and files both lines as Transfer.
TEST_F(TransactionsTest, AHandEnteredTransferIsPaired) {
  const auto checking = add_account("Checking");
  const auto savings = add_account("Savings");
  const auto incoming = add_line(savings, "2026-03-03", 50000, "FROM CHECKING");
  const auto filed = add_line(savings, "2026-03-04", 20000, "GIFT", "Gifts");
  const auto out =
      app.add_transaction(checking, "2026-03-01", -50000, "TO SAVINGS", std::nullopt, "");
  const auto unpaired =
      app.add_transaction(checking, "2026-03-02", -20000, "TO SAVINGS", std::nullopt, "");
  ASSERT_TRUE(out.has_value() && unpaired.has_value());
  EXPECT_EQ(view(*out).category, "Transfer");
  EXPECT_EQ(view(incoming).category, "Transfer");
  // The opposite line is already filed by the user: it is not taken, and keeps its category.
  EXPECT_EQ(view(*unpaired).category, std::nullopt);
  EXPECT_EQ(view(filed).category, "Gifts");
  // Nothing is left for the full pass: one pair was filed on entry, and the Gifts line still
  // cannot be taken.
  EXPECT_EQ(app.mark_transfers(), (std::expected<std::uint64_t, std::string>(0)));
}

}  // namespace
}  // namespace fin_app
