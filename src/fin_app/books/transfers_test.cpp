// Transfer pairing and trade filing over the whole ledger (App::mark_transfers).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/history.h"
#include "fin_app/filing/filing.h"
#include "fin_db/follow_up.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using Result = std::expected<std::uint64_t, std::string>;

class TransfersTest : public AppTest {
 protected:
  std::optional<std::string> category_of(std::int64_t id) {
    const auto line = fin_db::ledger::txn_by_id(app.db(), id);
    EXPECT_TRUE(line.has_value());
    return line ? line->category : std::nullopt;
  }
  std::string author_of_category_change(std::int64_t id) {
    const auto rows = fin_db::history::entries_for_txn(app.db(), id);
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : rows ? *rows : std::vector<fin_db::history::TxnHistoryRow>{}) {
      if (row.field == "category") return row.who;
    }
    return "";
  }
  // A partial refund and the business purchase it took from, among purchases of its payee on
  // both sides, with the pairing and the refund check gone over them.
  struct RefundedPurchase {
    std::int64_t purchase;
    std::int64_t refund;
  };
  RefundedPurchase refund_of_a_business_purchase(std::int64_t account) {
    const auto earlier = add_line(account, "2026-01-02", -3000, "Cedar Fuel");
    const auto purchase = add_line(account, "2026-01-05", -5000, "Cedar Fuel");
    add_line(account, "2026-01-06", -2000, "Cedar Fuel");
    add_line(account, "2026-01-07", 1500, "Cedar Fuel");
    const auto refund = add_line(account, "2026-01-10", 1000, "Cedar Fuel");
    EXPECT_TRUE(fin_db::sides::set_txn_side(app.db(), earlier, fin_db::Side::Personal));
    EXPECT_TRUE(fin_db::sides::set_txn_side(app.db(), purchase, fin_db::Side::Business));
    EXPECT_TRUE(app.mark_transfers());
    EXPECT_TRUE(app.classify_refunds());
    return {purchase, refund};
  }
  // A line's own side, the source of it and its refund mark.
  std::string side_of(std::int64_t id) {
    return app.db()
        .query_row(
            "SELECT coalesce(side, '-') || ' ' || coalesce(side_by, '-') || ' ' || refund "
            "FROM txn WHERE id = ?1",
            {id}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("");
  }
};

// The trade lines of the open accounts whose name reads as an investment account are filed,
// whatever the account's kind; an account of an investment kind counts too.
TEST_F(TransfersTest, TradesAreFiledInAccountsNamedOrKeptAsInvestments) {
  const struct {
    const char* name;
    const char* kind;
    bool closed;
    const char* payee;
    bool filed;
  } cases[] = {
      {"Brokerage", "checking", false, "BUY VTI", true},
      {"Miramar Checking", "checking", false, "BUY XYZ", true},
      {"Work 401k", "savings", false, "REINVESTED DIVIDEND", true},
      {"Work plan", "retirement", false, "SOLD VTSAX", true},
      {"First Bank Individual 1234", "investment", false, "SELL AAPL", true},
      {"Old Roth IRA", "retirement", true, "BUY VTI", false},
      {"Main", "checking", false, "BUY VTI", false},
      {"Brokerage cash", "checking", false, "DIVIDEND VTI", false},
  };
  std::vector<std::int64_t> ids;
  fin_core::Cents cents = -10'000;
  for (const auto& c : cases) {
    const auto account = add_account(c.name, c.kind);
    if (c.closed) {
      ASSERT_TRUE(
          app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {account}).has_value());
    }
    // Amounts of their own, so that no two lines pair as a transfer.
    ids.push_back(add_line(account, "2026-05-01", cents, c.payee));
    cents -= 10'000;
  }
  EXPECT_EQ(app.mark_transfers(), Result(5));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(category_of(ids[i]),
              cases[i].filed ? std::optional<std::string>("Transfer") : std::nullopt)
        << cases[i].name << " " << cases[i].payee;
  }
}

