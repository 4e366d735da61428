// Shared settings made or changed on both computers between passes: items made apart all stand
// under household ids, a change to one part of a setting never undoes a change to another, the
// later act wins whenever it is sent, a list's order travels, and a conflict names its part for a
// person and settles with the lost value written back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/month_close.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/watch_lists.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/plan/goals.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_sync/folder.h"
#include "fin_sync/records.h"
#include "fin_sync/seal.h"
#include "fin_sync/setting_parts.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_ledger::SmartRule;
using testing::SimDevice;

constexpr std::uint64_t kStart = 1'780'000'000'000;

SmartRule rule_for(std::string_view name, std::string_view text,
                   std::vector<std::int64_t> accounts = {}) {
  SmartRule rule;
  rule.name = std::string(name);
  rule.when.merchant =
      fin_ledger::MerchantCondition{fin_ledger::TextMatch::contains, std::string(text)};
  rule.when.accounts = std::move(accounts);
  rule.then.category = "Coffee";
  return rule;
}

WatchList watch(std::string_view name, std::string_view query) {
  WatchList list;
  list.name = std::string(name);
  list.query = std::string(query);
  return list;
}

// Two computers of one household: a holds a joint account it shares and a private one; both
// passed once. Every edit is made at a time of the test's clock, and every pass after it.
class SettingPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-setting-parts-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    joint = test_support::add_account(a(), "Joint");
    secret = test_support::add_account(a(), "Secret");
    ASSERT_TRUE(a().set_account_visibility(secret, "private").has_value());
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    settle();
  }
  void TearDown() override {
    fin_db::set_edit_time_for_tests(0);
    fs::remove_all(scratch);
  }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  // The next edit is made a minute after whatever came before.
  void at_next_minute() {
    clock += 60'000;
    fin_db::set_edit_time_for_tests(static_cast<std::int64_t>(clock));
  }

  void pass(SimDevice& d) {
    clock += 1'000;
    auto report = d.app->sync_round(d.keys, clock);
    ASSERT_TRUE(report.has_value()) << report.error();
    for (const auto& problem : report->problems) ADD_FAILURE() << d.id << ": " << problem;
  }
  void exchange() { testing::exchange_files(home); }
  // Each passes in turn until both hold what the other sent: the first given writes first.
  void settle(bool b_first = false) {
    SimDevice& first = b_first ? home.b : home.a;
    SimDevice& second = b_first ? home.a : home.b;
    for (int i = 0; i < 2; ++i) {
      pass(first);
      exchange();
      pass(second);
      exchange();
    }
  }

  static std::optional<std::string> setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }
  static std::vector<std::string> rule_names(App& app) {
    std::vector<std::string> names;
    const auto rules = app.smart_rules().value();
    for (const auto& rule : rules) names.push_back(rule.name);
    return names;
  }
  static std::vector<std::string> goal_texts(App& app) {
    std::vector<std::string> out;
    const auto goals = app.load_goals().value();
    for (const auto& goal : goals) {
      out.push_back(fmt::format("{} {}", goal.name, goal.target_cents));
    }
    return out;
  }
  static std::vector<std::string> watch_texts(App& app) {
    std::vector<std::string> out;
    const auto lists = app.watch_lists().value();
    for (const auto& list : lists) {
      out.push_back(fmt::format("{}: {}", list.name, list.query));
    }
    return out;
  }
  // Each open conflict as "label | field", kept and lost.
  static std::vector<std::string> conflicts(App& app) {
    std::vector<std::string> out;
    const auto listed = app.household_conflicts().value();
    for (const auto& c : listed) {
      out.push_back(fmt::format("{} | {}: {} / {}", c.label, c.field,
                                fin_json::json_value_to_string(c.kept),
                                fin_json::json_value_to_string(c.lost)));
    }
    return out;
  }

  std::int64_t rule_id(App& app, std::string_view name) {
    const auto rules = app.smart_rules().value();
    for (const auto& rule : rules) {
      if (rule.name == name) return rule.id;
    }
    ADD_FAILURE() << "no rule " << name;
    return 0;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t clock = kStart;
  std::int64_t joint = 0;
  std::int64_t secret = 0;
};

