// Shared settings that name accounts or payees, on two paired computers: a rule limited to an
// account acts on that account on both, what a partner's settings name acts only on the accounts
// the partner sees in full, an item whose text only a private line holds stays with its owner,
// and what a shared smart rule gives a statement line at import is no edit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/month_close.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/watch_lists.h"
#include "fin_app/filing/filing.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_ledger/rules_json.h"
#include "fin_sync/records.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_ledger::SmartRule;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

SmartRule rule_for(std::string_view text, std::string_view category,
                   std::vector<std::int64_t> accounts = {}, std::vector<std::string> tags = {}) {
  SmartRule rule;
  rule.when.merchant =
      fin_ledger::MerchantCondition{fin_ledger::TextMatch::contains, std::string(text)};
  rule.when.accounts = std::move(accounts);
  rule.then.category = std::string(category);
  rule.then.add_tags = std::move(tags);
  return rule;
}

// a holds a joint account it shares in full, a card it shares as its balance only and an
// account it keeps private; b has an account of its own, made first so that it has the id
// a's joint account has on a.
class SharedSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-setting-share-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    joint = test_support::add_account(a(), "Joint");
    card = test_support::add_account(a(), "Card", "credit");
    secret = test_support::add_account(a(), "Secret");
    ASSERT_TRUE(a().set_account_visibility(card, "balance").has_value());
    ASSERT_TRUE(a().set_account_visibility(secret, "private").has_value());
    wallet = test_support::add_account(b(), "Wallet");
    ASSERT_EQ(wallet, joint);
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    joint_at_b = id_at(b(), "account", gid_of(a(), "account", joint));
    card_at_b = id_at(b(), "account", gid_of(a(), "account", card));
    ASSERT_GT(joint_at_b, 0);
    ASSERT_GT(card_at_b, 0);
    ASSERT_NE(joint_at_b, joint);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
    for (const auto& problem : report->problems) {
      const auto told = std::find(expected_problems.begin(), expected_problems.end(), problem);
      if (told != expected_problems.end()) {
        expected_problems.erase(told);
        continue;
      }
      ADD_FAILURE() << d.id << ": " << problem;
    }
  }

  void exchange() { testing::exchange_files(home); }

  // a writes, b reads and writes, a reads.
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static std::string gid_of(App& app, std::string_view table, std::int64_t id) {
    return app.db()
        .query_row(fmt::format("SELECT gid FROM {} WHERE id = ?1", table), {id},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }
  static std::int64_t id_at(App& app, std::string_view table, const std::string& gid) {
    return app.db()
        .query_row(fmt::format("SELECT id FROM {} WHERE gid = ?1", table), {std::string_view(gid)},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }
  static std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }
  // The line's category, "" without one, "(gone)" without the line.
  static std::string category_of(App& app, std::int64_t id) {
    return app.db()
        .query_row(
            "SELECT coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = "
            "t.category_id WHERE t.id = ?1",
            {id}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  }
  static std::string category_and_tags(App& app, std::string_view payee) {
    return app.db()
        .query_row(
            "SELECT coalesce(c.name, '') || '|' || t.tags FROM txn t LEFT JOIN category c ON "
            "c.id = t.category_id WHERE t.payee = ?1",
            {payee}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  }
  static std::int64_t line_of(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }
  static std::string setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt).value_or("");
  }
  static std::string lower(std::string text) { return fin_core::text::to_lower(text); }
  template <class T>
  static std::string refusal(const std::expected<T, std::string>& done) {
    return done ? std::string("(done)") : done.error();
  }

  static void import(App& app, std::string_view account, std::string_view rows) {
    const std::string csv = fmt::format("Date,Description,Amount\n{}", rows);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                              csv.size());
    const auto done = app.import_statement(bytes, account, "checking");
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  static std::int64_t save(App& app, SmartRule rule) {
    const auto saved = app.save_smart_rule(std::move(rule));
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved ? saved->id : 0;
  }

  // The rule of the payee text as `app` holds it: the two computers number their rules apart.
  static std::optional<SmartRuleView> rule_of(App& app, std::string_view text) {
    const auto rules = app.smart_rules();
    EXPECT_TRUE(rules.has_value());
    for (const auto& rule : rules.value_or(std::vector<SmartRuleView>{})) {
      if (rule.when.merchant && rule.when.merchant->text == text) return rule;
    }
    return std::nullopt;
  }
  static std::vector<std::int64_t> accounts_of_rule(App& app, std::string_view text) {
    const auto rule = rule_of(app, text);
    return rule ? rule->when.accounts : std::vector<std::int64_t>{-1};
  }
  static std::int64_t rule_id(App& app, std::string_view text) {
    const auto rule = rule_of(app, text);
    return rule ? rule->id : 0;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  // Problem lines a pass is to say, each once; any other fails the test.
  std::vector<std::string> expected_problems;
  std::int64_t joint = 0;
  std::int64_t card = 0;
  std::int64_t secret = 0;
  std::int64_t wallet = 0;
  std::int64_t joint_at_b = 0;
  std::int64_t card_at_b = 0;
};

// A rule for the joint account acts on the joint account on the partner's computer too, not on
// whatever account has the joint account's number there, on a run by hand and on an import.
TEST_F(SharedSettingTest, ARuleLimitedToAnAccountActsOnThatAccountOnThePartner) {
  const auto coffee = save(a(), rule_for("coffee", "Coffee", {joint}));
  save(a(), rule_for("interest", "Fees", {card}));
  save(a(), rule_for("vault", "Safe", {secret}));
  both_pass();

  // A rule naming an account b doesn't see in full stays with a.
  EXPECT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_at_b});
  const auto held = lower(setting(b(), "smart_rules"));
  EXPECT_EQ(held.find("interest"), std::string::npos) << held;
  EXPECT_EQ(held.find("vault"), std::string::npos) << held;
  ASSERT_TRUE(b().smart_rules().has_value());
  EXPECT_EQ(b().smart_rules()->size(), 1u);

  const auto own = test_support::add_line(b(), wallet, "2026-03-04", -450, "COFFEE SHOP");
  const auto shared = test_support::add_line(b(), joint_at_b, "2026-03-04", -500, "COFFEE HOUSE");
  const auto applied = b().apply_smart_rule(rule_id(b(), "coffee"));
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(*applied, 1u);
  EXPECT_EQ(category_of(b(), own), "");
  EXPECT_EQ(category_of(b(), shared), "Coffee");
  import(b(), "Wallet", "2026-03-06,COFFEE KIOSK,-3.00\n");
  import(b(), "Joint", "2026-03-06,COFFEE CART,-3.50\n");
  EXPECT_EQ(category_of(b(), line_of(b(), "COFFEE KIOSK")), "");
  EXPECT_EQ(category_of(b(), line_of(b(), "COFFEE CART")), "Coffee");

  // The rule goes back and forth unchanged: each computer holds it by its own ids, and nothing
  // of it was sent again.
  const auto rules = a().load_smart_rules().value();
  const auto made = std::find_if(rules.begin(), rules.end(),
                                 [&](const SmartRule& rule) { return rule.id == coffee; });
  ASSERT_NE(made, rules.end());
  ASSERT_FALSE(made->gid.empty());
  const auto kept =
      fin_db::sync_apply::field_clock(b().db(), "setting", "smart_rules#parts", made->gid);
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  both_pass();
  EXPECT_EQ(accounts_of_rule(a(), "coffee"), std::vector<std::int64_t>{joint});
  EXPECT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_at_b});
  EXPECT_EQ(fin_db::sync_apply::field_clock(b().db(), "setting", "smart_rules#parts", made->gid)
                .value_or(std::nullopt),
            *kept);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM sync_conflict"), 0);
}

