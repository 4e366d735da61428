/*
 * Checks how recorded changes are worded, which of them can be undone, and whose name an undo
 * carries. The fixture gives each test one account with one line, whose creation already leaves an
 * "added" row, so counts of entries include it. Some rows come from real edits through the app,
 * others are inserted directly to reach values and authors that the app's edits wouldn't readily
 * produce. Expected lists are newest first.
 */
#include "fin_app/books/history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/trash.h"

namespace fin_app {
namespace {

using namespace test_support;

class HistoryTest : public AppTest {
 protected:
  // The line's March 2026 date matters to UndoRefusals, which closes that month.
  void SetUp() override {
    account = add_account("Checking");
    line = add_line(account, "2026-03-02", -1250, "CORNER DELI");
  }
  // A history row as another device or an older version may have left it.
  std::int64_t add_row(std::int64_t txn, std::string_view field, std::optional<std::string> before,
                       std::optional<std::string> after, std::string_view who) {
    // Plain SQL leaves the transaction itself untouched and accepts any field, value or author.
    // The returned row id is what undo_history takes.
    auto done = app.db().execute(
        "INSERT INTO txn_history(txn_id, at, field, before, after, who) "
        "VALUES (?1, '2026-03-10 09:30:00', ?2, ?3, ?4, ?5)",
        {txn, std::string(field), before, after, std::string(who)});
    EXPECT_TRUE(done.has_value());
    return app.db().last_insert_rowid();
  }
  std::vector<HistoryEntry> history(std::int64_t id) {
    auto entries = app.transaction_history(id);
    EXPECT_TRUE(entries.has_value()) << entries.error();
    // After a failed call the test goes on with an empty list instead of reading a value that
    // isn't there.
    return entries ? *entries : std::vector<HistoryEntry>();
  }
  std::optional<std::string> category_of(std::int64_t id) {
    // value() throws if the line can't be loaded, so this is for lines that still exist.
    return fin_db::ledger::txn_by_id(app.db(), id).value().category;
  }

