/*
 * Exercises deleting ledger lines to the trash, listing them, purging them and restoring them,
 * through the App's public calls on a test database. Netted marks tie the cases together: a delete
 * frees the partner of a netted line, a restore clears the line's own mark, and both then run the
 * refund pass, which may net lines again. Listing is not passive, because it purges by the App's
 * clock first, so the day a test sets decides what a later listing or history read finds.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/history.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/trash.h"

namespace fin_app {
namespace {

using namespace test_support;
using Ids = std::vector<std::int64_t>;

class TrashTest : public AppTest {
 protected:
  bool netted(std::int64_t id) {
    // value() throws if the query fails, so a database error ends the test rather than reading as
    // "not netted".
    const auto ids = fin_db::ledger::netted_ids(app.db()).value();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  Ids listed() {
    Ids ids;
    auto entries = app.recently_deleted();
    // gtest evaluates the streamed message only when the check fails, so error() is never read
    // from a successful result.
    EXPECT_TRUE(entries.has_value()) << entries.error();
    if (entries) {
      for (const auto& e : *entries) ids.push_back(e.id);
    }
    return ids;
  }
  // A failed lookup of whatever cause counts as not live; a line in the trash is not found here.
  bool live(std::int64_t id) { return fin_db::ledger::txn_by_id(app.db(), id).has_value(); }
  // The day must be valid, as the parse result is dereferenced unchecked. This clock dates a
  // deletion and also sets the purge cut-off.
  void set_today(std::string_view day) {
    const auto parsed = *fin_core::parse_day(day);
    app.set_clock([parsed] { return parsed; });
  }
};

TEST_F(TrashTest, DeletingNettedLinesFreesTheirPartners) {
  const auto a = add_account("Checking");
  // Two 25.00 purchases netted against their two refunds.
  const auto buy_1 = add_line(a, "2026-03-01", -2500, "AMAZON");
  const auto buy_2 = add_line(a, "2026-03-02", -2500, "AMAZON");
  const auto back_1 = add_line(a, "2026-03-03", 2500, "AMAZON");
  const auto back_2 = add_line(a, "2026-03-04", 2500, "AMAZON");
  // A 40.00 refund netted with the nearer of two purchases.
  const auto old_buy = add_line(a, "2026-03-01", -4000, "REI");
  const auto new_buy = add_line(a, "2026-03-05", -4000, "REI");
  const auto rei_back = add_line(a, "2026-03-10", 4000, "REI");
  // The six are the four AMAZON lines plus the REI refund and new_buy, five days from it against
  // nine for old_buy.
  ASSERT_EQ(app.classify_refunds().value(), 6u);
  ASSERT_TRUE(netted(new_buy) && netted(rei_back) && !netted(old_buy));

  // Both refunds at once: each purchase is chosen once.
  EXPECT_EQ(app.delete_transactions({back_1, back_2}),
            (std::expected<std::int64_t, std::string>(2)));
  // back_1 takes buy_2, one day away rather than two; back_2 then finds buy_2 already chosen and
  // takes buy_1.
  EXPECT_FALSE(netted(buy_1));
  EXPECT_FALSE(netted(buy_2));

  // The purchase goes: its refund is freed and the refund pass nets it with the other purchase.
  EXPECT_EQ(app.delete_transactions({new_buy}), (std::expected<std::int64_t, std::string>(1)));
  EXPECT_TRUE(netted(rei_back));
  EXPECT_TRUE(netted(old_buy));
}

TEST_F(TrashTest, ARefusedDeleteMovesNothing) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto a = add_account("Checking");
  const auto line = add_line(a, "2026-03-01", -1000, "A");
  const auto other = add_line(a, "2026-03-02", -1000, "B");
  const auto closed = add_line(a, "2026-02-02", -1000, "C");

  // The valid id comes first on purpose: ids are looked up and checked in a loop before the move,
  // so a later failure leaves the earlier line live.
  EXPECT_EQ(app.delete_transactions({line, 999}).error(), "not found: transaction 999");
  EXPECT_EQ(app.delete_transactions({line, closed}).error(),
            "February 2026 is closed. Reopen it on the Close page to change it.");
  EXPECT_TRUE(live(line));
  EXPECT_EQ(listed(), Ids{});

  // The count is of distinct lines moved, so a repeated id gives 1.
  EXPECT_EQ(app.delete_transactions({line, line}), (std::expected<std::int64_t, std::string>(1)));
  EXPECT_EQ(app.delete_transactions({line}).error(),
            "not found: transaction " + std::to_string(line));
  EXPECT_EQ(app.delete_transactions({}), (std::expected<std::int64_t, std::string>(0)));
  EXPECT_TRUE(live(other));
  EXPECT_EQ(listed(), Ids{line});
}

// Age runs from the day of deletion, not the line's own day: the line dated later is deleted first
// and is the one purged.
TEST_F(TrashTest, KeptThirtyDaysWithTheirHistory) {
  const auto a = add_account("Checking");
  const auto kept = add_line(a, "2026-03-01", -1000, "A");
  const auto purged = add_line(a, "2026-03-02", -1000, "B");
  set_today("2026-03-01");
  ASSERT_TRUE(app.delete_transactions({purged}).has_value());
  set_today("2026-03-02");
  ASSERT_TRUE(app.delete_transactions({kept}).has_value());

  set_today("2026-04-01");  // 31 and 30 days later
  // The cut-off is 2026-04-01 less 30 days, 2026-03-02, and only earlier deletions go, so exactly
  // 30 days is kept. This listing runs the purge that the history checks below rely on.
  EXPECT_EQ(listed(), Ids{kept});
  EXPECT_EQ(app.transaction_history(purged).value(), std::vector<HistoryEntry>());
  EXPECT_EQ(app.transaction_history(kept).value().size(), 1u);
}

TEST_F(TrashTest, RestoreAsTheAuthorRestore) {
  const auto a = add_account("Checking");
  const auto buy = add_line(a, "2026-03-01", -4000, "REI");
  const auto back = add_line(a, "2026-03-10", 4000, "REI");
  ASSERT_EQ(app.classify_refunds().value(), 2u);
  ASSERT_TRUE(app.delete_transactions({back}).has_value());
  ASSERT_TRUE(app.delete_transactions({buy}).has_value());
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("ask")).has_value());

  // The refund comes back without the netted mark its snapshot carried: its purchase is gone.
  ASSERT_TRUE(app.restore_transaction(back).has_value());
  EXPECT_TRUE(live(back));
  EXPECT_FALSE(netted(back));
  const auto history = app.transaction_history(back).value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().what, "Restored from Recently deleted");
  EXPECT_EQ(history.front().who, "You (restored)");
  // The restore author applies only while the line is put back; the actor set before the call is
  // in force again afterwards.
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), "ask");

  // Errors other than SQLite ones pass on their bare message, hence the exact sentence.
  EXPECT_EQ(app.restore_transaction(back).error(), "That line is no longer in Recently deleted.");
  EXPECT_EQ(listed(), Ids{buy});

  // Back with its purchase: the refund pass nets them again.
  ASSERT_TRUE(app.restore_transaction(buy).has_value());
  EXPECT_TRUE(netted(buy));
  EXPECT_TRUE(netted(back));

  ASSERT_TRUE(app.delete_transactions({back}).has_value());
  ASSERT_TRUE(app.db().execute("DELETE FROM account WHERE id = ?1", {a}).has_value());
  EXPECT_EQ(app.restore_transaction(back).error(),
            "Its account was removed, so this line can't be restored.");
  EXPECT_EQ(listed(), Ids{back});
}

// A line put back comes into its account like a new one: where it would take the balance past
// what a balance holds it stays in the trash, with the reason.
TEST_F(TrashTest, ALinePastWhatItsBalanceHoldsStaysInTheTrash) {
  const auto a = add_account("Checking");
  const auto gone = add_line(a, "2026-03-01", 2000, "REFUND");
  add_line(a, "2026-03-02", std::numeric_limits<fin_core::Cents>::max() - 2000, "BIG");
  ASSERT_TRUE(app.delete_transactions({gone}).has_value());
  // Without this cent the restore would just fit: the balance is the maximum less 2000, and 2000
  // more reaches it exactly. With it, the sum is one cent over.
  add_line(a, "2026-03-03", 1, "INTEREST");
  EXPECT_EQ(app.restore_transaction(gone),
            (std::expected<void, std::string>(
                std::unexpected("Putting this line back would take its account's balance past "
                                "$92,233,720,368,547,758.07 either way."))));
  // A refused restore leaves the entry in the trash.
  EXPECT_EQ(listed(), Ids{gone});
  EXPECT_FALSE(live(gone));
}

}  // namespace
}  // namespace fin_app
