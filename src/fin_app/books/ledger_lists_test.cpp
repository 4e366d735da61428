// Saved views, watch lists and cancel marks: the lists the ledger keeps in settings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/ledger_json.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;
using Names = std::vector<std::string>;

// Gives the tests the raw stored text beside the app's own answers, so they can pin the exact JSON
// and show that a refused call left it alone.
class ListsTest : public AppTest {
 protected:
  // Reads from the same database the app writes to. An unset key gives no value, which differs
  // from a key holding "[]".
  std::optional<std::string> setting(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value();
  }
};

// Builds a view that is valid by its days alone, so a test can then spoil one field and know which
// one caused the refusal.
SavedView days_view(std::string name, std::uint32_t days = 30) {
  SavedView view;
  view.name = std::move(name);
  view.days = days;
  return view;
}

// The error of a result, or empty when it succeeded.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  // A template because the calls under test return different value types: saved views, watch lists
  // and names.
  return result ? std::string() : result.error();
}

// Reduces views to their names in list order, so a comparison checks the sorting as well as the
// contents.
Names view_names(const std::vector<SavedView>& views) {
  Names names;
  for (const auto& v : views) names.push_back(v.name);
  return names;
}

// Follows one list through saving, sorting, replacing and deleting. The steps build on each other,
// so their order matters.
TEST_F(ListsTest, SavedViews) {
  // With nothing stored yet, the read succeeds with an empty list and gives no error.
  EXPECT_EQ(app.saved_views().value(), std::vector<SavedView>());

  SavedView dated;
  dated.name = "  Trip ";
  dated.query = " hotel  ";
  dated.only_uncategorized = true;
  dated.side = "Business ";
  dated.from = "2026-03-01";
  dated.to = "2026-2-1";  // order and leading zeros do not matter
  auto views = app.save_view(dated);
  ASSERT_TRUE(views.has_value()) << views.error();
  // Name and query come back trimmed, but the side keeps its trailing space and the dates keep
  // their spelling.
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ(views->front().name, "Trip");
  EXPECT_EQ(views->front().query, "hotel");
  EXPECT_EQ(views->front().side, "Business ");  // as the page sent it
  // No "days" key appears because the view has none. The unpadded "2026-2-1" is stored as sent, so
  // code that reads the dates back can't count on ten characters.
  EXPECT_EQ(setting("saved_views"),
            R"([{"name":"Trip","query":"hotel","onlyUncategorized":true,"side":"Business ",)"
            R"("from":"2026-03-01","to":"2026-2-1"}])");

  // Saved out of order on purpose. The list returns sorted without regard to ASCII case: in plain
  // byte order "Banana" and "Trip" would come before "apple". A view of 0 days is accepted too.
  ASSERT_TRUE(app.save_view(days_view("cherry")).has_value());
  ASSERT_TRUE(app.save_view(days_view("Banana", 0)).has_value());
  views = app.save_view(days_view("apple"));
  ASSERT_TRUE(views.has_value());
  EXPECT_EQ(view_names(*views), (Names{"apple", "Banana", "cherry", "Trip"}));

  // A name differing only in case replaces the view, named as last sent.
  views = app.save_view(days_view("BANANA", 7));
  ASSERT_TRUE(views.has_value());
  EXPECT_EQ(view_names(*views), (Names{"apple", "BANANA", "cherry", "Trip"}));
  // The old view had 0 days, so the 7 shows that the whole view was replaced and not just renamed.
  EXPECT_EQ(views->at(1).days, 7u);

  // Deleting trims the name and ignores case, so " trip " removes "Trip".
  EXPECT_EQ(view_names(app.delete_view(" trip ").value()), (Names{"apple", "BANANA", "cherry"}));
  // An unknown name is no error; the unchanged list comes back.
  EXPECT_EQ(view_names(app.delete_view("nothing").value()), (Names{"apple", "BANANA", "cherry"}));
  // A fresh read gives the same list, so the reply of the delete matches what was stored.
  EXPECT_EQ(view_names(app.saved_views().value()), (Names{"apple", "BANANA", "cherry"}));
}