// Each case has amounts of its own, so the cases cannot pair with one another.
TEST_F(TransfersTest, PairsTransfersAndFilesTradesAcrossTheLedger) {
  const auto checking = add_account("Main", "checking");
  const auto savings = add_account("Rainy day", "savings");
  const auto other = add_account("Joint", "checking");
  const auto brokerage = add_account("First Bank Individual 1234", "investment");
  const auto closed = add_account("Old plan", "retirement");
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {closed}).has_value());

  struct Case {
    const char* what;
    std::int64_t account;
    const char* day;
    fin_core::Cents cents;
    const char* payee;
    std::optional<std::string> filed_before = std::nullopt;
    bool transfer_after = false;
  };
  const std::vector<Case> cases = {
      {"out of checking", checking, "2026-05-01", -50000, "TO SAVINGS", {}, true},
      {"into savings two days on", savings, "2026-05-03", 50000, "FROM CHECKING", {}, true},
      {"out, two inflows", checking, "2026-05-01", -60000, "OUT", {}, true},
      {"the nearer inflow", savings, "2026-05-02", 60000, "IN", {}, true},
      {"the farther inflow", other, "2026-05-04", 60000, "IN", {}, false},
      {"out, inflows at equal distance", checking, "2026-05-01", -70000, "OUT", {}, true},
      {"the earlier inflow", savings, "2026-04-29", 70000, "IN", {}, true},
      {"the later inflow", other, "2026-05-03", 70000, "IN", {}, false},
      {"same account out", checking, "2026-05-01", -80000, "OUT", {}, false},
      {"same account in", checking, "2026-05-02", 80000, "IN", {}, false},
      {"out, in 4 days later", checking, "2026-05-01", -90000, "OUT", {}, true},
      {"in 4 days later", savings, "2026-05-05", 90000, "IN", {}, true},
      {"out, in 5 days later", checking, "2026-05-01", -100000, "OUT", {}, false},
      {"in 5 days later", savings, "2026-05-06", 100000, "IN", {}, false},
      {"a filed leg", checking, "2026-05-01", -110000, "GIFT", "Gifts", false},
      {"partner of the filed leg", savings, "2026-05-02", 110000, "IN", {}, false},
      {"partner of the netted leg", savings, "2026-05-02", 120000, "IN", {}, false},
      {"partner of the refund leg", checking, "2026-05-01", -130000, "OUT", {}, false},
      {"a cent short: out", checking, "2026-05-01", -140000, "OUT", {}, false},
      {"a cent short: in", savings, "2026-05-02", 139999, "IN", {}, false},
      {"a trade", brokerage, "2026-05-01", -150000, "BUY VTI", {}, true},
      {"would pair with the trade", savings, "2026-05-02", 150000, "IN", {}, false},
      {"a dividend", brokerage, "2026-05-01", 160000, "DIVIDEND VTI", {}, false},
      {"a fund name", brokerage, "2026-05-01", -170000, "Buyout Fund", {}, false},
      {"a trade of a closed account", closed, "2026-05-01", -180000, "BUY VTI", {}, true},
      {"its transfer partner", savings, "2026-05-02", 180000, "IN", {}, true},
      {"a trade word outside investments", other, "2026-05-01", -190000, "BUY BUY BABY", {}, false},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(add_line(c.account, c.day, c.cents, c.payee, c.filed_before));
  }
  const auto netted = add_line(checking, "2026-05-01", -120000, "OUT");
  const auto refund = add_line(savings, "2026-05-02", 130000, "REFUND");
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted}, true).has_value());
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund}, true).has_value());

  ASSERT_TRUE(fin_db::history::set_actor(app.db(), "bank").has_value());
  // One trade and the pairs of 500, 600, 700, 900 and 1,800.
  EXPECT_EQ(app.mark_transfers(), Result(11));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto expected =
        cases[i].transfer_after ? std::optional<std::string>("Transfer") : cases[i].filed_before;
    EXPECT_EQ(category_of(ids[i]), expected) << cases[i].what;
  }
  EXPECT_EQ(category_of(netted), std::nullopt);
  EXPECT_EQ(category_of(refund), std::nullopt);
  EXPECT_EQ(author_of_category_change(ids[0]), "bank");
  EXPECT_EQ(author_of_category_change(ids[20]), "bank");  // the trade

  // What is filed stays filed; nothing more is found.
  EXPECT_EQ(app.mark_transfers(), Result(0));
}