// A rule limited to an account follows the account's sharing: made while b sees the account in
// full, it names b's copy again once the account, made private, is shared again; made while b
// sees only the card's balance, it reaches b once the card is shared in full. Never does it act
// on every account of b's meanwhile.
TEST_F(SharedSettingTest, ARuleLimitedToAnAccountNamesItAgainOnceItIsSharedAgain) {
  save(a(), rule_for("interest", "Fees", {card}));
  // b reads the rule and the joint account going private in one pass.
  save(a(), rule_for("coffee", "Coffee", {joint}));
  pass(home.a);
  ASSERT_TRUE(a().set_account_visibility(joint, "private").has_value());
  both_pass();
  pass(home.b);
  ASSERT_EQ(accounts_of_rule(b(), "interest"), std::vector<std::int64_t>{-1});
  const auto own = test_support::add_line(b(), wallet, "2026-03-04", -450, "COFFEE SHOP");
  if (accounts_of_rule(b(), "coffee") != std::vector<std::int64_t>{-1}) {
    ASSERT_TRUE(b().apply_smart_rule(rule_id(b(), "coffee")).has_value());
    EXPECT_EQ(category_of(b(), own), "");
  }

  ASSERT_TRUE(a().set_account_visibility(joint, "shared").has_value());
  both_pass();
  both_pass();
  const auto joint_again = id_at(b(), "account", gid_of(a(), "account", joint));
  ASSERT_GT(joint_again, 0);
  EXPECT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_again});

  ASSERT_TRUE(a().set_account_visibility(card, "shared").has_value());
  both_pass();
  both_pass();
  EXPECT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_again});
  EXPECT_EQ(accounts_of_rule(b(), "interest"), std::vector<std::int64_t>{card_at_b});
  EXPECT_EQ(accounts_of_rule(a(), "coffee"), std::vector<std::int64_t>{joint});
  EXPECT_EQ(accounts_of_rule(a(), "interest"), std::vector<std::int64_t>{card});
  ASSERT_TRUE(b().apply_smart_rule(rule_id(b(), "coffee")).has_value());
  EXPECT_EQ(category_of(b(), own), "");
  EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict"), 0);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM sync_conflict"), 0);
}