// Checks limits and messages in one table. The calls run while the table is being built, top to
// bottom, and each works on what the earlier rows left behind, so rows can't be moved freely.
TEST_F(ListsTest, LimitsAndMessages) {
  // Fills the list to exactly the limit of 30, which the first two table rows depend on. The
  // padded numbers give the name "view 07" that a later row saves again.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(app.save_view(days_view(fmt::format("view {:02}", i))).has_value());
  }
  // Twenty lists with distinct names, so the limit is the one rule that the longer copy can meet
  // first.
  std::vector<WatchList> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({fmt::format("list {}", i), "coffee"});
  auto twenty_one = twenty;
  twenty_one.push_back({"", ""});  // refused by the count before anything else

  // One date without the other and no days: half a range is not enough.
  SavedView only_from = days_view("Trip");
  only_from.days.reset();
  only_from.from = "2026-03-01";
  SavedView bad_day = days_view("Trip");
  // The view still has its 30 days, so this shows that a date is checked even when the days alone
  // would do. February has no 30th.
  bad_day.from = "2026-02-30";
  SavedView padded_day = days_view("Trip");
  // Again the days are valid, so the leading space is the sole reason for refusal.
  padded_day.to = " 2026-02-03";

  // "VIEW 07" passes with 30 views stored because it replaces "view 07" and adds none. The blank
  // name holds a space and a no-break space, so trimming covers more than ASCII blanks. In the
  // duplicate message the name appears trimmed: "COFFEE " is reported as COFFEE.
  const struct {
    std::string what;
    std::string got;    // the error, or empty when accepted
    std::string error;  // empty: accepted
  } cases[] = {
      {"31st view", outcome(app.save_view(days_view("new one"))),
       "Keep it to 30 saved views or fewer."},
      {"one of the 30 again", outcome(app.save_view(days_view("VIEW 07", 3))), ""},
      {"blank name", outcome(app.save_view(days_view(" \u00a0"))), "Give the view a name."},
      {"neither days nor both dates", outcome(app.save_view(only_from)),
       "A view needs a number of days or both dates."},
      {"no such day", outcome(app.save_view(bad_day)), "Dates must be YYYY-MM-DD."},
      {"day as sent, untrimmed", outcome(app.save_view(padded_day)), "Dates must be YYYY-MM-DD."},
      {"20 watch lists", outcome(app.save_watch_lists(twenty)), ""},
      {"21 watch lists", outcome(app.save_watch_lists(twenty_one)),
       "Keep it to 20 watch lists or fewer."},
      {"blank query", outcome(app.save_watch_lists({{"Coffee", "coffee"}, {"Rent", "  "}})),
       "Give each watch list a name and something to look for."},
      {"same name in ASCII case",
       outcome(app.save_watch_lists({{"Coffee", "coffee"}, {"COFFEE ", "beans"}})),
       "You already have a watch list called COFFEE."},
      {"accents do not fold",
       outcome(app.save_watch_lists({{"Caf\u00e9", "x"}, {"CAF\u00c9", "y"}})), ""},
      {"blank payee", outcome(app.set_cancel_mark(" \t", true)), "Choose a payment first."},
  };
  // The calls have already run by now; this loop just compares their outcomes, and a mismatch in
  // one row doesn't hide the rest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.error);
  }
  // Still 30: the refused views were not stored and the accepted one took an existing place.
  EXPECT_EQ(app.saved_views().value().size(), 30u);
  EXPECT_EQ(app.watch_lists().value().size(), 2u);  // the accented pair, the last accepted
}