  std::int64_t account = 0;
  std::int64_t line = 0;
};

TEST_F(HistoryTest, SentencesAndAuthors) {
  // History rows hold category ids as text, hence the conversion.
  const auto groceries = std::to_string(add_category("Groceries"));
  const auto other = add_line(account, "2026-03-03", -100, "OTHER");
  struct Case {
    std::string field;
    std::optional<std::string> before, after;
    std::string who;
    std::string what, who_name;
  };
  // The category cases cover the id parser: "+" before an id is accepted, 99999 and a negative id
  // parse but name no category, while "12a", a leading space and twenty digits don't parse. Null
  // and empty values both appear as "nothing", and the unknown field "stream" and author "partner"
  // come back as they are.
  const std::vector<Case> cases = {
      {"added", {}, {}, "import", "Added from a statement", "Statement import"},
      {"added", {}, {}, "bank", "Added by bank sync", "Bank sync"},
      {"added", {}, {}, "restore", "Restored from Recently deleted", "You (restored)"},
      {"category", {}, groceries, "you", "Category: no category \u2192 Groceries", "You"},
      {"category", "+" + groceries, "99999", "rule", "Category: Groceries \u2192 no category",
       "A rule"},
      {"category", "12a", " " + groceries, "ask", "Category: no category \u2192 no category",
       "Ask"},
      {"category", "-" + groceries, "99999999999999999999", "statement",
       "Category: no category \u2192 no category", "Statement import"},
      {"note", "", "for the party", "assistant", "Note: nothing \u2192 for the party",
       "An AI assistant"},
      {"tags", "food", {}, "partner", "Tags: food \u2192 nothing", "partner"},
      {"side", {}, "business", "You", "Personal or business: nothing \u2192 business", "You"},
      {"owner", "joint", "ann", "rule", "Whose: joint \u2192 ann", "A rule"},
      {"merchant", {}, "Corner Deli", "you", "Shown as: nothing \u2192 Corner Deli", "You"},
      {"split", "not split", "Food 6.00, Fun 4.00", "you",
       "Split: not split \u2192 Food 6.00, Fun 4.00", "You"},
      {"hidden", "0", "1", "you", "Hidden from spending, income and budgets", "You"},
      {"hidden", "1", "0", "you", "Counted again", "You"},
      {"stream", "a", "b", "you", "stream", "You"},
  };
  // These rows share one timestamp, so their expected order rests on the order of insertion.
  for (const auto& c : cases) add_row(other, c.field, c.before, c.after, c.who);

  const auto entries = history(other);
  ASSERT_EQ(entries.size(), cases.size() + 1);  // and the line's own "added" row, oldest
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // With 16 cases, entries[0] pairs with cases[15], the "stream" row, and entries[15] with
    // cases[0].
    const auto& c = cases[cases.size() - 1 - i];  // newest first
    SCOPED_TRACE(c.field + " " + c.what);
    EXPECT_EQ(entries[i].what, c.what);
    EXPECT_EQ(entries[i].who, c.who_name);
    EXPECT_EQ(entries[i].at, "2026-03-10 09:30:00");
  }
  EXPECT_EQ(entries.back().what, "Added from a statement");  // a hand-entered line
  EXPECT_EQ(entries.back().who, "Statement import");
  // An id without any history gives an empty list, not an error.
  EXPECT_EQ(history(other + 1000), std::vector<HistoryEntry>());
}

TEST_F(HistoryTest, OnlyTheNewestChangeHoldingItsValueCanBeUndone) {
  ASSERT_TRUE(app.set_category(line, "Groceries", false).has_value());
  ASSERT_TRUE(app.set_category(line, "Dining", false).has_value());
  // The note is empty before and after, so just the tags change is expected to leave a row.
  ASSERT_TRUE(fin_db::ledger::set_note_tags(app.db(), line, "", "food").has_value());

  auto entries = history(line);
  // One "added" row, two category changes and one tags change.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].what, "Tags: nothing \u2192 food");
  EXPECT_TRUE(entries[0].can_undo);
  EXPECT_EQ(entries[1].what, "Category: Groceries \u2192 Dining");
  EXPECT_TRUE(entries[1].can_undo);
  // The line holds Dining, and a newer category change exists, so this older one is blocked. The
  // tags change above it doesn't matter, because each field is tracked separately.
  EXPECT_EQ(entries[2].what, "Category: no category \u2192 Groceries");
  EXPECT_FALSE(entries[2].can_undo);
  EXPECT_FALSE(entries[3].can_undo);  // "added"

  EXPECT_EQ(app.undo_history(entries[2].id).error(),
            "This line has changed since, so that change can't be undone.");
  EXPECT_EQ(app.undo_history(entries[3].id).error(),
            "This line has changed since, so that change can't be undone.");

  // Undo, then undo the undo: each is the newest change of its field, authored "You".
  ASSERT_TRUE(app.undo_history(entries[1].id).has_value());
  EXPECT_EQ(category_of(line), "Groceries");
  entries = history(line);
  // An undo adds a row instead of removing one, which moves the undone change from index 1 to
  // index 2.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].what, "Category: Dining \u2192 Groceries");
  EXPECT_EQ(entries[0].who, "You");
  EXPECT_TRUE(entries[0].can_undo);
  EXPECT_FALSE(entries[2].can_undo);  // the change just undone
  ASSERT_TRUE(app.undo_history(entries[0].id).has_value());
  EXPECT_EQ(category_of(line), "Dining");

  // A change by hand in the meantime, outside the history's knowledge, also blocks it.
  entries = history(line);
  ASSERT_TRUE(entries[0].can_undo);
  ASSERT_TRUE(app.db().execute("UPDATE txn SET category_id = NULL WHERE id = ?1", {line}));
  // Removes any row that the direct update may have recorded. The entry is then again the newest
  // of its field, so just the comparison of the line's null category with Dining can refuse the
  // undo.
  ASSERT_TRUE(app.db().execute("DELETE FROM txn_history WHERE id > ?1", {entries[0].id}));
  EXPECT_EQ(app.undo_history(entries[0].id).error(),
            "This line has changed since, so that change can't be undone.");
}

TEST_F(HistoryTest, UndoRefusals) {
  // The newest change of its field, yet refused, because splits aren't on the undoable list.
  const auto split = add_row(line, "split", "not split", "Food 6.00, Fun 6.50", "you");
  EXPECT_EQ(app.undo_history(split).error(),
            "This line has changed since, so that change can't be undone.");
  EXPECT_EQ(app.undo_history(split + 1000).error(), "That change is no longer in the history.");

  // An actor other than the user, so that the last check can tell whether the refused undos left
  // it in place.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("ask")).has_value());
  ASSERT_TRUE(app.set_category(line, "Groceries", false).has_value());
  const auto change = history(line).front();
  // Shows that the change could be undone by itself, so the next refusal comes from the closed
  // month.
  ASSERT_TRUE(change.can_undo);

  put_setting("closed_months", R"(["2026-03"])");
  EXPECT_EQ(app.undo_history(change.id).error(),
            "March 2026 is closed. Reopen it on the Close page to change it.");
  // Reopens the month; otherwise that check could hide the reason for a later refusal.
  put_setting("closed_months", "[]");

  // A deleted line keeps its history but its changes can no longer be undone.
  ASSERT_TRUE(fin_db::delete_txn_to_trash(app.db(), {line}, "2026-03-15").has_value());
  // The "added", split and category rows; the deletion adds none.
  EXPECT_EQ(history(line).size(), 3u);
  // The history row is still found, so the refusal comes from loading the line, before its month
  // or value is looked at.
  EXPECT_EQ(app.undo_history(change.id).error(), "not found: transaction " + std::to_string(line));
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), "ask");
}

TEST_F(HistoryTest, UndoIsTheUsersAndPutsTheAuthorBack) {
  ASSERT_TRUE(app.set_category(line, "Groceries", false).has_value());
  // Set after the edit, so "bank" is the actor in force when the undo begins and the one that must
  // be back afterwards.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("bank")).has_value());
  ASSERT_TRUE(app.undo_history(history(line).front().id).has_value());
  EXPECT_EQ(history(line).front().who, "You");
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), "bank");
  // The category was null before the edit, and undo restores that null.
  EXPECT_EQ(category_of(line), std::nullopt);
}

}  // namespace
}  // namespace fin_app