// Rules made apart, each under the number 1 of its computer, all stand on both, and one kept home
// takes no partner's place, nor a partner's rule its place once it comes out of home.
TEST_F(SettingPartsTest, RulesMadeApartAllStand) {
  // Each computer's rules, in the order it holds them, and that order the same on both.
  const auto both_hold = [&](std::vector<std::string> names) {
    auto held = rule_names(a());
    EXPECT_EQ(rule_names(b()), held);
    std::sort(held.begin(), held.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(held, names);
  };
  at_next_minute();
  ASSERT_TRUE(a().save_smart_rule(rule_for("Hers", "coffee")).has_value());
  at_next_minute();
  const auto accounts = b().accounts().value();
  test_support::add_line(b(), accounts.front().id, "2026-03-02", -900, "AMZN MKTP");
  ASSERT_TRUE(b().merge_merchants({"AMZN MKTP"}, "Amazon").has_value());
  settle();
  both_hold({"Hers", "Merge into Amazon"});
  EXPECT_EQ(conflicts(a()), std::vector<std::string>{});
  EXPECT_EQ(conflicts(b()), std::vector<std::string>{});

  // a's rule of its private account stays home; b's next rule takes its number on b and lists on
  // a all the same, after a's own.
  at_next_minute();
  ASSERT_TRUE(a().save_smart_rule(rule_for("Home only", "rent", {secret})).has_value());
  at_next_minute();
  ASSERT_TRUE(b().save_smart_rule(rule_for("His", "books")).has_value());
  settle();
  EXPECT_EQ(rule_names(a()).size(), 4u);
  EXPECT_EQ(rule_names(a())[2], "Home only");
  EXPECT_EQ(rule_names(a())[3], "His");
  EXPECT_EQ(rule_names(b()).size(), 3u);
  EXPECT_EQ(rule_names(b())[2], "His");

  // Shared, the account takes its rule out of home: a new rule at b, in its place on a; b's own
  // rules all stay.
  at_next_minute();
  ASSERT_TRUE(a().set_account_visibility(secret, "shared").has_value());
  settle();
  both_hold({"Hers", "Merge into Amazon", "Home only", "His"});
  EXPECT_EQ(rule_names(b())[2], "Home only");
  EXPECT_EQ(conflicts(a()), std::vector<std::string>{});
  EXPECT_EQ(conflicts(b()), std::vector<std::string>{});
}

// A book the previous version made and exchanged: each rule is named by its number, and a's rule
// kept home (of its private account) holds the number of b's shared rule, which sits in a's
// fields as exchanged and never listed there. Once both run this version, the rules exchanged
// keep that number as their household id (no pass needed to agree on it), b's rule lists on a,
// and a's home rule takes no one's place.
TEST_F(SettingPartsTest, RulesExchangedByAnEarlierVersionKeepTheirNames) {
  const auto his = R"({"enabled":true,"id":1,"name":"His","then":{"category":"Books"},)"
                   R"("when":{"merchant":{"how":"contains","text":"books"}}})";
  const auto shared = R"({"enabled":true,"id":2,"name":"Ours","then":{"category":"Tea"},)"
                      R"("when":{"merchant":{"how":"contains","text":"tea"}}})";
  const auto home_only =
      fmt::format(R"({{"enabled":true,"id":1,"name":"Home only","then":{{"category":"Rent"}},)"
                  R"("when":{{"accounts":[{}],"merchant":{{"how":"contains","text":"rent"}}}}}})",
                  secret);
  const auto before_upgrade = [&](App& app, const std::string& rules) {
    ASSERT_TRUE(app.db()
                    .execute_batch(fmt::format(
                        "UPDATE sync_state SET on_ = 0; INSERT INTO setting(key, value) VALUES "
                        "('smart_rules', '{}'); UPDATE sync_state SET on_ = 1;",
                        rules))
                    .has_value());
    const auto at = sync::hlc_text(fin_sync::Hlc{kStart, 0, home.b.id});
    for (const auto& [field, value] : {std::pair("1", his), std::pair("2", shared)}) {
      ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "setting", "smart_rules", field, at,
                                                *fin_json::json_read_value(value))
                      .has_value());
    }
    // What the upgrade queues, to send the settings again in parts.
    ASSERT_TRUE(fin_db::sync_apply::queue_setting(app.db(), "smart_rules").has_value());
  };
  before_upgrade(a(), fmt::format("[{},{}]", home_only, shared));
  before_upgrade(b(), fmt::format("[{},{}]", his, shared));
  settle();
  const auto names = [&](App& app) {
    auto held = rule_names(app);
    std::sort(held.begin(), held.end());
    return held;
  };
  EXPECT_EQ(names(a()), (std::vector<std::string>{"His", "Home only", "Ours"}));
  EXPECT_EQ(names(b()), (std::vector<std::string>{"His", "Ours"}));
  EXPECT_EQ(conflicts(a()), std::vector<std::string>{});
  EXPECT_EQ(conflicts(b()), std::vector<std::string>{});
  // The rule both had is still one rule, known by its number on both.
  const auto ours = fin_db::sync_apply::field_values(b().db(), "setting", "smart_rules#parts");
  ASSERT_TRUE(ours.has_value());
  EXPECT_TRUE(ours->contains("2"));
  EXPECT_TRUE(ours->contains("1"));
  EXPECT_EQ(ours->size(), 4u);  // two rules and their places

  // While the partner is known to send only the fields of the earlier form, a new rule waits
  // for its household id, known by its number as that partner knows it: once exchanged it keeps
  // that number, so the partner, upgraded, names it alike.
  test_support::put_setting(a(), fmt::format("sync.parts.{}", home.b.id), "0");
  at_next_minute();
  const auto later = a().save_smart_rule(rule_for("Later", "later"));
  ASSERT_TRUE(later.has_value());
  pass(home.a);
  const auto sent = fin_db::sync_apply::field_values(a().db(), "setting", "smart_rules#parts");
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->contains(std::to_string(later->id)));
  // The partner's next batch (it has something of its own to send) says it sends parts: the
  // rule keeps the number as its id.
  at_next_minute();
  test_support::put_setting(b(), "categories.hidden", R"(["Gifts"])");
  settle();
  const auto rules = a().load_smart_rules().value();
  const auto held = std::find_if(rules.begin(), rules.end(),
                                 [&](const SmartRule& rule) { return rule.id == later->id; });
  ASSERT_NE(held, rules.end());
  EXPECT_EQ(held->gid, std::to_string(later->id));
  EXPECT_EQ(names(b()), (std::vector<std::string>{"His", "Later", "Ours"}));
}

