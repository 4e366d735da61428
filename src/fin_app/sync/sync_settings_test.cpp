#include "fin_app/sync/sync_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app_test_support.h"
#include "fin_app/plan/goals.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::sync {
namespace {

using fin_json::Value;
using fin_sync::settings::SYNCED_SETTINGS;

const SettingMerge& rule_of(std::string_view key) {
  for (const auto& setting : SYNCED_SETTINGS) {
    if (setting.key == key) return setting.merge;
  }
  ADD_FAILURE() << key << " is not shared";
  return SYNCED_SETTINGS.front().merge;
}

Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

// Field names with the separator shown as "|", values as compact JSON.
std::map<std::string, std::string> shown(const FieldMap& fields) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : fields) {
    std::string visible = name;
    for (char& c : visible) {
      if (c == '\x1f') c = '|';
    }
    out.emplace(visible, fin_json::json_value_to_string(value));
  }
  return out;
}

// A list setting as its items by id, so that two orders of one set compare equal.
std::map<std::string, std::string> as_set(std::string_view list_text, std::string_view id) {
  std::map<std::string, std::string> items;
  const Value list = json(list_text);
  for (const auto& item : list.as_array()) {
    items.emplace(fin_sync::settings::item_id_text(item, id).value_or("?"),
                  fin_json::json_value_to_string(item));
  }
  return items;
}