TEST_F(TransfersTest, EmptyLedgerAndTheDefaultAuthor) {
  EXPECT_EQ(app.mark_transfers(), Result(0));
  const auto checking = add_account("Main");
  const auto savings = add_account("Rainy day", "savings");
  const auto out = add_line(checking, "2026-05-01", -50000, "TO SAVINGS");
  add_line(savings, "2026-05-03", 50000, "FROM CHECKING");
  EXPECT_EQ(app.mark_transfers(), Result(2));
  EXPECT_EQ(author_of_category_change(out), "you");
}

// A purchase a partial refund took from, filed as one leg of a transfer by a write that runs no
// refund check: the next refund check, even one narrowed to another account, gives the refund to
// the purchase before it and takes that one's side, as the check over the whole ledger does. (The
// purchase after it had too little left: an earlier refund took most of it.)
TEST_F(TransfersTest, ARefundWhosePurchaseBecameATransferTakesTheOneBefore) {
  const auto checking = add_account("Main");
  const auto savings = add_account("Rainy day", "savings");
  add_account("Joint");
  const auto [purchase, refund] = refund_of_a_business_purchase(checking);
  ASSERT_EQ(side_of(refund), "business refund 1");

  // The money arrives in savings the next day: the purchase is a transfer now.
  ASSERT_TRUE(app.add_transaction(savings, "2026-01-06", 5000, "From checking", std::nullopt, ""));
  ASSERT_EQ(category_of(purchase), std::optional<std::string>("Transfer"));

  const std::string text = "Date,Description,Amount\n2026-03-02,Alder Cafe,-12.34\n";
  ASSERT_TRUE(app.import_statement(std::vector<std::uint8_t>(text.begin(), text.end()), "Joint",
                                   "checking"));
  EXPECT_EQ(side_of(refund), "personal refund 1");
}

// A pass over the whole ledger that files a purchase a refund took from settles that refund
// itself, so that the next write's refund check does not go over every refund such a pass
// touched (on a big book, the first pairing files thousands of lines).
TEST_F(TransfersTest, APassOverTheWholeLedgerSettlesTheRefundsOfWhatItFiled) {
  const auto checking = add_account("Main");
  const auto savings = add_account("Rainy day", "savings");
  const auto [purchase, refund] = refund_of_a_business_purchase(checking);
  ASSERT_EQ(side_of(refund), "business refund 1");

  // The other leg arrives by a write that pairs nothing; the next pass over the whole ledger
  // makes the purchase a transfer.
  add_line(savings, "2026-01-06", 5000, "From checking");
  ASSERT_EQ(app.mark_transfers(), Result(2));
  ASSERT_EQ(category_of(purchase), std::optional<std::string>("Transfer"));
  EXPECT_EQ(side_of(refund), "personal refund 1");
  const auto due = fin_db::follow_up::due(app.db(), fin_db::follow_up::Step::Refunds);
  ASSERT_TRUE(due.has_value());
  EXPECT_TRUE(due->spans.empty());
}