// A change to one part of a setting never undoes a change to another part made on the other
// computer: both stand on both, with no conflict.
TEST_F(SettingPartsTest, ChangesToPartsMadeApartBothStand) {
  const auto line_a = test_support::add_line(a(), joint, "2026-03-03", -1500, "ACME SUPPLY");
  test_support::add_line(a(), joint, "2026-03-04", -2500, "BOLT SHOP");
  ASSERT_TRUE(a().set_budget("Home", 9000, {}).has_value());
  settle();
  const auto id_at_b = [&](std::string_view payee) {
    return b()
        .db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  };
  struct Case {
    std::string_view key;
    std::function<void()> on_a;
    std::function<void()> on_b;
    std::vector<std::string_view> both;  // what the setting holds on both afterwards
  };
  const std::vector<Case> cases{
      {"budgets",
       [&] {
         const auto set = a().set_budget_rollover("Home", true, {});
         ASSERT_TRUE(set.has_value()) << set.error();
       },
       [&] { ASSERT_TRUE(b().set_budget("Food", 6000, {}).has_value()); },
       {R"("Food":6000,"Home":9000)", R"("rollover":["Home"])"}},
      {"closed_months",
       [&] { ASSERT_TRUE(a().close_month("2026-01").has_value()); },
       [&] { ASSERT_TRUE(b().close_month("2026-02").has_value()); },
       {"2026-01", "2026-02"}},
      {"side_rules",
       [&] { ASSERT_TRUE(a().set_txn_side(line_a, "business", true)); },
       [&] { ASSERT_TRUE(b().set_txn_side(id_at_b("BOLT SHOP"), "personal", true)); },
       {R"("acme supply":"business")", R"("bolt shop":"personal")"}},
      {"cancel_marks",
       [&] { ASSERT_TRUE(a().set_cancel_mark("NETFLIX", true)); },
       [&] { ASSERT_TRUE(b().set_cancel_mark("GYM", true)); },
       {"NETFLIX", "GYM"}},
      {"categories.hidden",
       [&] { ASSERT_TRUE(a().set_category_hidden("Fun", true)); },
       [&] { ASSERT_TRUE(b().set_category_hidden("Travel", true)); },
       {"Fun", "Travel"}},
  };
  for (const auto& c : cases) {
    at_next_minute();
    c.on_a();
    at_next_minute();
    c.on_b();
    settle();
    for (App* app : {&a(), &b()}) {
      const auto text = setting(*app, c.key).value_or("(absent)");
      for (const auto part : c.both) {
        EXPECT_NE(text.find(part), std::string::npos) << c.key << ": " << text;
      }
    }
    EXPECT_EQ(conflicts(a()), std::vector<std::string>{}) << c.key;
    EXPECT_EQ(conflicts(b()), std::vector<std::string>{}) << c.key;
  }
  // a's own close of January still locks its lines.
  EXPECT_FALSE(a().ensure_month_open(fin_core::parse_day("2026-01-10").value(), joint));
}

