/*
 * Checks the command table from both sides: walking its entries for uniqueness, kind totals and
 * position, and looking names up through command_index, whose result indexes the same table. The
 * totals are written out, so adding, removing or reclassifying a command means updating them here
 * too.
 */
#include "desktop/commands/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vantry_desktop_lib {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  std::map<CommandKind, int> by_kind;
  std::set<std::string_view> names;
  for (const CommandEntry& entry : command_table()) {
    ++by_kind[entry.kind];
    names.insert(entry.name);
  }
  // A repeated name would collapse in the set and leave fewer than 327; the kind counts below add
  // up to the same total, 131 + 129 + 59 + 8.
  EXPECT_EQ(names.size(), 327u);
  EXPECT_EQ(by_kind[CommandKind::sync_first_half], 131);
  EXPECT_EQ(by_kind[CommandKind::sync_second_half], 129);
  EXPECT_EQ(by_kind[CommandKind::async], 59);
  EXPECT_EQ(by_kind[CommandKind::inline_handler], 8);
}

TEST(CommandTable, EveryEntryIsFoundAtItsOwnPlace) {
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An empty optional never equals i, so a failed lookup fails here just as a wrong position
    // does.
    EXPECT_EQ(command_index(table[i].name), i) << table[i].name;
  }
}

TEST(CommandTable, KindsOfSomeKnownNames) {
  const struct {
    std::string_view name;
    CommandKind kind;
  } cases[] = {
      {"ask", CommandKind::async},
      {"set_opening_balance", CommandKind::sync_first_half},
      {"set_assistant_suggestions", CommandKind::inline_handler},
      {"settle_household_conflict", CommandKind::sync_second_half},
      {"export_household_workbook", CommandKind::async},
      {"client_log", CommandKind::sync_second_half},
      {"app_info", CommandKind::inline_handler},
      {"goals", CommandKind::inline_handler},
  };
  for (const auto& c : cases) {
    const auto index = command_index(c.name);
    ASSERT_TRUE(index.has_value()) << c.name;
    EXPECT_EQ(command_table()[*index].kind, c.kind) << c.name;
  }
}

TEST(CommandTable, MatchesWholeNamesByteForByte) {
  // The last entry gives its length as 6 so that the zero byte counts; read as a plain literal it
  // would stop after 5 bytes and match "goals".
  const std::string_view unknown[] = {
      "",
      "as",                          // 2 bytes
      "set_assistant_suggestionss",  // 26 bytes
      "Goals",
      "goals ",
      " goals",
      "GOALS",
      "goal",
      "goalss",
      "set_budge",
      std::string_view("goals\0", 6),
  };
  for (std::string_view name : unknown) {
    EXPECT_FALSE(command_index(name).has_value()) << '"' << name << '"';
  }
  // A view into a longer text is compared by its own bytes only.
  const std::string text = "goals_and_more";
  EXPECT_TRUE(command_index(std::string_view(text).substr(0, 5)).has_value());
}

}  // namespace
}  // namespace vantry_desktop_lib