// a's rule for the joint account, edited on b while a private line of b's holds its payee text,
// stays on b as b has it; made private and shared again by a, the account is still the one the
// rule names on b, in one pass or in two.
TEST_F(SharedSettingTest, ARuleKeptHereNamesThePartnersAccountAgainOnceItIsSharedAgain) {
  for (const bool one_pass : {false, true}) {
    SCOPED_TRACE(one_pass ? "read in one pass" : "read in two passes");
    const std::string text = one_pass ? "tea" : "coffee";
    save(a(), rule_for(text, "Coffee", {joint}));
    both_pass();
    pass(home.b);
    ASSERT_EQ(accounts_of_rule(b(), text), std::vector<std::int64_t>{joint_at_b});
    const auto kept = test_support::add_line(b(), wallet, "2026-03-05", -350, lower(text));
    ASSERT_TRUE(b().set_txn_private(kept, true).has_value());
    auto edited = rule_for(text, "Cafe", {joint_at_b});
    edited.id = rule_id(b(), text);
    save(b(), std::move(edited));
    both_pass();
    pass(home.b);
    ASSERT_EQ(rule_of(a(), text)->then.category, "Coffee");

    ASSERT_TRUE(a().set_account_visibility(joint, "private").has_value());
    pass(home.a);
    if (!one_pass) {
      exchange();
      pass(home.b);
      ASSERT_EQ(id_at(b(), "account", gid_of(a(), "account", joint)), 0);
    }
    ASSERT_TRUE(a().set_account_visibility(joint, "shared").has_value());
    pass(home.a);
    exchange();
    pass(home.b);
    both_pass();
    joint_at_b = id_at(b(), "account", gid_of(a(), "account", joint));
    ASSERT_GT(joint_at_b, 0);
    EXPECT_EQ(accounts_of_rule(b(), text), std::vector<std::int64_t>{joint_at_b});
    EXPECT_EQ(rule_of(b(), text)->then.category, "Cafe");
    EXPECT_EQ(accounts_of_rule(a(), text), std::vector<std::int64_t>{joint});
  }
}

