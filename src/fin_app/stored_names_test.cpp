// User-given names that are stored: a control character is refused with the one message, and
// nothing is written.

#include "fin_app/stored_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categories.h"
#include "fin_app/books/saved_views.h"
#include "fin_app/household/setting_diff.h"

namespace fin_app {
namespace {

using test_support::AppTest;

TEST(StoredNames, ControlCharactersAreFound) {
  // The first text is built with its length, because the constructor without one would stop at the
  // NUL and leave only "a". The bytes C2 85 in the last are UTF-8 for U+0085, a C1 control
  // character.
  for (const std::string& bad :
       {std::string("a\0b", 3), std::string("tab\there"), std::string("line\n"),
        std::string("bell\x07"), std::string("del\x7f"), std::string("c1 \xc2\x85 next")}) {
    EXPECT_TRUE(has_control_character(bad)) << bad;
  }
  // The é is U+00E9, above the C1 range, and an empty text holds nothing to refuse.
  for (const std::string_view good : {"Groceries", "Café & bar", "Kids' plan 2", ""}) {
    EXPECT_FALSE(has_control_character(good)) << good;
  }
}

TEST_F(AppTest, StoredNamesRefuseControlCharacters) {
  const std::string bad("Trip\x01", 5);
  // Has to exist, so that the rename and the group change can't be refused for want of the
  // category.
  add_category("Travel");
  // One signature for all the saves: the two that return a value on success drop it and pass on
  // only the error.
  const std::vector<std::pair<const char*, std::function<std::expected<void, std::string>()>>>
      saves = {
          {"new plan",
           [&]() -> std::expected<void, std::string> {
             auto made = app.new_plan(bad);
             if (!made) return std::unexpected(made.error());
             return {};
           }},
          {"new category", [&] { return app.add_category(bad, "expense", std::nullopt); }},
          {"category group", [&] { return app.add_category("Fun", "expense", "Out\nings"); }},
          {"renamed category", [&] { return app.rename_category("Travel", bad); }},
          {"set group", [&] { return app.set_category_group("Travel", std::string("a\tb")); }},
          {"saved view",
           [&]() -> std::expected<void, std::string> {
             auto saved = app.save_view(SavedView{.name = bad,
                                                  .query = "",
                                                  .only_uncategorized = false,
                                                  .side = "",
                                                  .days = 30,
                                                  .from = {},
                                                  .to = {}});
             if (!saved) return std::unexpected(saved.error());
             return {};
           }},
      };
  // All run on the same app, so the checks after the loop see whatever any of them wrote.
  for (const auto& [what, save] : saves) {
    const auto refused = save();
    ASSERT_FALSE(refused.has_value()) << what;
    EXPECT_EQ(refused.error(), kControlCharacterMessage) << what;
  }
  EXPECT_TRUE(app.saved_views().value().empty());
  const auto categories = app.category_list().value();
  // "Fun" is a good name with a bad group: the refusal must come before the category is added, not
  // between adding it and setting its group.
  EXPECT_TRUE(std::ranges::none_of(categories, [](const auto& c) { return c.name == "Fun"; }));
}

}  // namespace
}  // namespace fin_app