// The later act wins on both whichever computer passes second, and the other is a conflict
// where its writer lost it: an edit after a removal brings the item back, a removal after an
// edit takes it; a rename and an edit of one watch list leave one list.
TEST_F(SettingPartsTest, TheLaterActWinsWhenEverItIsSent) {
  Goal car;
  car.name = "Car";
  car.target_cents = 500000;
  car.by_date = "2027-12-31";
  ASSERT_TRUE(a().set_goal(car).has_value());
  ASSERT_TRUE(a().save_smart_rule(rule_for("Coffee", "coffee")).has_value());
  ASSERT_TRUE(a().save_watch_lists({watch("Deli", "deli")}).has_value());
  settle();
  ASSERT_EQ(goal_texts(b()), std::vector<std::string>{"Car 500000"});

  // a edits, then b removes; a passes second.
  at_next_minute();
  car.target_cents = 600000;
  ASSERT_TRUE(a().set_goal(car).has_value());
  ASSERT_TRUE(a().save_smart_rule([&] {
                   auto rule = rule_for("Coffee", "cafe");
                   rule.id = rule_id(a(), "Coffee");
                   return rule;
                 }())
                  .has_value());
  at_next_minute();
  ASSERT_TRUE(b().remove_goal("Car").has_value());
  ASSERT_TRUE(b().delete_smart_rule(rule_id(b(), "Coffee")).has_value());
  settle(true);
  EXPECT_EQ(goal_texts(a()), std::vector<std::string>{});
  EXPECT_EQ(goal_texts(b()), std::vector<std::string>{});
  EXPECT_EQ(rule_names(a()), std::vector<std::string>{});
  EXPECT_EQ(rule_names(b()), std::vector<std::string>{});
  EXPECT_EQ(conflicts(a()).size(), 2u);

  // b removes, then a makes them again and edits; b passes second.
  ASSERT_TRUE(a().set_goal(car).has_value());
  settle();
  at_next_minute();
  ASSERT_TRUE(b().remove_goal("Car").has_value());
  at_next_minute();
  car.target_cents = 700000;
  ASSERT_TRUE(a().set_goal(car).has_value());
  settle();
  EXPECT_EQ(goal_texts(a()), std::vector<std::string>{"Car 700000"});
  EXPECT_EQ(goal_texts(b()), std::vector<std::string>{"Car 700000"});

  // b renames the watch list while a edits its search: one list on both, the later act's.
  at_next_minute();
  ASSERT_TRUE(a().save_watch_lists({watch("Deli", "deli counter")}).has_value());
  at_next_minute();
  ASSERT_TRUE(b().save_watch_lists({watch("Lunch", "deli")}).has_value());
  settle(true);
  EXPECT_EQ(watch_texts(a()), std::vector<std::string>{"Lunch: deli"});
  EXPECT_EQ(watch_texts(b()), std::vector<std::string>{"Lunch: deli"});
}

// A move on one computer and an add on the other both stand, and both computers end in one
// order: the same payee files under one category on both.
TEST_F(SettingPartsTest, TheOrderOfTheRulesTravels) {
  for (const auto name : {"First", "Second", "Third"}) {
    ASSERT_TRUE(a().save_smart_rule(rule_for(name, "coffee")).has_value());
  }
  settle();
  at_next_minute();
  ASSERT_TRUE(a().move_smart_rule(rule_id(a(), "Third"), true).has_value());
  at_next_minute();
  ASSERT_TRUE(b().save_smart_rule(rule_for("Fourth", "tea")).has_value());
  settle();
  const std::vector<std::string> order{"First", "Third", "Second", "Fourth"};
  EXPECT_EQ(rule_names(a()), order);
  EXPECT_EQ(rule_names(b()), order);
}

