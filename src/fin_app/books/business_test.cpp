/*
 * Checks the side helpers on plain values and the App methods against a test store. The fixture
 * tests seed accounts and lines, sometimes write sides straight into the store to set up a state,
 * then call App methods and read back the store as well as the returned counts and messages. The
 * order inside a test matters, since later steps rely on the rules, sides and business mode that
 * earlier ones left. Payees include near misses, such as "ACMECO" beside "ACME", that would expose
 * a match that is too wide.
 */
#include "fin_app/books/business.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_ledger/merchant.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::Side;
using fin_db::SideSource;
using Count = std::expected<std::uint64_t, std::string>;

class SidesTest : public AppTest {
 protected:
  // "business/rule", "personal" (by hand), or "" when the line has no side of its own.
  std::string own_side(std::int64_t id) {
    const auto sides = fin_db::sides::txn_sides(app.db()).value();
    const auto found = sides.find(id);
    if (found == sides.end()) return "";
    std::string text(found->second.text());
    const auto sources = fin_db::sides::txn_side_sources(app.db()).value();
    // A side set by hand has no source entry, which is why it shows without a slash.
    if (auto s = sources.find(id); s != sources.end()) text += "/" + std::string(s->second.text());
    return text;
  }
  // Writes to the store directly, past App::set_account_side, so neither the check of closed
  // months nor the rule pass runs.
  void business_account(std::int64_t id) {
    ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), id, Side::Business).has_value());
  }
  // Tells a setting never written (nullopt) from one written empty, such as "{}" for no rules.
  std::optional<std::string> setting(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value();
  }
};

TEST(BusinessHelpers, SideFilterAndCategories) {
  const struct {
    std::optional<std::string_view> text;
    std::string want;  // "none", a side, or the error
  } filters[] = {
      {std::nullopt, "none"},
      {"", "none"},
      {"  all ", "none"},
      {"ALL", "Unknown side ALL."},
      {" Business ", "business"},
      {"personal", "personal"},
      {" biz ", "Unknown side biz."},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.text.value_or("(absent)"));
    auto side = business::parse_side_filter(f.text);
    // Folds the three outcomes into one text: the side's own text, "none" for an empty filter, or
    // the error message.
    EXPECT_EQ(side ? (*side ? std::string((*side)->text()) : "none") : side.error(), f.want);
  }
  EXPECT_TRUE(business::is_business_category(" Office Supplies "));
  EXPECT_TRUE(business::is_business_category("POSTAGE AND SHIPPING"));
  EXPECT_FALSE(business::is_business_category("Office"));
  EXPECT_EQ(fin_core::format_day(business::far_past_date()), "1900-01-01");
  EXPECT_EQ(fin_core::format_day(business::far_future_date()), "2200-01-01");

  // The two keys carry opposite sides, so the expected text shows which key won. "ACME SUPPLY
  // NORTH" starts with both and takes the longer one, "ACME TOOLS" fits "acme" alone, and "ACMECO"
  // has no space after "acme" and fits neither.
  const business::SideRules rules = {{"acme", "business"}, {"acme supply", "personal"}};
  EXPECT_EQ(business::side_rule_for(rules, "ACME"), "business");
  EXPECT_EQ(business::side_rule_for(rules, "ACME SUPPLY"), "personal");
  EXPECT_EQ(business::side_rule_for(rules, "ACME SUPPLY NORTH"), "personal");  // the longest
  EXPECT_EQ(business::side_rule_for(rules, "ACME TOOLS"), "business");
  EXPECT_EQ(business::side_rule_for(rules, "ACMECO"), std::nullopt);
  EXPECT_EQ(business::side_rule_for({}, "ACME"), std::nullopt);
}

