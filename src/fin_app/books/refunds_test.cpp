/*
 * Builds small ledgers by hand, runs the refund classifier over them and compares what each line
 * carries in the store afterwards. Lines, closed months and hand-set sides go in first, then the
 * classifier runs, and a snapshot per line is read back and checked. Repeated runs on the same
 * store show that marks stay put while a refund's side keeps following its purchase. The last case
 * makes a setting unreadable and checks the error and that no refund mark is left.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::Side;
using fin_db::SideSource;

class RefundsTest : public AppTest {
 protected:
  // A default-constructed value stands for a line the classifier left alone and that has no
  // category or side. Equality covers all five fields, so a stray side or category fails a check
  // just as a wrong mark does.
  struct Marks {
    bool netted = false;
    bool refund = false;
    std::optional<std::string> category;
    std::optional<std::string> side;         // the line's own side
    std::optional<std::string> side_source;  // who set it when not by hand

    bool operator==(const Marks&) const = default;
  };
  // Reads the store afresh on each call, so a snapshot taken before a run can be compared with one
  // taken after it. A line absent from the flag, side or source maps keeps the defaults; a failed
  // read throws through value().
  Marks marks(std::int64_t id) {
    Marks m;
    const auto flags = fin_db::ledger::netted_refund_flags(app.db()).value();
    if (auto f = flags.find(id); f != flags.end()) {
      m.netted = f->second.netted;
      m.refund = f->second.refund;
    }
    m.category = fin_db::ledger::txn_by_id(app.db(), id).value().category;
    const auto sides = fin_db::sides::txn_sides(app.db()).value();
    if (auto s = sides.find(id); s != sides.end()) m.side = std::string(s->second.text());
    const auto sources = fin_db::sides::txn_side_sources(app.db()).value();
    if (auto s = sources.find(id); s != sources.end())
      m.side_source = std::string(s->second.text());
    return m;
  }
  // Leaves no source beside the side, which is how a side set by hand is told from one set by a
  // rule or the classifier. A failed ASSERT here returns from this helper only, and the calling
  // test goes on.
  void hand_side(std::int64_t id, Side side) {
    ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), id, side).has_value());
  }
};

TEST_F(RefundsTest, FullAndPartialRefunds) {
  put_setting("closed_months", R"(["2025-11"])");
  const auto a = add_account("Checking");
  const auto card = add_account("Card");

  // Full refunds: netted in pairs.
  const auto target_buy = add_line(a, "2026-01-10", -4000, "TARGET STORE");
  const auto target_back = add_line(a, "2026-02-09", 4000, "TARGET STORE");
  // September 1 to December 30 is 29 + 31 + 30 + 30 = 120 days, the last distance still in reach;
  // the next pair is one day further apart and must stay unmarked.
  const auto rei_buy = add_line(a, "2025-09-01", -2600, "REI");
  const auto rei_back = add_line(a, "2025-12-30", 2600, "REI");  // 120 days
  const auto crate_buy = add_line(a, "2025-09-01", -2500, "CRATE BARREL");
  const auto crate_back = add_line(a, "2025-12-31", 2500, "CRATE BARREL");  // 121 days
  const auto early_back = add_line(a, "2026-01-01", 1500, "BESTBUY");
  const auto late_buy = add_line(a, "2026-01-02", -1500, "BESTBUY");
  // Both purchases fit by amount, payee and window, 20 and 10 days before the refund, so only the
  // rule for the latest purchase decides.
  const auto depot_old = add_line(a, "2026-02-01", -3000, "HOME DEPOT");
  const auto depot_new = add_line(a, "2026-02-11", -3000, "HOME DEPOT");
  const auto depot_back = add_line(a, "2026-02-21", 3000, "HOME DEPOT");
  // The order of these two calls matters: the second gets the higher id, which breaks the tie
  // between purchases on the same day.
  const auto lowes_low = add_line(a, "2026-02-05", -2000, "LOWES");
  const auto lowes_high = add_line(a, "2026-02-05", -2000, "LOWES");
  const auto lowes_back = add_line(a, "2026-02-10", 2000, "LOWES");
  // The lower-id LOWES purchase is still free and fits in amount, payee and days, so the account
  // alone keeps this line from being netted.
  const auto other_account = add_line(card, "2026-02-12", 2000, "LOWES");
  const auto gap_buy = add_line(a, "2025-11-02", -800, "GAP");  // a closed month
  const auto gap_back = add_line(a, "2025-11-05", 800, "GAP");

  // Partial refunds: 10 then 35 then 30 against 40.
  const auto macys_buy = add_line(a, "2026-03-01", -4000, "MACYS", "Clothing");
  hand_side(macys_buy, Side::Business);
  // The 1000 leaves 4000 - 1000 = 3000. The 3500 is more than that, so it is passed over and takes
  // nothing, and the 3000 then fits exactly and leaves 0.
  const auto macys_10 = add_line(a, "2026-03-02", 1000, "MACYS");
  const auto macys_35 = add_line(a, "2026-03-03", 3500, "MACYS");
  const auto macys_30 = add_line(a, "2026-03-04", 3000, "MACYS");
  const auto ikea_buy = add_line(a, "2025-11-01", -5500, "IKEA", "Furniture");
  hand_side(ikea_buy, Side::Business);
  // The closed month does not stop the refund mark, but it keeps the purchase's category and side
  // from being copied to this line.
  const auto ikea_back = add_line(a, "2025-11-20", 500, "IKEA");  // closed month
  const auto dell_buy = add_line(a, "2026-03-01", -9000, "DELL");
  const auto dell_back = add_line(a, "2026-03-05", 1000, "DELL");
  // The purchase has no side, so without the rule for hand-set sides this one would be cleared to
  // match it.
  hand_side(dell_back, Side::Business);  // by hand: kept

  // Never refunds: income, transfers, blank payees.
  const auto nord_buy = add_line(a, "2026-03-01", -5000, "NORDSTROM");
  // This and the next four lines each equal the NORDSTROM purchase in amount and payee, so only
  // their category holds them back. If one were taken for a refund, the purchase would show up as
  // netted.
  const auto salary = add_line(a, "2026-03-02", 5000, "NORDSTROM", "Salary");
  const auto salary_lower = add_line(a, "2026-03-02", 5000, "NORDSTROM", "salary");
  const auto by_rule = add_line(a, "2026-03-02", 5000, "NORDSTROM", "Interest");
  const auto dividends = add_line(a, "2026-03-02", 5000, "NORDSTROM", "DIVIDENDS");
  const auto transfer_in = add_line(a, "2026-03-02", 5000, "NORDSTROM", "Transfer");
  const auto apple_buy = add_line(a, "2026-03-01", -6000, "APPLE STORE", "Transfer");
  const auto apple_back = add_line(a, "2026-03-02", 6000, "APPLE STORE");
  const auto blank_buy = add_line(a, "2026-03-01", -700, "  ");
  const auto blank_back = add_line(a, "2026-03-02", 700, "  ");

  auto count = app.classify_refunds();
  ASSERT_TRUE(count.has_value()) << count.error();
  // Netting counts both lines of a pair and a partial refund counts only itself: 5 * 2 + 4 = 14.
  EXPECT_EQ(*count, 14u);  // five pairs, four partial refunds

  const Marks netted{true, false, std::nullopt, std::nullopt, std::nullopt};
  const Marks none{};
  const struct {
    std::string what;
    std::int64_t id;
    Marks want;
  } cases[] = {
      {"30 days", target_buy, netted},
      {"30 days back", target_back, netted},
      {"120 days", rei_buy, netted},
      {"120 days back", rei_back, netted},
      {"121 days", crate_buy, none},
      {"121 days back", crate_back, none},
      {"money in before the purchase", early_back, none},
      {"purchase after", late_buy, none},
      {"older of two purchases", depot_old, none},
      {"nearer of two purchases", depot_new, netted},
      {"refund of the nearer", depot_back, netted},
      {"same day, lower id", lowes_low, none},
      {"same day, higher id", lowes_high, netted},
      {"refund of the higher id", lowes_back, netted},
      {"another account", other_account, none},
      {"closed month purchase", gap_buy, netted},
      {"closed month refund", gap_back, netted},
      {"purchase of partials", macys_buy, {false, false, "Clothing", "business", std::nullopt}},
      {"10 of 40", macys_10, {false, true, "Clothing", "business", "refund"}},
      {"35 of the 30 left", macys_35, none},
      {"30 of 30", macys_30, {false, true, "Clothing", "business", "refund"}},
      {"refund in a closed month",
       ikea_back,
       {false, true, std::nullopt, std::nullopt, std::nullopt}},
      {"side set by hand", dell_back, {false, true, std::nullopt, "business", std::nullopt}},
      {"purchase left whole", nord_buy, none},
      {"Salary", salary, {false, false, "Salary", std::nullopt, std::nullopt}},
      {"salary", salary_lower, {false, false, "salary", std::nullopt, std::nullopt}},
      {"a rule's income category", by_rule, {false, false, "Interest", std::nullopt, std::nullopt}},
      {"DIVIDENDS", dividends, {false, false, "DIVIDENDS", std::nullopt, std::nullopt}},
      {"Transfer in", transfer_in, {false, false, "Transfer", std::nullopt, std::nullopt}},
      {"Transfer purchase", apple_buy, {false, false, "Transfer", std::nullopt, std::nullopt}},
      {"back from a Transfer purchase", apple_back, none},
      {"blank payee purchase", blank_buy, none},
      {"blank payee back", blank_back, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(marks(c.id), c.want);
  }
  EXPECT_EQ(marks(ikea_buy), (Marks{false, false, "Furniture", "business", std::nullopt}));
  EXPECT_EQ(marks(dell_buy), none);

  // Nothing new the second time, and nothing moves.
  std::vector<Marks> before;
  // Must be taken before the second run, or the comparison below would prove nothing.
  for (const auto& c : cases) before.push_back(marks(c.id));
  EXPECT_EQ(app.classify_refunds(), (std::expected<std::uint64_t, std::string>(0)));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(marks(cases[i].id), before[i]);
}

TEST_F(RefundsTest, ARefundFollowsItsPurchaseSide) {
  const auto a = add_account("Checking");
  const auto buy = add_line(a, "2026-03-01", -4000, "MACYS");
  const auto back = add_line(a, "2026-03-02", 1000, "MACYS");
  ASSERT_EQ(app.classify_refunds(), (std::expected<std::uint64_t, std::string>(1)));
  EXPECT_EQ(marks(back).side, std::nullopt);

  // The purchase moves to the business side: the refund follows on the next run, marked as
  // the classifier's; back on no side of its own, the refund's side is cleared again.
  hand_side(buy, Side::Business);
  // The count covers newly marked lines only, so a run that just changes a side returns 0.
  ASSERT_EQ(app.classify_refunds(), (std::expected<std::uint64_t, std::string>(0)));
  EXPECT_EQ(marks(back), (Marks{false, true, std::nullopt, "business", "refund"}));
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), buy, std::nullopt).has_value());
  ASSERT_EQ(app.classify_refunds(), (std::expected<std::uint64_t, std::string>(0)));
  EXPECT_EQ(marks(back), (Marks{false, true, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(RefundsTest, AStoreErrorEndsTheRun) {
  const auto a = add_account("Checking");
  // A partial refund is needed here, since closed months decide what such a line may be given,
  // while full refunds are netted in a closed month too.
  add_line(a, "2026-03-01", -4000, "MACYS");
  add_line(a, "2026-03-02", 1000, "MACYS");
  put_setting("closed_months", "not json");
  auto count = app.classify_refunds();
  ASSERT_FALSE(count.has_value());
  // The parser takes the "n" as the start of null and fails on the "o", hence column 2.
  EXPECT_EQ(count.error(), "expected ident at line 1 column 2");
  // Refund marks are not stored when the run ends in an error, so a later run can still find this
  // line as new.
  EXPECT_TRUE(fin_db::ledger::refund_ids(app.db()).value().empty());
}

}  // namespace
}  // namespace fin_app