// A conflict on a part of a setting names it for a person, without a control character, and
// settles with the lost value written back as a local edit that reaches the partner.
TEST_F(SettingPartsTest, AConflictNamesItsPartAndTakesItsLostValueBack) {
  ASSERT_TRUE(a().save_smart_rule(rule_for("Coffee", "coffee")).has_value());
  settle();
  at_next_minute();
  ASSERT_TRUE(a().set_budget("Groceries", 5000, {}).has_value());
  ASSERT_TRUE(a().save_smart_rule([&] {
                   auto rule = rule_for("Coffee", "espresso");
                   rule.id = rule_id(a(), "Coffee");
                   return rule;
                 }())
                  .has_value());
  at_next_minute();
  ASSERT_TRUE(b().set_budget("Groceries", 7000, {}).has_value());
  ASSERT_TRUE(b().save_smart_rule([&] {
                   auto rule = rule_for("Coffee", "latte");
                   rule.id = rule_id(b(), "Coffee");
                   return rule;
                 }())
                  .has_value());
  settle();
  const auto listed = a().household_conflicts().value();
  ASSERT_EQ(listed.size(), 2u) << fmt::format("{}", fmt::join(conflicts(a()), "\n"));
  std::vector<std::string> labels;
  for (const auto& c : listed) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"The monthly budget for Groceries",
                                              "The smart rule Coffee"}));
  EXPECT_EQ(conflicts(a()).front(),
            "The monthly budget for Groceries | monthly / Groceries: 7000 / 5000");
  for (const auto& c : listed) {
    for (const std::string* text : {&c.label, &c.field}) {
      EXPECT_TRUE(std::none_of(text->begin(), text->end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20;
      })) << *text;
    }
  }
  for (const auto& c : listed) {
    const auto settled = a().settle_household_conflict(c.id, true);
    EXPECT_TRUE(settled.has_value()) << c.label << ": " << settled.error();
  }
  settle();
  for (App* app : {&a(), &b()}) {
    EXPECT_NE(setting(*app, "budgets").value_or("").find(R"("Groceries":5000)"), std::string::npos);
    EXPECT_NE(setting(*app, "smart_rules").value_or("").find("espresso"), std::string::npos);
  }
}

// What this version sends of its settings, a computer of the previous version reads as it always
// did: the fields under each key, merged as it merges them, give the setting's text as it stood
// before this version (without the household ids this version keeps), and the parts travel under
// gids it doesn't share, so it only counts them.
TEST_F(SettingPartsTest, APreviousVersionReadsTheFieldsItAlwaysRead) {
  ASSERT_TRUE(a().save_smart_rule(rule_for("Coffee", "coffee")).has_value());
  ASSERT_TRUE(a().save_smart_rule(rule_for("Tea", "tea")).has_value());
  ASSERT_TRUE(a().set_budget("Food", 6000, {}).has_value());
  ASSERT_TRUE(a().set_budget_rollover("Food", true, {}).has_value());
  ASSERT_TRUE(a().close_month("2026-02").has_value());
  ASSERT_TRUE(a().save_watch_lists({watch("Deli", "deli")}).has_value());
  const auto seq_before = fin_db::settings::get(a().db(), "sync.seq").value().value_or("0");
  pass(home.a);
  const auto number = std::stoull(fin_db::settings::get(a().db(), "sync.seq").value().value());
  ASSERT_GT(number, std::stoull(seq_before));
  auto file = fin_sync::folder::open_batch_file(home.a.keys.folder, home.a.id, number);
  ASSERT_TRUE(file.has_value());
  const auto batch =
      fin_sync::seal::open_batch_file(std::move(*file), home.a.keys.household, home.a.id, number,
                                      home.a.keys.household_key, home.a.keys.signer.public_key());
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->setting_parts, 1u);
  std::map<std::string, fin_sync::settings::FieldMap> fields;
  std::size_t parts = 0;
  for (const auto& op : batch->ops) {
    if (op.table != "setting") continue;
    if (sync::shared_setting_rule(op.gid) == nullptr) {
      // The previous version's list of shared settings is this one's: it counts and drops these.
      EXPECT_TRUE(op.gid.ends_with("#parts")) << op.gid;
      ++parts;
      continue;
    }
    fields[op.gid].insert_or_assign(op.field, op.value);
  }
  EXPECT_GT(parts, 0u);
  for (const std::string_view key : {"smart_rules", "budgets", "closed_months", "watch_lists"}) {
    ASSERT_TRUE(fields.contains(std::string(key))) << key;
    // As the previous version merges the fields onto a computer that holds nothing of them.
    const auto merged = sync::merged_setting_text(std::nullopt, fields.at(std::string(key)),
                                                  *sync::shared_setting_rule(key));
    ASSERT_TRUE(merged.has_value()) << key;
    EXPECT_EQ(merged->find("gid"), std::string::npos) << *merged;
    auto held = fin_json::json_read_value(setting(a(), key).value());
    ASSERT_TRUE(held.has_value());
    if (held->is_array()) {
      for (auto& item : held->as_array()) {
        if (item.is_object()) item.as_object().erase("gid");
      }
    }
    EXPECT_EQ(*merged, fin_json::json_value_to_string(*held)) << key;
  }
}

}  // namespace
}  // namespace fin_app