TEST(BusinessHelpers, SideRuleNamesOfTheLedgerEngine) {
  // ("web" is a noise word of merchant keys, so the longer key here is "amazon aws".)
  const business::SideRules rules = {{"amazon", "personal"}, {"amazon aws", "business"}};
  EXPECT_EQ(business::matching_side_rule(rules, "AMAZON AWS SERVICES"), "business");
  EXPECT_EQ(business::matching_side_rule(rules, "Amazon Marketplace"), "personal");
  EXPECT_EQ(business::matching_side_rule(rules, "AmazonPrime"), std::nullopt);

  // Line 1 has its side by hand, 2 by a rule, 3 by the refund check, 4 none of its own.
  const business::OwnSides own = {{1, Side::Business}, {2, Side::Business}, {3, Side::Personal}};
  const business::SideSources sources = {{2, SideSource::Rule}, {3, SideSource::Refund}};
  const auto line = [](std::int64_t id) {
    fin_db::ledger::Txn txn;
    txn.id = id;
    txn.day = *fin_core::parse_day("2026-03-02");
    return txn;
  };
  EXPECT_FALSE(business::rules_may_set_side(own, sources, line(1)));
  EXPECT_TRUE(business::rules_may_set_side(own, sources, line(2)));
  EXPECT_FALSE(business::rules_may_set_side(own, sources, line(3)));
  EXPECT_TRUE(business::rules_may_set_side(own, sources, line(4)));
  EXPECT_TRUE(business::rules_may_set_side({}, {}, line(1)));

  auto unknown = line(5);
  unknown.payee = "CORNER STORE";
  // The merchant is not "acme" and there is no category yet, so neither reason applies. Adding
  // "Software" below is enough for one, and the empty map of accounts leaves the account text
  // empty.
  EXPECT_EQ(business::side_suggestion({"acme"}, {}, unknown), std::nullopt);
  unknown.category = "Software";
  const auto suggestion = business::side_suggestion({"acme"}, {}, unknown);
  ASSERT_TRUE(suggestion.has_value());
  EXPECT_EQ(suggestion->reason, "Software is usually a business cost.");
  EXPECT_EQ(suggestion->account, "");
}

TEST_F(SidesTest, BusinessEnabledOnlyForExactlyOne) {
  EXPECT_FALSE(app.business_enabled());
  for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {"1 ", false}, {"", false}}) {
    SCOPED_TRACE(stored);
    put_setting("business_enabled", stored);
    EXPECT_EQ(app.business_enabled(), on);
  }
  ASSERT_TRUE(app.set_business_enabled(true).has_value());
  EXPECT_EQ(setting("business_enabled"), "1");
  ASSERT_TRUE(app.set_business_enabled(false).has_value());
  EXPECT_EQ(setting("business_enabled"), "0");
  // Without the table the read itself fails, which has to count as off.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_FALSE(app.business_enabled());
}

TEST_F(SidesTest, SideRulesNeverOverrideHandOrRefundSides) {
  put_setting("closed_months", R"(["2026-01"])");
  const auto personal = add_account("Checking");
  const auto shop = add_account("Shop card");
  business_account(shop);
  // The lines down to the closed one each show one way the rule for "acme" takes hold or not: a
  // longer name, a near miss, an account already on that side, a side by hand, a side by the
  // refund check, and a closed month.
  const auto supply = add_line(personal, "2026-03-01", -1000, "ACME SUPPLY");
  const auto acmeco = add_line(personal, "2026-03-02", -1000, "ACMECO");
  const auto in_shop = add_line(shop, "2026-03-03", -1000, "ACME");
  const auto by_hand = add_line(personal, "2026-03-04", -1000, "ACME");
  const auto by_refund = add_line(personal, "2026-03-05", 500, "ACME");
  const auto closed = add_line(personal, "2026-01-10", -1000, "ACME");
  const auto taught = add_line(personal, "2026-03-06", -2500, "ACME #442");
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), by_hand, Side::Personal).has_value());
  ASSERT_TRUE(
      fin_db::sides::set_txn_side_by(app.db(), by_refund, Side::Personal, SideSource::Refund)
          .has_value());
  ASSERT_EQ(fin_ledger::merchant_key("ACME #442"), "acme");

  // Remembering teaches "acme": the supply line, the line itself aside, takes business.
  EXPECT_EQ(app.set_txn_side(taught, "Business", true), Count(1));
  EXPECT_EQ(setting("side_rules"), R"({"acme":"business"})");
  EXPECT_EQ(own_side(taught), "business");
  EXPECT_EQ(own_side(supply), "business/rule");
  EXPECT_EQ(own_side(acmeco), "");
  EXPECT_EQ(own_side(in_shop), "");  // the rule's side is its account's
  EXPECT_EQ(own_side(by_hand), "personal");
  EXPECT_EQ(own_side(by_refund), "personal/refund");
  EXPECT_EQ(own_side(closed), "");  // closed month: passed over without a message

  // The shop account turns personal, and back: the rule side follows the account.
  ASSERT_TRUE(app.set_account_side(shop, "personal").has_value());
  // Now the account is personal and the rule says business, so the line has to store the rule's
  // side to keep it.
  EXPECT_EQ(own_side(in_shop), "business/rule");
  ASSERT_TRUE(app.set_account_side(shop, "BUSINESS").has_value());
  // Rule and account agree again, so the stored side is cleared, not rewritten as business.
  EXPECT_EQ(own_side(in_shop), "");

  // Removing the rule ("all") takes back the sides it set, outside closed months.
  ASSERT_TRUE(fin_db::sides::set_txn_side_by(app.db(), closed, Side::Business, SideSource::Rule)
                  .has_value());
  // The count is 1 for the supply line. The taught line was cleared before the pass and has
  // nothing left to take back, and the January line is closed.
  EXPECT_EQ(app.set_txn_side(taught, " all ", true), Count(1));
  // An empty map, not a missing setting: the last rule was erased and the rest saved.
  EXPECT_EQ(setting("side_rules"), "{}");
  EXPECT_EQ(own_side(taught), "");
  EXPECT_EQ(own_side(supply), "");
  EXPECT_EQ(own_side(closed), "business/rule");
  EXPECT_EQ(own_side(by_hand), "personal");
  EXPECT_EQ(own_side(by_refund), "personal/refund");
}