TEST(SettingFields, CutsEachRuleIntoItsFields) {
  struct Case {
    std::string_view key;
    std::optional<std::string_view> text;
    std::map<std::string, std::string> fields;
  };
  const std::vector<Case> cases{
      {"goals",
       R"([{"name":"Car","targetCents":5},{"name":"Trip"}])",
       {{"Car", R"({"name":"Car","targetCents":5})"}, {"Trip", R"({"name":"Trip"})"}}},
      {"household",
       R"({"people":[{"id":"a","name":"Ann"}],"city":"Oslo"})",
       {{"city", R"("Oslo")"}, {"people|a", R"({"id":"a","name":"Ann"})"}}},
      {"household",
       R"({"people":[{"id":"a"},{"name":"no id"}]})",
       {{"people", R"([{"id":"a"},{"name":"no id"}])"}}},
      // An empty inner object travels whole, so the other computer gets the key too.
      {"budgets",
       R"({"Food":{"monthly":400,"rolls":true},"Rent":{}})",
       {{"Food|monthly", "400"}, {"Food|rolls", "true"}, {"Rent", "{}"}}},
      {"goals",
       R"([{"name":"Car"},{"targetCents":1}])",
       {{"", R"("[{\"name\":\"Car\"},{\"targetCents\":1}]")"}}},
      {"goals",
       R"([{"name":"Car","v":1},{"name":"Car","v":2}])",
       {{"Car", R"({"name":"Car","v":2})"}}},
      {"goals", "[]", {{"", R"("[]")"}}},
      {"budgets", "{}", {{"", R"("{}")"}}},
      {"budgets", "not json", {{"", R"("not json")"}}},
      {"budgets", R"(["a list"])", {{"", R"("[\"a list\"]")"}}},
      {"closed_months", R"([ "2026-01" ])", {{"", R"("[ \"2026-01\" ]")"}}},
      {"goals", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(setting_fields(c.text, rule_of(c.key))), c.fields)
        << c.key << " " << c.text.value_or("(absent)");
  }
}

TEST(SettingFields, TheStoredTextFromLocalTextAndFields) {
  const std::string us(1, '\x1f');
  struct Case {
    std::string_view key;
    std::optional<std::string_view> local;
    FieldMap fields;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases{
      // Whole text comes back byte for byte, also a Keys setting that is no JSON.
      {"closed_months", "[]", {{"", Value(R"([ "2026-01" ])")}}, R"([ "2026-01" ])"},
      {"budgets", R"({"Food":{"monthly":1}})", {{"", Value("not json")}}, "not json"},
      // A null whole: the setting goes, or stays absent.
      {"closed_months", R"(["2026-01"])", {{"", Value()}}, std::nullopt},
      {"closed_months", std::nullopt, {{"", Value()}}, std::nullopt},
      {"goals", "[]", {{"", Value()}, {"Car", Value()}}, std::nullopt},
      // A null whole beside fields with values: the fields are merged.
      {"goals", "[]", {{"", Value()}, {"Car", json(R"({"name":"Car"})")}}, R"([{"name":"Car"}])"},
      // Items where the local value is no list, or absent: the fields alone, in name order.
      {"goals",
       R"({"no":"list"})",
       {{"Trip", json(R"({"name":"Trip"})")}, {"Car", json(R"({"name":"Car"})")}},
       R"([{"name":"Car"},{"name":"Trip"}])"},
      {"goals", std::nullopt, {{"Car", json(R"({"name":"Car"})")}}, R"([{"name":"Car"}])"},
      // Every field gone: kept as an empty list where this computer had the setting.
      {"goals", R"([{"name":"Car"}])", {{"Car", Value()}}, "[]"},
      {"goals", std::nullopt, {{"Car", Value()}}, std::nullopt},
      {"budgets", std::nullopt, {{"Food" + us + "monthly", Value()}}, std::nullopt},
      {"budgets",
       R"({"Food":{"monthly":1,"rolls":true}})",
       {{"Food" + us + "monthly", Value()}},
       R"({"Food":{"rolls":true}})"},
      // A category whose last inner key went is gone, as on the computer that removed it.
      {"budgets",
       R"({"Food":{"monthly":1},"Rent":{"monthly":2}})",
       {{"Food" + us + "monthly", Value()}},
       R"({"Rent":{"monthly":2}})"},
      {"household",
       R"({"people":[{"id":"a"},{"id":"b"}]})",
       {{"people" + us + "a", json(R"({"id":"a","name":"Ann"})")}, {"city", Value("Oslo")}},
       R"({"city":"Oslo","people":[{"id":"a","name":"Ann"},{"id":"b"}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged_setting_text(c.local, c.fields, rule_of(c.key)), c.stored)
        << c.key << " " << c.local.value_or("(absent)");
  }
}

// The fields one computer holds for a setting, and its text.
struct Side {
  std::optional<std::string> text;
  FieldMap held;
};

// This side sends what changed since it last sent; the other keeps the fields and rebuilds.
void send(Side& from, Side& to, const SettingMerge& rule) {
  const auto now = setting_fields(from.text, rule);
  for (auto& [name, value] : fin_sync::settings::changed_fields(now, from.held)) {
    from.held.insert_or_assign(name, value);
    to.held.insert_or_assign(name, std::move(value));
  }
  to.text = merged_setting_text(to.text, to.held, rule);
}

TEST(SettingFields, TwoComputersEditingDifferentGoalsBothKeepBoth) {
  const auto& rule = rule_of("goals");
  Side one{R"([{"name":"Car","targetCents":100},{"name":"Trip","targetCents":50}])", {}};
  Side two;
  send(one, two, rule);
  two.held = one.held;  // both sides now hold the fields as sent and received
  ASSERT_EQ(two.text, one.text);

  one.text = R"([{"name":"Car","targetCents":900},{"name":"Trip","targetCents":50}])";
  two.text = R"([{"name":"Car","targetCents":100},{"name":"Trip","targetCents":50},)"
             R"({"name":"House","targetCents":7}])";
  send(one, two, rule);
  send(two, one, rule);
  const std::map<std::string, std::string> both{{"Car", R"({"name":"Car","targetCents":900})"},
                                                {"House", R"({"name":"House","targetCents":7})"},
                                                {"Trip", R"({"name":"Trip","targetCents":50})"}};
  EXPECT_EQ(as_set(*one.text, "name"), both);
  EXPECT_EQ(as_set(*two.text, "name"), both);

  // Removing one goal sends only its name, with null; the other's items stay.
  one.text = R"([{"name":"Car","targetCents":900},{"name":"House","targetCents":7}])";
  const auto changed = fin_sync::settings::changed_fields(setting_fields(one.text, rule), one.held);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first, "Trip");
  EXPECT_TRUE(changed[0].second.is_null());
  send(one, two, rule);
  EXPECT_EQ(as_set(*two.text, "name"), as_set(*one.text, "name"));
}

// Random settings of each rule, edited at random, reach the other computer as they are.
class SeededRoundTrip : public ::testing::Test {
 protected:
  std::mt19937 random{20260315};

  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }
  Value scalar() {
    switch (pick(4)) {
      case 0:
        return Value(pick(1000) - 500);
      case 1:
        return Value(pick(2) == 0);
      case 2:
        return Value(std::string(1 + pick(3), static_cast<char>('a' + pick(4))));
      default:
        return Value(json(R"([1,"two"])"));
    }
  }
  Value item(std::string_view id_field, std::string id) {
    Value v = Value::object();
    v.set(id_field, Value(std::move(id)));
    v.set("cents", Value(pick(100)));
    if (pick(2) == 0) v.set("note", scalar());
    return v;
  }
  Value items(std::string_view id_field) {
    Value list = Value::array();
    for (int i = 0, n = 1 + pick(4); i < n; ++i) {
      list.push_back(item(id_field, "id" + std::to_string(pick(6))));
    }
    // Ids once each: of two items with one id only the later travels.
    std::map<std::string, Value> unique;
    for (const auto& v : list.as_array())
      unique.insert_or_assign(std::string(v.find(id_field)->as_string()), v);
    Value out = Value::array();
    for (auto& [id, v] : unique) out.push_back(v);
    return out;
  }
  Value keys(bool household) {
    Value object = Value::object();
    for (int i = 0, n = 1 + pick(4); i < n; ++i) {
      const std::string key = "k" + std::to_string(pick(5));
      if (pick(2) == 0) {
        Value inner = Value::object();
        for (int j = 0, m = 1 + pick(3); j < m; ++j)
          inner.set("s" + std::to_string(pick(4)), scalar());
        object.set(key, inner);
      } else {
        object.set(key, scalar());
      }
    }
    if (household) object.set("people", items("id"));
    return object;
  }
  Value value_for(const SettingMerge& rule, std::string_view key) {
    switch (rule.kind) {
      case SettingMerge::Kind::Keys:
        return keys(key == "household");
      case SettingMerge::Kind::Items:
        return items(rule.id_field);
      case SettingMerge::Kind::Whole:
        break;
    }
    return Value(std::string(1 + pick(20), 'x'));
  }
};

TEST_F(SeededRoundTrip, EveryRuleArrivesAsSent) {
  for (const std::string_view key :
       {"household", "budgets", "goals", "user_rules", "closed_months"}) {
    const auto& rule = rule_of(key);
    for (int round = 0; round < 40; ++round) {
      Side one;
      Side two;
      for (int edit = 0; edit < 3; ++edit) {
        const Value v = value_for(rule, key);
        one.text = v.is_string() ? std::string(v.as_string()) : fin_json::json_value_to_string(v);
        send(one, two, rule);
        ASSERT_TRUE(two.text.has_value()) << key;
        if (rule.kind == SettingMerge::Kind::Items) {
          EXPECT_EQ(as_set(*two.text, rule.id_field), as_set(*one.text, rule.id_field)) << key;
        } else if (rule.kind == SettingMerge::Kind::Keys) {
          // The people list may come back in another order; the rest as it was.
          Value sent = json(*one.text);
          Value got = json(*two.text);
          if (key == "household") {
            EXPECT_EQ(as_set(fin_json::json_value_to_string(*got.find("people")), "id"),
                      as_set(fin_json::json_value_to_string(*sent.find("people")), "id"));
            sent.as_object().erase("people");
            got.as_object().erase("people");
          }
          EXPECT_EQ(fin_json::json_value_to_string(got), fin_json::json_value_to_string(sent))
              << key;
        } else {
          EXPECT_EQ(two.text, one.text) << key;
        }
      }
    }
  }
}

// Two computers each add a goal on one joint account, one with a set amount and one taking all
// that is left of it: whichever passes first, both list the goals in one order and show the
// same progress, the goal made first served first.
TEST(GoalsOnBothComputers, ShowTheSameProgressWhicheverPassesFirst) {
  namespace fs = std::filesystem;
  constexpr std::int64_t kBalance = 389'374;
  // Ids that tell when each goal was made, and blank ones that set_goal makes from the clock
  // (a makes its goal before b).
  constexpr std::string_view kFirst = "000000000001-aaaaaaaaaaaa";
  constexpr std::string_view kLater = "000000000002-bbbbbbbbbbbb";
  const struct {
    std::string_view deposit_id;  // a's goal, 500.00 of the account
    std::string_view holiday_id;  // b's goal, all that is left
    bool a_passes_first;
    std::int64_t deposit;
    std::int64_t holiday;
  } cases[] = {
      {kFirst, kLater, true, 50'000, kBalance - 50'000},
      {kFirst, kLater, false, 50'000, kBalance - 50'000},
      {kLater, kFirst, true, 0, kBalance},
      {kLater, kFirst, false, 0, kBalance},
      {"", "", true, 50'000, kBalance - 50'000},
      {"", "", false, 50'000, kBalance - 50'000},
  };
  const auto scratch =
      fs::temp_directory_path() / fmt::format("vantry-goals-on-both-{}", ::getpid());
  std::uint64_t now = 1'780'000'000'000;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(fmt::format("case {}", i));
    fs::remove_all(scratch);
    auto home = testing::make_household(scratch);
    App& a = *home.a.app;
    App& b = *home.b.app;
    const auto pass = [&](testing::SimDevice& d) {
      now += 1000;
      const auto report = d.app->sync_round(d.keys, now);
      ASSERT_TRUE(report.has_value()) << report.error();
    };
    const auto exchange = [&] {
      for (const auto* d : {&home.a, &home.b}) {
        const auto* to = d == &home.a ? &home.b : &home.a;
        const auto target = to->keys.folder / "devices" / d->id;
        fs::create_directories(target);
        for (const auto& entry : fs::directory_iterator(d->keys.folder / "devices" / d->id)) {
          fs::copy_file(entry.path(), target / entry.path().filename(),
                        fs::copy_options::overwrite_existing);
        }
      }
    };
    const auto joint = test_support::add_account(a, "Joint");
    ASSERT_TRUE(a.set_opening_balance(joint, kBalance).has_value());
    ASSERT_TRUE(a.begin_household_sync().has_value());
    ASSERT_TRUE(b.begin_household_sync().has_value());
    pass(home.a);
    exchange();
    pass(home.b);
    const auto joint_at_b = b.db().query_row("SELECT id FROM account WHERE name = 'Joint'", {},
                                             [](const fin_db::Row& r) { return r.int64(0); });
    ASSERT_TRUE(joint_at_b.has_value());

    ASSERT_TRUE(a.set_goal(Goal{std::string(c.deposit_id),
                                "Deposit",
                                1'000'000,
                                0,
                                "2027-06-01",
                                {{joint, 50'000}}})
                    .has_value());
    ASSERT_TRUE(b.set_goal(Goal{std::string(c.holiday_id),
                                "Holiday",
                                1'000'000,
                                0,
                                "2027-06-01",
                                {{*joint_at_b, std::nullopt}}})
                    .has_value());
    auto* first = c.a_passes_first ? &home.a : &home.b;
    auto* second = c.a_passes_first ? &home.b : &home.a;
    for (int round = 0; round < 2; ++round) {
      pass(*first);
      exchange();
      pass(*second);
      exchange();
    }

    for (App* app : {&a, &b}) {
      SCOPED_TRACE(app == &a ? "a" : "b");
      // The stored list, too, stands in that order.
      const auto stored = fin_db::settings::get(app->db(), "goals").value_or(std::nullopt);
      ASSERT_TRUE(stored.has_value());
      std::vector<std::string> names;
      const Value list = json(*stored);
      for (const auto& goal : list.as_array()) {
        names.emplace_back(goal.find("name")->as_string());
      }
      EXPECT_EQ(names, (c.deposit != 0 ? std::vector<std::string>{"Deposit", "Holiday"}
                                       : std::vector<std::string>{"Holiday", "Deposit"}));
      const auto views = app->goals();
      ASSERT_TRUE(views.has_value()) << views.error();
      std::map<std::string, std::int64_t> saved;
      for (const auto& view : *views) saved.emplace(view.name, view.saved_cents);
      EXPECT_EQ(saved, (std::map<std::string, std::int64_t>{{"Deposit", c.deposit},
                                                            {"Holiday", c.holiday}}));
    }
  }
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace fin_app::sync
