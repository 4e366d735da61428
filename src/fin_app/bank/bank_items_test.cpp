/*
 * Tests the stored bank list through a real App and its database, and the colour and drop helpers
 * on plain values. The fixture's app serves the save tests, while the read cases build an app
 * each. Error texts are compared in full, so a change in the JSON reader's wording or column
 * counting shows up here.
 */
#include "fin_app/bank/bank_items.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace fin_app::bank {
namespace {

using Items = std::vector<LinkedItem>;
using ItemsOrError = std::expected<Items, std::string>;

class BankItemsTest : public test_support::AppTest {
 protected:
  // Flattens "read failed" and "no such setting" to nullopt, but a failed read also fails the
  // test, so the two cannot be mixed up unnoticed.
  std::optional<std::string> stored() {
    auto text = fin_db::settings::get(app.db(), "bank.items");
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::nullopt;
  }
};

// Fills just the three required fields; the rest keep their defaults, which is what a list with
// only the required keys must read as.
LinkedItem fresh(std::string id, std::string institution, std::string status = "active") {
  LinkedItem item;
  item.item_id = std::move(id);
  item.institution = std::move(institution);
  item.status = std::move(status);
  return item;
}

TEST_F(BankItemsTest, ReadsTheStoredList) {
  struct Case {
    const char* title;
    std::optional<std::string> text;
    ItemsOrError expected;
  };
  // Columns count from 1 and point at the last character read. In the "no status" case the closing
  // brace of the object is character 38, the first place where the key is known to be missing. The
  // array form may stop after its fourth value, the status; with three values the status itself is
  // absent, so the length is refused.
  const std::vector<Case> cases{
      {"no setting", std::nullopt, Items{}},
      {"an empty list", "[]", Items{}},
      {"only the required keys", R"([{"status":"paused","institution":"First","itemId":"i1"}])",
       Items{fresh("i1", "First", "paused")}},
      {"unknown keys skipped, also twice and holding objects",
       R"([{"itemId":"i1","x":{"a":[1]},"institution":"First","x":{},"status":"active"}])",
       Items{fresh("i1", "First")}},
      {"the array form, cut after the status", R"([["i1","First","c-9","active"]])", Items{[] {
         LinkedItem item = fresh("i1", "First");
         item.cursor = "c-9";
         return item;
       }()}},
      {"no status", R"([{"itemId":"i1","institution":"First"}])",
       std::unexpected(std::string("missing field `status` at line 1 column 38"))},
      {"a null cursor fails the whole list",
       R"([{"itemId":"i0","institution":"A","status":"active"},)"
       R"({"itemId":"i1","institution":"B","status":"active","cursor":null}])",
       std::unexpected(std::string("invalid type: null, expected a string at line 1 column 117"))},
      {"a key given twice",
       R"([{"itemId":"i1","itemId":"i1","institution":"B","status":"active"}])",
       std::unexpected(std::string("duplicate field `itemId` at line 1 column 24"))},
      {"the array form of three values", R"([["i1","First",""]])",
       std::unexpected(std::string(
           "invalid length 3, expected struct LinkedItem with 9 elements at line 1 column 18"))},
      {"text after the list", R"([] [])",
       std::unexpected(std::string("trailing characters at line 1 column 4"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case gets its own database, so the text of one case cannot leak into the next and "no
    // setting" really starts without one.
    App books = test_support::app_over(test_support::prepared_db());
    if (c.text) test_support::put_setting(books, "bank.items", *c.text);
    const ItemsOrError items = books.bank_items();
    EXPECT_EQ(items, c.expected) << (items ? "" : items.error());
  }
}

TEST_F(BankItemsTest, SavesTheCompactListWithAllNineKeysInOrder) {
  // An older readable list is stored first, so the save is shown to replace it: "old" must not
  // appear in the result.
  put_setting("bank.items", R"([{"itemId":"old","institution":"Old","status":"active"}])");
  auto read = app.bank_items();
  ASSERT_TRUE(read.has_value()) << read.error();
  // The two UTF-8 bytes must come out unchanged, while the quotes inside the name must come out
  // escaped.
  LinkedItem second = fresh("i2", "Caf\xC3\xA9 \"Bank\"", "login_required");
  second.cursor = "c2";
  second.last_synced = "2026-03-14";
  second.last_error = "Your bank needs you to sign in again. Open Connections and relink it.";
  second.logo = "data:image/png;base64,AAAA";
  second.color = "#0a0b0c";
  second.logo_checked = true;
  // The first item keeps its defaults, to show that empty texts and false are written out and not
  // left off.
  const Items items{fresh("i1", "First"), second};
  ASSERT_EQ(app.save_bank_items(items), (std::expected<void, std::string>{}));
  // The bytes of the accented letter stand in an ordinary literal because a raw string would keep
  // the backslashes as text.
  EXPECT_EQ(stored(),
            R"([{"itemId":"i1","institution":"First","cursor":"","status":"active",)"
            R"("lastSynced":"","lastError":"","logo":"","color":"","logoChecked":false},)"
            R"({"itemId":"i2","institution":"Caf)"
            "\xC3\xA9"
            R"( \"Bank\"","cursor":"c2","status":"login_required","lastSynced":"2026-03-14",)"
            R"("lastError":"Your bank needs you to sign in again. Open Connections and relink )"
            R"(it.","logo":"data:image/png;base64,AAAA","color":"#0a0b0c","logoChecked":true}])");
  EXPECT_EQ(app.bank_items(), ItemsOrError(items));

  // Saving no items stores "[]" and does not remove the setting.
  ASSERT_TRUE(app.save_bank_items({}).has_value());
  EXPECT_EQ(stored(), "[]");
}