// The writes that make a line one a transfer may take run no pairing of their own: a restore, an
// undo, a netted partner deleted, a line moved or an account renamed by a partner's change. The
// next write that pairs (a line typed by hand, a statement), even one far from those lines,
// pairs them as a pass over the whole ledger would.
TEST(TransfersAfterOtherWritesTest, LinesMadeEligibleElsewhereArePairedByTheNextWrite) {
  struct Books {
    App& app;
    std::int64_t checking;
    std::int64_t savings;
    std::int64_t other;
  };
  const auto check = [](const auto& done) { EXPECT_TRUE(done.has_value()); };
  const auto run = [](App& app, std::string_view sql) {
    ASSERT_TRUE(app.db().execute_batch(sql).has_value()) << sql;
  };
  // Each case leaves the books settled by a pass over the whole ledger, then makes the lines it
  // returns (which must end up filed under "Transfer") eligible without pairing them.
  const struct {
    const char* what;
    std::function<std::vector<std::int64_t>(const Books&)> make;
  } cases[] = {
      {"an outflow restored from the trash",
       [&](const Books& b) {
         const auto out = add_line(b.app, b.checking, "2026-01-10", -50000, "TO SAVINGS");
         check(b.app.delete_transactions({out}));
         const auto in = add_line(b.app, b.savings, "2026-01-12", 50000, "FROM CHECKING");
         check(b.app.mark_transfers());
         check(b.app.restore_transaction(out));
         return std::vector{out, in};
       }},
      {"a category taken back in the history",
       [&](const Books& b) {
         const auto out = add_line(b.app, b.checking, "2026-01-10", -50000, "TO SAVINGS");
         const auto in = add_line(b.app, b.savings, "2026-01-12", 50000, "FROM CHECKING");
         check(b.app.set_category(out, "Groceries", false));
         check(b.app.mark_transfers());
         const auto entries = b.app.transaction_history(out);
         check(entries);
         check(b.app.undo_history(entries->front().id));
         return std::vector{out, in};
       }},
      {"a category change undone",
       [&](const Books& b) {
         const auto out = add_line(b.app, b.checking, "2026-01-10", -50000, "TO SAVINGS");
         const auto in = add_line(b.app, b.savings, "2026-01-12", 50000, "FROM CHECKING");
         const auto change = b.app.set_category(in, "Gifts", false);
         check(change);
         check(b.app.mark_transfers());
         check(b.app.undo_category(change->undo));
         return std::vector{out, in};
       }},
      {"the netted partner of an outflow deleted",
       [&](const Books& b) {
         const auto out = add_line(b.app, b.checking, "2026-01-10", -50000, "ONLINE TRANSFER");
         const auto back = add_line(b.app, b.checking, "2026-01-11", 50000, "ONLINE TRANSFER");
         const auto in = add_line(b.app, b.savings, "2026-01-12", 50000, "FROM CHECKING");
         check(fin_db::ledger::set_netted(b.app.db(), {out, back}, true));
         check(b.app.mark_transfers());
         check(b.app.delete_transactions({back}));
         return std::vector{out, in};
       }},
      {"an inflow moved onto another account and day",
       [&](const Books& b) {
         const auto out = add_line(b.app, b.checking, "2026-01-10", -50000, "TO SAVINGS");
         const auto in = add_line(b.app, b.checking, "2026-01-25", 50000, "FROM CHECKING");
         check(b.app.mark_transfers());
         run(b.app, fmt::format("UPDATE txn SET account_id = {}, day = '2026-01-12' WHERE id = {}",
                                b.savings, in));
         return std::vector{out, in};
       }},
      {"an account renamed into a brokerage",
       [&](const Books& b) {
         const auto trade = add_line(b.app, b.other, "2026-01-10", -30000, "BUY VTI");
         check(b.app.mark_transfers());
         run(b.app, fmt::format("UPDATE account SET name = 'Brokerage' WHERE id = {}", b.other));
         return std::vector{trade};
       }},
  };
  // The next write two months on, in another account: a line typed by hand, or a statement.
  const std::string statement = "Date,Description,Amount\n2026-03-12,Cafe,-12.34\n";
  const struct {
    const char* what;
    std::function<void(App&)> write;
  } writes[] = {
      {"then a line typed by hand",
       [&](App& app) {
         check(app.add_transaction(3, "2026-03-12", -1234, "Cafe", std::nullopt, ""));
       }},
      {"then a statement",
       [&](App& app) {
         check(app.import_statement(std::vector<std::uint8_t>(statement.begin(), statement.end()),
                                    "Joint", "checking"));
       }},
  };
  for (const auto& c : cases) {
    for (const auto& next : writes) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, next.what));
      App app = app_over(prepared_db());
      const Books books{app, add_account(app, "Main"), add_account(app, "Rainy day", "savings"),
                        add_account(app, "Joint")};
      ASSERT_EQ(books.other, 3);
      const std::vector<std::int64_t> lines = c.make(books);
      if (::testing::Test::HasFatalFailure()) return;
      for (const std::int64_t id : lines) {
        const auto line = fin_db::ledger::txn_by_id(app.db(), id);
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(line->category, std::nullopt) << "line " << id << " was filed too soon";
      }
      next.write(app);
      for (const std::int64_t id : lines) {
        const auto line = fin_db::ledger::txn_by_id(app.db(), id);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->category, std::optional<std::string>("Transfer")) << "line " << id;
      }
    }
  }
}

}  // namespace
}  // namespace fin_app