// A shared rule for a's joint account, edited on b while a keeps the account private a while
// (b holds no copy of it then): the edit reaches a, and the rule names the account again on b
// once a shares it again, as on a.
TEST_F(SharedSettingTest, ARuleEditedWhileItsAccountIsAwayNamesItAgainOnceItIsBack) {
  save(a(), rule_for("coffee", "Coffee", {joint}));
  both_pass();
  ASSERT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_at_b});
  ASSERT_TRUE(a().set_account_visibility(joint, "private").has_value());
  both_pass();
  ASSERT_EQ(id_at(b(), "account", gid_of(a(), "account", joint)), 0);
  auto edited = rule_for("coffee", "Cafe", accounts_of_rule(b(), "coffee"));
  edited.id = rule_id(b(), "coffee");
  save(b(), std::move(edited));
  both_pass();
  ASSERT_TRUE(a().set_account_visibility(joint, "shared").has_value());
  both_pass();
  both_pass();
  joint_at_b = id_at(b(), "account", gid_of(a(), "account", joint));
  ASSERT_GT(joint_at_b, 0);
  EXPECT_EQ(rule_of(a(), "coffee")->then.category, "Cafe");
  EXPECT_EQ(accounts_of_rule(a(), "coffee"), std::vector<std::int64_t>{joint});
  EXPECT_EQ(accounts_of_rule(b(), "coffee"), std::vector<std::int64_t>{joint_at_b});
}

// b's rule for an account of a's that a then keeps private names no account of b's: not the
// account that takes the removed copy's number on b next, nor every account.
TEST_F(SharedSettingTest, ARuleForAnAccountRemovedHereNamesNoOtherAccount) {
  const auto extra = test_support::add_account(a(), "Extra");
  both_pass();
  const auto extra_at_b = id_at(b(), "account", gid_of(a(), "account", extra));
  ASSERT_GT(extra_at_b, 0);
  save(b(), rule_for("tea", "Tea", {extra_at_b}));
  ASSERT_TRUE(a().set_account_visibility(extra, "private").has_value());
  pass(home.a);
  exchange();
  pass(home.b);
  ASSERT_EQ(id_at(b(), "account", gid_of(a(), "account", extra)), 0);
  const auto other = test_support::add_account(a(), "Other");
  both_pass();
  both_pass();
  const auto other_at_b = id_at(b(), "account", gid_of(a(), "account", other));
  ASSERT_GT(other_at_b, 0);
  for (const auto account : accounts_of_rule(b(), "tea")) EXPECT_NE(account, other_at_b);
  EXPECT_FALSE(accounts_of_rule(b(), "tea").empty());
  const auto line = test_support::add_line(b(), other_at_b, "2026-03-04", -300, "TEA ROOM");
  ASSERT_TRUE(b().apply_smart_rule(rule_id(b(), "tea")).has_value());
  EXPECT_EQ(category_of(b(), line), "");

  // Shared again, it is the account b's rule names.
  ASSERT_TRUE(a().set_account_visibility(extra, "shared").has_value());
  both_pass();
  both_pass();
  const auto extra_again = id_at(b(), "account", gid_of(a(), "account", extra));
  ASSERT_GT(extra_again, 0);
  EXPECT_EQ(accounts_of_rule(b(), "tea"), std::vector<std::int64_t>{extra_again});
  EXPECT_EQ(accounts_of_rule(a(), "tea"), std::vector<std::int64_t>{extra});
}

// A partner on an earlier version sends a rule's accounts by its own ids: here such a rule acts
// on no account, and goes back as it came.
TEST_F(SharedSettingTest, AnEarlierVersionsRuleLimitedToAccountsActsOnNoAccountHere) {
  const auto value = fin_json::json_read_value(fmt::format(
      R"({{"id":7,"name":"","enabled":true,"when":{{"merchant":{{"how":"contains","text":"tea"}},"accounts":[{}]}},"then":{{"category":"Tea"}}}})",
      joint));
  ASSERT_TRUE(value.has_value());
  const fin_sync::Hlc at{kNow + 500, 0, home.b.id};
  const auto applied =
      a().apply_partner_batch({fin_sync::Op::set("setting", "smart_rules", "7", *value, at)}, now);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  ASSERT_EQ(a().smart_rules().value_or(std::vector<SmartRuleView>{}).size(), 1u);
  const auto tea = test_support::add_line(a(), joint, "2026-03-04", -300, "TEA ROOM");
  const auto ran = a().apply_smart_rule(7);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(*ran, 0u);
  EXPECT_EQ(category_of(a(), tea), "");
  pass(home.a);
  EXPECT_EQ(fin_db::sync_apply::field_clock(a().db(), "setting", "smart_rules", "7")
                .value_or(std::nullopt),
            sync::hlc_text(at));
}