// With no rule left, a pass over a few changed days still takes back a side a rule set there
// (one that came with a partner's line, say).
TEST_F(SidesTest, NoRuleTakesBackRuleSidesInTheChangedDays) {
  const auto personal = add_account("Checking");
  const auto first = add_line(personal, "2026-03-01", -1000, "ACME");
  const auto between = add_line(personal, "2026-03-03", -1000, "ACME");
  const auto last = add_line(personal, "2026-03-05", -1000, "ACME");
  ASSERT_TRUE(app.apply_side_rules().has_value());  // the pass has gone over the whole ledger
  ASSERT_TRUE(fin_db::sides::set_txn_side_by(app.db(), between, Side::Business, SideSource::Rule)
                  .has_value());
  ASSERT_EQ(own_side(between), "business/rule");
  const auto day = [](const char* text) { return *fin_core::parse_day(text); };
  // The side sits on 3 March, inside the span from 1 to 5 March and on neither end, so the
  // question to the store has to cover the days between.
  const FollowUpScope changed = ChangedLines{day("2026-03-01"), day("2026-03-05"), {personal}};
  ASSERT_TRUE(app.apply_side_rules(changed).has_value());
  EXPECT_EQ(own_side(between), "");
  EXPECT_EQ(own_side(first), "");
  EXPECT_EQ(own_side(last), "");
}

TEST_F(SidesTest, SetTxnSideAndAccountSideRefusals) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto account = add_account("Checking");
  const auto line = add_line(account, "2026-03-01", -1000, "0000123456");
  const auto closed = add_line(account, "2026-02-01", -1000, "ACME");
  // Confirms the premise of the test: this payee of digits alone gives no merchant key, so
  // remember has nothing to save a rule under.
  ASSERT_EQ(fin_ledger::merchant_key("0000123456"), "");
  const std::string february = "February 2026 is closed. Reopen it on the Close page to change it.";

  EXPECT_EQ(app.set_txn_side(line, "business", false), Count(0));
  EXPECT_EQ(app.set_txn_side(line, "business", true), Count(0));  // no merchant key: no rule
  EXPECT_EQ(setting("side_rules"), std::nullopt);
  EXPECT_EQ(own_side(line), "business");
  EXPECT_EQ(app.set_txn_side(line, "", false), Count(0));
  EXPECT_EQ(own_side(line), "");

  EXPECT_EQ(app.set_txn_side(line, " biz ", false).error(), "Unknown side biz.");
  EXPECT_EQ(app.set_txn_side(line + 100, "business", false).error(), "No such transaction.");
  EXPECT_EQ(app.set_txn_side(closed, "business", false).error(), february);

  // Two spaces: one from the message, one from the untrimmed text.
  EXPECT_EQ(app.set_account_side(account, " corp").error(), "Unknown side  corp.");
  EXPECT_EQ(app.set_account_side(account, "business").error(), february);
  EXPECT_EQ(fin_db::sides::account_sides(app.db()).value().at(account), Side::Personal);
  // A line with a side of its own does not block the change.
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), closed, Side::Personal).has_value());
  EXPECT_TRUE(app.set_account_side(account, "Business").has_value());
  // The unknown account has no lines, so no closed month stops it; the message comes from the
  // store failing to set the side.
  EXPECT_EQ(app.set_account_side(account + 100, "business").error(), "No such account.");
}