// Unlike views and cancel marks, watch lists are saved as a whole set, so each save here replaces
// the previous one.
TEST_F(ListsTest, WatchLists) {
  EXPECT_EQ(app.watch_lists().value(), std::vector<WatchList>());
  // Both fields are trimmed, the tab before "coffee" included.
  auto saved = app.save_watch_lists({{" Coffee ", "\tcoffee "}, {"Rent", "landlord"}});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (std::vector<WatchList>{{"Coffee", "coffee"}, {"Rent", "landlord"}}));
  // The gid is empty in both lists and therefore absent from the stored text.
  EXPECT_EQ(setting("watch_lists"),
            R"([{"name":"Coffee","query":"coffee"},{"name":"Rent","query":"landlord"}])");
  EXPECT_EQ(app.watch_lists().value(), *saved);

  // Saving no lists stores "[]" and does not remove the setting.
  ASSERT_TRUE(app.save_watch_lists({}).has_value());
  EXPECT_EQ(setting("watch_lists"), "[]");
  EXPECT_EQ(app.watch_lists().value(), std::vector<WatchList>());
}

// Marks are trimmed and kept once, so " alpha " and "alpha" make a single entry out of four calls.
TEST_F(ListsTest, CancelMarks) {
  EXPECT_EQ(app.cancel_marks().value(), Names());
  for (const char* payee : {"Zeta", " alpha ", "Beta", "alpha"}) {
    ASSERT_TRUE(app.set_cancel_mark(payee, true).has_value());
  }
  // The order is by byte, capitals first, which differs from the case-blind order of saved views.
  EXPECT_EQ(app.cancel_marks().value(), (Names{"Beta", "Zeta", "alpha"}));
  // Removal is case-sensitive: "ZETA" matches nothing, and that is not an error.
  EXPECT_EQ(app.set_cancel_mark("ZETA", false).value(), (Names{"Beta", "Zeta", "alpha"}));
  EXPECT_EQ(app.set_cancel_mark("Zeta", false).value(), (Names{"Beta", "alpha"}));
  EXPECT_EQ(setting("cancel_marks"), R"(["Beta","alpha"])");
}

// A damaged list is never overwritten by a save or a delete that reads it first; the watch
// lists, which the page replaces whole, keep the damaged text aside.
TEST_F(ListsTest, DamagedListsAreNotLost) {
  // Three kinds of damage that are still well-formed JSON: a view without its name, a number where
  // a string belongs, and a watch list without its query.
  put_setting("saved_views", R"([{"query":"x"}])");
  put_setting("cancel_marks", "[1]");
  put_setting("watch_lists", R"([{"name":"Rent"}])");

  // Column 14 is the closing brace of the object, the point at which the name is known to be
  // missing.
  const std::string views_error =
      "saved views are unreadable: missing field `name` at line 1 column 14";
  // Reading, saving and deleting give the same error, since the last two need the stored list
  // before they can change it.
  EXPECT_EQ(app.saved_views().error(), views_error);
  EXPECT_EQ(app.save_view(days_view("Trip")).error(), views_error);
  EXPECT_EQ(app.delete_view("Trip").error(), views_error);
  EXPECT_EQ(setting("saved_views"), R"([{"query":"x"}])");

  // Column 2 is the 1 itself, right after the opening bracket.
  const std::string marks_error =
      "saved list is unreadable: invalid type: integer `1`, expected a string at line 1 column 2";
  EXPECT_EQ(app.cancel_marks().error(), marks_error);
  EXPECT_EQ(app.set_cancel_mark("Gym", true).error(), marks_error);
  EXPECT_EQ(setting("cancel_marks"), "[1]");

  EXPECT_EQ(app.watch_lists().error(),
            "saved watch lists are unreadable: missing field `query` at line 1 column 16");
  // This save succeeds where the others fail, because it doesn't need the old lists to build the
  // new text.
  ASSERT_TRUE(app.save_watch_lists({{"Gym", "gym"}}).has_value());
  EXPECT_EQ(setting("watch_lists"), R"([{"name":"Gym","query":"gym"}])");
  // The old text moves to a second key, so it can still be recovered by hand.
  EXPECT_EQ(setting("watch_lists.unreadable"), R"([{"name":"Rent"}])");
}