// What b's settings name acts on a's computer only on the accounts b sees in full: b's smart
// rule, the category b remembered and b's account group pass a's balance-only and private
// accounts by, and a month b closed leaves their lines open. a's own settings act as ever.
TEST_F(SharedSettingTest, APartnersSettingsActOnlyOnAccountsThePartnerSeesInFull) {
  save(b(), rule_for("gas", "Fuel"));
  const auto fuel = test_support::add_line(b(), joint_at_b, "2026-03-02", -2000, "FUELCO");
  ASSERT_TRUE(b().set_category(fuel, "Fuel", true).has_value());
  ASSERT_TRUE(b().set_account_group(card_at_b, "Debts").has_value());
  ASSERT_TRUE(b().set_account_group(joint_at_b, "Everyday").has_value());
  const auto closed = b().close_month("2026-02");
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // a's own rule, remembered from a line of its private account, files every account of a's.
  const auto bread = test_support::add_line(a(), secret, "2026-03-01", -400, "BAKERY");
  ASSERT_TRUE(a().set_category(bread, "Bread", true).has_value());
  const auto february = test_support::add_line(a(), secret, "2026-02-10", -900, "GAS DEPOT");
  const auto february_card = test_support::add_line(a(), card, "2026-02-11", -800, "GAS DEPOT");
  const auto february_joint = test_support::add_line(a(), joint, "2026-02-12", -700, "DINER");
  // a's line of the shared account lands in the month b closed before a knew of it.
  expected_problems.push_back(
      "Your partner added a line of Joint (2026-02-12, -$7.00, DINER) in February 2026, a month "
      "you closed, before their computer knew of the close.");
  exchange();
  both_pass();
  EXPECT_EQ(expected_problems, std::vector<std::string>{});
  ASSERT_EQ(setting(a(), "closed_months"), R"(["2026-02"])");

  import(a(), "Card",
         "2026-03-05,GAS STOP,-30.00\n2026-03-05,FUELCO,-20.00\n2026-03-05,BAKERY,-4.00\n");
  import(a(), "Joint", "2026-03-06,GAS STOP,-31.00\n2026-03-06,FUELCO,-21.00\n");
  const auto filed = [&](std::string_view account, std::string_view payee) {
    return a()
        .db()
        .query_row(
            "SELECT coalesce(c.name, '') FROM txn t JOIN account a ON a.id = t.account_id LEFT "
            "JOIN category c ON c.id = t.category_id WHERE a.name = ?1 AND t.payee = ?2",
            {account, payee}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  EXPECT_EQ(filed("Card", "GAS STOP"), "");
  EXPECT_EQ(filed("Card", "FUELCO"), "");
  EXPECT_EQ(filed("Card", "BAKERY"), "Bread");
  EXPECT_EQ(filed("Joint", "GAS STOP"), "Fuel");
  EXPECT_EQ(filed("Joint", "FUELCO"), "Fuel");

  // By hand, b's rule too passes a's private account by; a's own closed month would not.
  const auto by_hand = test_support::add_line(a(), secret, "2026-03-07", -600, "GAS PUMP");
  ASSERT_TRUE(a().apply_smart_rule(rule_id(a(), "gas")).has_value());
  EXPECT_EQ(category_of(a(), by_hand), "");
  EXPECT_EQ(category_of(a(), february), "");

  std::string card_group = "(none)";
  std::string joint_group = "(none)";
  for (const auto& account : a().accounts().value_or(std::vector<AccountInfo>{})) {
    if (account.id == card) card_group = account.group.value_or("");
    if (account.id == joint) joint_group = account.group.value_or("");
  }
  EXPECT_EQ(card_group, "");
  EXPECT_EQ(joint_group, "Everyday");
  // The group stays b's, on b's computer.
  pass(home.a);
  exchange();
  pass(home.b);
  EXPECT_EQ(b().account_groups().value_or(AccountGroups{}),
            (AccountGroups{{joint_at_b, "Everyday"}, {card_at_b, "Debts"}}));

  const std::string locked =
      "February 2026 was closed by your partner. Reopen it on the Close page to change it.";
  EXPECT_TRUE(a().set_category(february, "Car", false).has_value());
  EXPECT_TRUE(a().set_category(february_card, "Car", false).has_value());
  EXPECT_EQ(refusal(a().set_category(february_joint, "Food", false)), locked);
  import(a(), "Secret", "2026-02-20,GAS DEPOT,-5.00\n");
  // A month a closes locks every line of it.
  const auto january = test_support::add_line(a(), secret, "2026-01-10", -100, "KIOSK");
  ASSERT_TRUE(a().close_month("2026-01").has_value());
  EXPECT_EQ(refusal(a().set_category(january, "Snacks", false)),
            "January 2026 is closed. Reopen it on the Close page to change it.");
}

// An item whose text a private line or account holds, and no line b sees, stays with a: a watch
// list of a private payee word for word, one of a word of a private note, a smart rule on part
// of a private payee or on a payee of a private account. The same texts on shared lines too
// travel.
TEST_F(SharedSettingTest, AnItemWhoseTextOnlyAPrivateLineHoldsStaysHere) {
  const auto auction =
      test_support::add_line(a(), joint, "2026-03-02", -90000, "OBSIDIAN AUCTION HOUSE");
  ASSERT_TRUE(a().set_note_tags(auction, "surprise for Ana", "").has_value());
  ASSERT_TRUE(a().set_txn_private(auction, true).has_value());
  test_support::add_line(a(), secret, "2026-03-03", -4000, "LAPIDARY GUILD");
  test_support::add_line(a(), secret, "2026-03-03", -450, "COFFEE CART");
  test_support::add_line(a(), joint, "2026-03-03", -500, "COFFEE BAR");
  ASSERT_TRUE(
      a().save_watch_lists(
             {{"Auction", "OBSIDIAN AUCTION HOUSE"}, {"Gift", "Surprise"}, {"Coffee", "coffee"}})
          .has_value());
  const auto typed = save(a(), rule_for("obsidian  auction", "Gifts"));
  save(a(), rule_for("lapidary", "Hobbies"));
  save(a(), rule_for("Coffee", "Coffee"));
  both_pass();

  const auto lists = b().watch_lists();
  ASSERT_TRUE(lists.has_value()) << lists.error();
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_EQ(lists->front().name, "Coffee");
  EXPECT_EQ(lists->front().query, "coffee");
  const auto rules = lower(setting(b(), "smart_rules"));
  EXPECT_EQ(rules.find("obsidian"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("lapidary"), std::string::npos) << rules;
  EXPECT_NE(rules.find("coffee"), std::string::npos) << rules;
  // Here they work as ever.
  EXPECT_EQ(a().watch_lists().value_or(std::vector<WatchList>{}).size(), 3u);
  ASSERT_TRUE(a().apply_smart_rule(typed).has_value());
  EXPECT_EQ(category_of(a(), auction), "Gifts");

  // Once the line is shared, they go too.
  ASSERT_TRUE(a().set_txn_private(auction, false).has_value());
  both_pass();
  EXPECT_EQ(b().watch_lists().value_or(std::vector<WatchList>{}).size(), 3u);
  EXPECT_NE(lower(setting(b(), "smart_rules")).find("obsidian"), std::string::npos);
}

// Both computers import one statement between two passes, with b's smart rule filing its lines
// on each and a side b remembered marking another; a files one line again by hand, clears the
// tags the rule gave another and gives the marked one its side back. What the rules gave at
// import is the import's own value: a's edits stand on both, the line nobody edited keeps what
// the rule gave it, and no conflict is listed.
TEST_F(SharedSettingTest, ASharedSmartRuleOnBothImportsOfOneStatementIsNoEdit) {
  save(b(), rule_for("gas", "Fuel", {}, {"car"}));
  const auto tools = test_support::add_line(b(), wallet, "2026-03-01", -900, "HARDWARE BARN");
  ASSERT_TRUE(b().set_txn_side(tools, "business", true).has_value());
  exchange();
  both_pass();
  ASSERT_EQ(a().smart_rules().value_or(std::vector<SmartRuleView>{}).size(), 1u);
  const std::string_view rows =
      "2026-03-10,GAS ONE,-40.00\n2026-03-11,GAS TWO,-41.00\n2026-03-12,GAS THREE,-42.00\n"
      "2026-03-13,HARDWARE BARN,-30.00\n";
  import(a(), "Joint", rows);
  import(b(), "Joint", rows);
  const auto side_of = [&](App& app) {
    return app.db()
        .query_row(
            "SELECT coalesce(side, '') FROM txn WHERE payee = 'HARDWARE BARN' AND day = "
            "'2026-03-13'",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  ASSERT_EQ(category_and_tags(b(), "GAS ONE"), "Fuel|car");
  ASSERT_EQ(side_of(b()), "business");
  ASSERT_TRUE(a().set_category(line_of(a(), "GAS ONE"), "Gas", false).has_value());
  ASSERT_TRUE(a().set_note_tags(line_of(a(), "GAS TWO"), "", "").has_value());
  const auto barn =
      a().db().query_row("SELECT id FROM txn WHERE payee = 'HARDWARE BARN' AND day = '2026-03-13'",
                         {}, [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(barn.has_value());
  ASSERT_TRUE(a().set_txn_side(*barn, "personal", false).has_value());
  both_pass();
  exchange();
  pass(home.b);
  for (App* app : {&a(), &b()}) {
    SCOPED_TRACE(app == &a() ? "a" : "b");
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn WHERE payee LIKE 'GAS %'"), 3);
    EXPECT_EQ(category_and_tags(*app, "GAS ONE"), "Gas|car");
    EXPECT_EQ(category_and_tags(*app, "GAS TWO"), "Fuel|");
    EXPECT_EQ(category_and_tags(*app, "GAS THREE"), "Fuel|car");
    EXPECT_EQ(side_of(*app), "personal");
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_conflict"), 0);
  }
}

// A statement imported into an account just shared again, before the pass that sends the
// account's lines again: what the import and its rules gave the new lines goes out as the
// import's own value (no edit), a hand edit as an edit, as without the re-share; so the partner's
// import of the same statement and its hand edits weigh against them alone.
TEST_F(SharedSettingTest, ALineImportedAsItsAccountIsSharedAgainGoesAsTheImportGaveIt) {
  save(a(), rule_for("gas", "Fuel", {}, {"car"}));
  ASSERT_TRUE(a().set_account_visibility(joint, "private").has_value());
  both_pass();
  ASSERT_TRUE(a().set_account_visibility(joint, "shared").has_value());
  import(a(), "Joint", "2026-03-10,GAS ONE,-40.00\n2026-03-11,GAS TWO,-41.00\n");
  ASSERT_TRUE(a().set_category(line_of(a(), "GAS TWO"), "Gas", false).has_value());
  pass(home.a);
  const auto first_value = [&](std::string_view payee, std::string_view field) {
    const auto at = a().db().query_row(
        "SELECT f.at FROM sync_field f JOIN txn t ON t.gid = f.gid WHERE f.tbl = 'txn' AND "
        "t.payee = ?1 AND f.field = ?2",
        {payee, field}, [](const fin_db::Row& r) { return r.text(0); });
    EXPECT_TRUE(at.has_value()) << payee << " " << field;
    const auto stamp = sync::parse_hlc_text(at ? std::optional<std::string>(*at) : std::nullopt);
    return stamp && sync::is_first_value_stamp(*stamp);
  };
  EXPECT_TRUE(first_value("GAS ONE", "category"));
  EXPECT_TRUE(first_value("GAS ONE", "tags"));
  EXPECT_TRUE(first_value("GAS ONE", "payee"));
  EXPECT_TRUE(first_value("GAS TWO", "tags"));
  EXPECT_FALSE(first_value("GAS TWO", "category"));
  exchange();
  pass(home.b);
  EXPECT_EQ(category_and_tags(b(), "GAS ONE"), "Fuel|car");
  EXPECT_EQ(category_and_tags(b(), "GAS TWO"), "Gas|car");
}

}  // namespace
}  // namespace fin_app