TEST_F(BankItemsTest, AListThatDoesNotReadIsNeverWrittenOver) {
  // A null status is refused at column 47, the last letter of null, so the list as a whole does
  // not read.
  const std::string unreadable = R"([{"itemId":"i1","institution":"B","status":null}])";
  put_setting("bank.items", unreadable);
  const auto saved = app.save_bank_items({fresh("i2", "Other")});
  ASSERT_FALSE(saved.has_value());
  // The save must hand on the very error of the read it makes first, and the stored text must stay
  // as it was.
  EXPECT_EQ(saved.error(), app.bank_items().error());
  EXPECT_EQ(saved.error(), "invalid type: null, expected a string at line 1 column 47");
  EXPECT_EQ(stored(), unreadable);

  // Without the table the read itself fails, which must be an error and not the empty list that a
  // missing setting gives.
  ASSERT_TRUE(app.db().execute("DROP TABLE setting").has_value());
  const auto gone = app.bank_items();
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().find("no such table: setting"), std::string::npos) << gone.error();
}

TEST(BankItemHelpers, HexColours) {
  // The failing cases cover a length of six or eight, a missing "#", a letter beyond f, and texts
  // too short to look into.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"#0a0B0c", true},  {"#FFFFFF", true},   {"#12345", false}, {"1234567", false},
      {"#12345g", false}, {"#1234567", false}, {"", false},       {"#", false},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(is_hex_color(text), hex) << text;
}

TEST(BankItemHelpers, DroppingAnItemRemovesEveryEntryOfItsId) {
  // Two entries share the id "a" and one has "A", so the test shows that all duplicates go, that
  // case matters and that the order of the rest is kept.
  const Items items{fresh("a", "A1"), fresh("b", "B"), fresh("a", "A2"), fresh("A", "upper"),
                    fresh("c", "C")};
  Items linked = items;
  drop_linked_item(linked, "a");
  EXPECT_EQ(linked, (Items{fresh("b", "B"), fresh("A", "upper"), fresh("c", "C")}));
  Items relinked = items;
  drop_relinked_item(relinked, "a");
  EXPECT_EQ(relinked, linked);
  // An id that is not in the list is no error and leaves the three items alone.
  drop_linked_item(linked, "missing");
  EXPECT_EQ(linked.size(), 3U);
}

}  // namespace
}  // namespace fin_app::bank
