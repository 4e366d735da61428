/*
 * Runs the layout check over small records of its own and compares the message given, or its
 * absence, with the expected one. Limits are tried on both sides: 40 and 41 widgets, 40 and 41 key
 * bytes, 2,048 and 2,049 settings bytes.
 */
#include "fin_app/home/dashboard_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fin_app {
namespace {

// The check is a template that uses only these three members, so the test needs no real dashboard
// record.
struct Widget {
  std::string key;
  std::uint8_t column = 0;
  fin_json::Value settings = fin_json::Value::object();
};

struct Layout {
  std::uint32_t version = 0;  // never looked at
  std::vector<Widget> widgets;
};

// Gives nullopt for an accepted layout, so one comparison per case covers both acceptance and the
// exact message.
std::optional<std::string> refusal(const std::vector<Widget>& widgets) {
  auto checked = check_dashboard_layout(Layout{.version = 7, .widgets = widgets});
  if (checked) return std::nullopt;
  return checked.error();
}

// The keys w0, w1 and so on are distinct and valid, so only the count can break a rule.
std::vector<Widget> numbered(std::size_t count) {
  std::vector<Widget> widgets;
  for (std::size_t i = 0; i < count; ++i) widgets.push_back({"w" + std::to_string(i)});
  return widgets;
}

// Settings {"n":"xx..."} whose compact text is exactly `bytes` long.
fin_json::Value settings_of(std::size_t bytes) {
  fin_json::Value settings = fin_json::Value::object();
  // Needs bytes to be at least 8, since the unsigned subtraction would wrap below that. For 2,049
  // it writes 2,041 letters.
  settings.set("n", std::string(bytes - 8, 'x'));  // {"n":""} is 8 bytes
  return settings;
}

TEST(DashboardLayoutCheck, FirstBrokenRuleAnswers) {
  std::vector<Widget> forty_one = numbered(41);
  // Breaks a second rule, to show that the count answers before any name is looked at.
  forty_one[3].key = "bad key";
  fin_json::Value nested = fin_json::Value::object();
  nested.set("b", 1.5);
  // set() gives back the stored array, so the push lands inside it and the value becomes
  // {"a":[{}],"b":1.5}.
  nested.set("a", fin_json::Value::array()).push_back(fin_json::Value::object());
  const std::vector<Widget> nested_settings = {{"chart", 1, nested}};

  // Rows that break two rules show that list order decides: a repeated "cash" ahead of column 2
  // answers with the duplicate, and the reverse order answers with the column.
  const struct {
    const char* name;
    std::vector<Widget> widgets;
    std::optional<std::string> refusal;
  } cases[] = {
      {"no widgets", {}, std::nullopt},
      {"40 widgets", numbered(40), std::nullopt},
      {"41 widgets, one badly named", forty_one, "Keep it to 40 widgets or fewer."},
      {"letters, digits, - and _", {{"Net-worth_2"}, {"a"}}, std::nullopt},
      {"space", {{"net worth"}}, "A widget name is not valid."},
      {"dot", {{"net.worth"}}, "A widget name is not valid."},
      {"letter outside ASCII", {{"caf\xc3\xa9"}}, "A widget name is not valid."},
      {"empty key", {{""}}, "A widget name is not valid."},
      {"40 characters", {{std::string(40, 'k')}}, std::nullopt},
      {"41 characters", {{std::string(41, 'k')}}, "A widget name is not valid."},
      {"keys differing in case", {{"cash"}, {"Cash"}}, std::nullopt},
      {"duplicate before column 2",
       {{"cash"}, {"cash"}, {"bills", 2}},
       "The widget cash is listed twice."},
      {"column 2 before a duplicate",
       {{"bills", 2}, {"cash"}, {"cash"}},
       "The dashboard has two columns."},
      {"column 1", {{"bills", 1}}, std::nullopt},
      {"empty settings", {{"bills", 0, fin_json::Value::object()}}, std::nullopt},
      {"settings of 2,048 bytes", {{"bills", 0, settings_of(2048)}}, std::nullopt},
      {"settings of 2,049 bytes",
       {{"bills", 0, settings_of(2049)}},
       "The settings for bills are too large."},
      {"nested settings", nested_settings, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.widgets), c.refusal);
  }
}

TEST(DashboardLayoutCheck, SettingsAreMeasuredCompactInKeyOrder) {
  EXPECT_EQ(compact_settings_size(fin_json::Value::object()), 2U);
  EXPECT_EQ(compact_settings_size(settings_of(2049)), 2049U);
  // {"a":[1,"é"],"b":true}: no spaces, members sorted, the é as its two bytes.
  fin_json::Value settings = fin_json::Value::object();
  settings.set("b", true);
  fin_json::Value& list = settings.set("a", fin_json::Value::array());
  list.push_back(1);
  list.push_back("\xc3\xa9");
  EXPECT_EQ(compact_settings_size(settings), std::string(R"({"a":[1,"é"],"b":true})").size());
}

}  // namespace
}  // namespace fin_app