// Needs no app or database: it pins the JSON forms on their own, including the exact error texts.
TEST(LedgerRecords, StoredAndCommandForms) {
  // A view with a name only: defaults written back, no days or dates.
  auto view = fin_json::json_from_text<SavedView>(R"({"name":"Coffee"})");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(fin_json::json_to_text(*view),
            R"({"name":"Coffee","query":"","onlyUncategorized":false,"side":""})");
  // An array is read by field position, and the fields after the last element take their defaults.
  EXPECT_EQ(fin_json::json_from_text<SavedView>(R"(["Coffee"])").value(), *view);
  // The empty array fails because the name, in first position, has no default.
  EXPECT_EQ(fin_json::json_error_text(fin_json::json_from_text<SavedView>("[]").error()),
            "invalid length 0, expected struct SavedView with 7 elements at line 1 column 2");
  // Days are unsigned, so a negative number is refused and does not wrap round.
  EXPECT_EQ(fin_json::json_error_text(
                fin_json::json_from_text<SavedView>(R"({"name":"a","days":-1})").error()),
            "invalid value: integer `-1`, expected u32 at line 1 column 21");
  // An explicit null means the same as a missing key, although none is written as null.
  EXPECT_EQ(fin_json::json_from_text<SavedView>(R"({"name":"a","days":null})").value().days,
            std::nullopt);

  EXPECT_EQ(
      fin_json::json_error_text(fin_json::json_from_text<WatchList>(R"({"name":"Rent"})").error()),
      "missing field `query` at line 1 column 15");
  // Goes through an already parsed value instead of text, the other way in for a record.
  auto lists = fin_json::json_from_value<std::vector<WatchList>>(
      fin_json::json_read_value(R"([["Subscriptions","netflix"]])").value());
  EXPECT_EQ(lists.value(), (std::vector<WatchList>{{"Subscriptions", "netflix"}}));
  // Errors from a parsed value carry no line and column, as there is no text position left to
  // report.
  EXPECT_EQ(fin_json::json_from_value<std::vector<WatchList>>(
                fin_json::json_read_value(R"([["Subscriptions"]])").value())
                .error()
                .message,
            "invalid length 1, expected struct WatchList with 3 elements");

  // The undo record of a change without remember, and back.
  const CategoryUndo undo{5, std::nullopt, {}, std::nullopt};
  // No category before the change and no saved rules: both are written as null, and the empty
  // "also" as [].
  const std::string text = fin_json::json_to_text(undo);
  EXPECT_EQ(text, R"({"id":5,"previous":null,"also":[],"rulesBefore":null})");
  EXPECT_EQ(fin_json::json_from_text<CategoryUndo>(text).value(), undo);
  EXPECT_EQ(
      fin_json::json_from_value<CategoryUndo>(fin_json::json_read_value(R"({"id":5})").value())
          .value(),
      undo);
  // Leaving "also" out is fine, as above, but null is not a list.
  EXPECT_EQ(fin_json::json_from_value<CategoryUndo>(
                fin_json::json_read_value(R"({"also":null,"id":5})").value())
                .error()
                .message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(
      fin_json::json_to_text(CategoryChange{
          "Lunch", 2,
          CategoryUndo{
              5, "Snacks", {7, 8}, fin_ledger::RuleList{{"deli", "Food", std::nullopt, true}}}}),
      R"({"category":"Lunch","alsoUpdated":2,"undo":{"id":5,"previous":"Snacks","also":[7,8],)"
      R"("rulesBefore":[{"contains":"deli","category":"Food","direction":null,"user":true}]}})");
}

}  // namespace
}  // namespace fin_app