TEST_F(SidesTest, SideSuggestions) {
  const auto personal = add_account("Checking");
  const auto shop = add_account("Shop card");
  business_account(shop);
  add_line(shop, "2026-01-05", -1000, "STAPLES #12");  // makes "staples" a business merchant
  const auto staples = add_line(personal, "2026-03-01", -2000, "STAPLES STORE");
  // Starts with "staples" but has no space after it, so it must not be suggested.
  const auto staplesco = add_line(personal, "2026-03-02", -2000, "STAPLESCO");
  const auto office = add_line(personal, "2026-03-03", -3000, "PAPER PLACE", "Office Supplies");
  // This line and the two added after it match the merchant and are left out for one reason each:
  // the category, the netting, a side of their own.
  add_line(personal, "2026-03-04", -3000, "STAPLES", "Transfer");
  const auto netted = add_line(personal, "2026-03-05", -3000, "STAPLES");
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted}, true).has_value());
  const auto own = add_line(personal, "2026-03-06", -3000, "STAPLES");
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), own, Side::Personal).has_value());

  EXPECT_EQ(app.side_suggestions().value(), std::vector<SideSuggestion>());  // business mode off
  ASSERT_TRUE(app.set_business_enabled(true).has_value());
  const auto suggestions = app.side_suggestions();
  ASSERT_TRUE(suggestions.has_value()) << suggestions.error();
  // The newer line comes first, and each takes a different reason: the office line by its
  // category, the other by its merchant, known from the January line on the shop account.
  EXPECT_EQ(*suggestions, (std::vector<SideSuggestion>{
                              {office, "2026-03-03", "PAPER PLACE", -3000, "Checking",
                               "Office Supplies is usually a business cost."},
                              {staples, "2026-03-01", "STAPLES STORE", -2000, "Checking",
                               "You filed this merchant as Business before."},
                          }));
  (void)staplesco;

  // At most 200, the newest.
  for (int i = 0; i < 250; ++i) {
    // The 250 lines run day by day from 2025-01-01 and are older than the two suggestions above.
    // Those two leave room for 198, so the first kept is i = 250 - 198 = 52, and 52 days after 1
    // January is 22 February.
    add_line(personal,
             fin_core::format_day(fin_core::add_days(*fin_core::parse_day("2025-01-01"), i)), -100,
             "STAPLES");
  }
  const auto capped = app.side_suggestions().value();
  ASSERT_EQ(capped.size(), 200u);
  EXPECT_EQ(capped.front().id, office);
  EXPECT_EQ(capped.back().day, "2025-02-22");  // the two above and the 198 newest of 250
}

TEST_F(SidesTest, CashFlowAndCategoriesBySide) {
  const auto personal = add_account("Checking");
  const auto shop = add_account("Shop card");
  business_account(shop);
  add_line(personal, "2026-03-02", -1000, "SAFEWAY", "Groceries");
  add_line(shop, "2026-03-03", -2500, "STAPLES", "Office Supplies");
  add_line(personal, "2026-03-04", 50000, "PAYROLL", "Salary");

  using Periods = std::vector<fin_db::ledger::CashFlowPeriod>;
  using Amounts = std::vector<fin_db::ledger::CategoryAmount>;
  // Money in 50000, money out 1000 + 2500 = 3500, net 46500, over 3 lines. Business alone leaves
  // the 2500 spent on the shop card.
  const Periods both{{"2026-03", 50000, 3500, 46500, 3}};
  const Periods business{{"2026-03", 0, 2500, -2500, 1}};
  // Business mode is still off, so asking for "business" gives both sides. The spaces around the
  // days are accepted too.
  EXPECT_EQ(app.cash_flow(" 2026-03-01", "2026-03-31 ", "month", "business").value(), both);
  EXPECT_EQ(app.categories("2026-03-15", "month", false, "business").value(),
            (Amounts{{"Office Supplies", 2500}, {"Groceries", 1000}}));
  ASSERT_TRUE(app.set_business_enabled(true).has_value());
  EXPECT_EQ(app.cash_flow("2026-03-01", "2026-03-31", "month", "business").value(), business);
  EXPECT_EQ(app.cash_flow("2026-03-01", "2026-03-31", "month", std::nullopt).value(), both);
  // The quarter of 15 March starts in January and covers the March lines; "Personal" leaves the
  // office supplies out.
  EXPECT_EQ(app.categories("2026-03-15", "quarter", false, "Personal").value(),
            (Amounts{{"Groceries", 1000}}));
  EXPECT_EQ(app.categories("2026-03-15", "year", true, "all").value(),
            (Amounts{{"Salary", 50000}}));

  EXPECT_EQ(app.cash_flow("2026-3-1x", "2026-03-31", "month", std::nullopt).error(),
            "not a date: 2026-3-1x");
  EXPECT_EQ(app.cash_flow("2026-03-01", "2026-02-30", "month", std::nullopt).error(),
            "not a date: 2026-02-30");
  EXPECT_EQ(app.cash_flow("2026-03-01", "2026-03-31", "Month", "corp").error(),
            "Unknown side corp.");  // the side before the grain
  // Grains are matched by case: "month" is accepted above and "Month" is not.
  EXPECT_EQ(app.categories("2026-03-01", "Month", true, std::nullopt).error(),
            "unknown grain: Month");
}

}  // namespace
}  // namespace fin_app
