/*
 * Exercises the history functions against an in-memory database, where triggers on `txn` write
 * most of the rows being checked. The tests change lines with plain SQL or undo_change, then
 * compare the recorded rows, the stored column or the author in force. Expected row counts
 * therefore include the "added" row that inserting a line produces. Fixed ids tie the tests to the
 * fixture: account 1 and categories 7 and 12 exist, and the failure cases rely on other ids being
 * absent.
 */
#include "fin_db/history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"

namespace fin_db::history {
namespace {

using std::nullopt;
using test_support::ok;
using Text = std::optional<std::string>;

// GoogleTest builds a new fixture for each test, so each has its own database and reusing line id
// 1 causes no clash.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    // Tests use 7 and 12 as valid categories and count on 13, 55 and 999 not existing.
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense')");
    exec("INSERT INTO category(id, name, kind) VALUES (12, 'Dining', 'expense')");
  }

  // A failed ASSERT here leaves exec but not the test that called it, so later checks may fail as
  // a consequence; the first message is the one to read.
  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // A plain line inserted the way an import would; its "added" row is written by the trigger.
  std::int64_t add_line(std::int64_t id) {
    // Leaves out category, merchant, note, tags and hidden, so they take the schema's defaults;
    // CurrentValue checks several of these.
    exec(
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee) VALUES (?1, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', -1250, "
        "'SAFEWAY')",
        {id});
    return id;
  }

  // Reads the column directly instead of through current_value, so the undo tests do not depend on
  // another function of the module. The column name is pasted into the SQL and must be a real one.
  Text column_text(std::int64_t id, const std::string& column) {
    auto value = db.query_row("SELECT CAST(" + column + " AS TEXT) FROM txn WHERE id = ?1", {id},
                              [](const Row& r) { return r.optional_text(0); });
    EXPECT_TRUE(value.has_value());
    return value ? *value : Text();
  }

  std::vector<TxnHistoryRow> rows(std::int64_t id) {
    auto list = entries_for_txn(db, id);
    // The message is evaluated on failure alone, so error() is not called on a list that holds a
    // value.
    EXPECT_TRUE(list.has_value()) << list.error().text();
    return list ? *list : std::vector<TxnHistoryRow>();
  }

  std::int64_t history_count() {
    auto n = db.query_row("SELECT count(*) FROM txn_history", {},
                          [](const Row& r) { return r.int64(0); });
    EXPECT_TRUE(n.has_value());
    // No real count is -1, so a failed read can't pass for an empty table.
    return n ? *n : -1;
  }

  DbConnection db = test_support::memory_db();
};

TEST_F(HistoryTest, AuthorsOfChanges) {
  add_line(1);
  ASSERT_TRUE(set_actor(db, "rule").has_value());
  // The trigger on the line records this one, under the author set just above.
  exec("UPDATE txn SET category_id = 7 WHERE id = 1");
  ASSERT_TRUE(set_actor(db, nullopt).has_value());
  exec("UPDATE txn SET note = 'weekly shop' WHERE id = 1");
  ASSERT_TRUE(
      record_change(db, 1, "split", "Groceries 12.50", "Groceries 10.00; Home 2.50").has_value());

  auto list = rows(1);
  // One row each for added, category, note and split. It is an ASSERT because the indexing below
  // would run past a shorter list.
  ASSERT_EQ(list.size(), 4u);
  // Newest first.
  EXPECT_EQ(list[0].field, "split");
  EXPECT_EQ(list[0].before, Text("Groceries 12.50"));
  EXPECT_EQ(list[0].after, Text("Groceries 10.00; Home 2.50"));
  EXPECT_EQ(list[0].who, "you");
  EXPECT_EQ(list[1].field, "note");
  EXPECT_EQ(list[1].who, "you");
  EXPECT_EQ(list[2].field, "category");
  EXPECT_EQ(list[2].before, nullopt);
  // History holds the category's id as text, not its name.
  EXPECT_EQ(list[2].after, Text("7"));
  EXPECT_EQ(list[2].who, "rule");
  EXPECT_EQ(list[3].field, "added");
  EXPECT_EQ(list[3].before, nullopt);
  EXPECT_EQ(list[3].after, nullopt);
  // No author was in force at the insert, yet the row says "import": the "you" fallback seen on
  // the note row does not apply to added rows.
  EXPECT_EQ(list[3].who, "import");
  EXPECT_GT(list[0].id, list[1].id);
  EXPECT_EQ(list[0].at.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(list[0].txn_id, 1);

  // record_change takes the author in force when it writes.
  ASSERT_TRUE(set_actor(db, "partner").has_value());
  // Both values may be absent; the row is written all the same.
  ASSERT_TRUE(record_change(db, 1, "split", nullopt, nullopt).has_value());
  EXPECT_EQ(rows(1)[0].who, "partner");
  EXPECT_EQ(rows(2), std::vector<TxnHistoryRow>());

  // Who last changed each field: the newest row of the field, "added" left out.
  using Authors = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ok(last_authors(db, 1)),
            (Authors{{"category", "rule"}, {"note", "you"}, {"split", "partner"}}));
  // "partner" is still in force here, so the note passes from "you" to "partner". The author is
  // cleared before the category update, which moves that field from "rule" to "you".
  exec("UPDATE txn SET note = 'shop' WHERE id = 1");
  ASSERT_TRUE(set_actor(db, nullopt).has_value());
  exec("UPDATE txn SET category_id = 12 WHERE id = 1");
  EXPECT_EQ(ok(last_authors(db, 1)),
            (Authors{{"category", "you"}, {"note", "partner"}, {"split", "partner"}}));
  add_line(2);
  // The line's one row is "added", which last_authors leaves out.
  EXPECT_EQ(ok(last_authors(db, 2)), Authors{});
}

TEST_F(HistoryTest, ActorSetReadAndCleared) {
  // A new database starts without an author.
  EXPECT_EQ(ok(actor(db)), Text(nullopt));
  ASSERT_TRUE(set_actor(db, "rule").has_value());
  ASSERT_TRUE(set_actor(db, "restore").has_value());  // replaces, never a second row
  EXPECT_EQ(ok(actor(db)), Text("restore"));
  ASSERT_TRUE(set_actor(db, nullopt).has_value());
  EXPECT_EQ(ok(actor(db)), Text(nullopt));
  ASSERT_TRUE(set_actor(db, nullopt).has_value());  // clearing twice is fine
}

TEST_F(HistoryTest, ActorScopePutsTheSavedAuthorBack) {
  add_line(1);
  {
    // Nothing was set before, so this scope saves none and must clear the author at its end, while
    // the inner one must bring "rule" back.
    ActorScope as_rule(db, "rule");
    EXPECT_EQ(ok(actor(db)), Text("rule"));
    {
      ActorScope as_restore(db, "restore");
      exec("UPDATE txn SET hidden = 1 WHERE id = 1");
    }
    EXPECT_EQ(ok(actor(db)), Text("rule"));
    // Has to differ from the value the inner scope stored, so that there is a change to record
    // under "rule".
    exec("UPDATE txn SET hidden = 0 WHERE id = 1");
  }
  EXPECT_EQ(ok(actor(db)), Text(nullopt));
  auto list = rows(1);
  // The added row plus one hidden change from each scope, newest first.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].who, "rule");
  EXPECT_EQ(list[1].who, "restore");

  // A scope left by a failing edit puts the author back all the same.
  auto edit_that_fails = [&]() -> std::expected<void, DbError> {
    ActorScope as_bank(db, "bank");
    // Fails on the foreign key, so the function returns early while the scope is still open.
    auto done = db.execute("UPDATE txn SET category_id = 999 WHERE id = 1");  // no such category
    if (!done) return std::unexpected(done.error());
    return {};
  };
  // Starts from a named author so that putting it back can be told apart from merely clearing it.
  ASSERT_TRUE(set_actor(db, "you").has_value());
  EXPECT_FALSE(edit_that_fails().has_value());
  EXPECT_EQ(ok(actor(db)), Text("you"));
}

// Covers the number parsing through "category" and plain text through the other fields: "12a"
// becomes NULL for a category but is kept as it is for a merchant.
TEST_F(HistoryTest, UndoChangeWritesTheValueBack) {
  struct Case {
    std::string field;
    Text before;
    Text stored;  // the column afterwards, as text
  };
  const std::vector<Case> cases = {
      {"category", nullopt, nullopt},
      {"category", "12", "12"},
      {"category", "+12", "12"},
      {"category", "12a", nullopt},
      {"category", "", nullopt},
      {"category", "-", nullopt},
      {"category", "+-12", nullopt},
      {"category", " 12", nullopt},
      {"category", "99999999999999999999", nullopt},  // past 64 bits
      {"hidden", "1", "1"},
      {"note", "old note", "old note"},
      {"tags", "", ""},
      {"merchant", nullopt, nullopt},
      {"merchant", "12a", "12a"},
      {"side", "business", "business"},
      {"owner", "joint", "joint"},
  };
  // Every case gets a line of its own, ids 101 to 116, so no case sees what an earlier one wrote.
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " <- " + c.before.value_or("(none)"));
    add_line(++id);
    // Fills the columns first, so that an expected NULL proves undo_change wrote it and was not
    // there from the insert.
    exec("UPDATE txn SET category_id = 7, merchant = 'Old name' WHERE id = ?1", {id});
    ASSERT_TRUE(undo_change(db, id, c.field, c.before).has_value());
    // Dereferencing is fine because all fields in the cases have a column; one without would have
    // failed the ASSERT before.
    EXPECT_EQ(column_text(id, std::string(*column_for_field(c.field))), c.stored);
  }
}

TEST_F(HistoryTest, UndoOfHiddenIsRecordedAsAChange) {
  add_line(1);
  exec("UPDATE txn SET hidden = 1 WHERE id = 1");
  ASSERT_TRUE(undo_change(db, 1, "hidden", "0").has_value());
  EXPECT_EQ(column_text(1, "hidden"), Text("0"));
  auto list = rows(1);
  // The added row, the change from 0 to 1 and the undo from 1 to 0: undoing adds a row and removes
  // none.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].field, "hidden");
  EXPECT_EQ(list[0].before, Text("1"));
  EXPECT_EQ(list[0].after, Text("0"));
  EXPECT_EQ(list[0].who, "you");
}

TEST_F(HistoryTest, UndoRefusesFieldsWithoutAColumn) {
  add_line(1);
  const auto before = history_count();
  // "Category" differs in case, "category_id" is a column name and not a field, and "payee" is a
  // real column that the table does not offer. The empty name must match nothing either.
  for (std::string field : {"split", "added", "Category", "category_id", "payee", ""}) {
    SCOPED_TRACE(field);
    // 12 is an existing category, so the refusal comes from the field and not from the value.
    auto done = undo_change(db, 1, field, "12");
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, DbError::Kind::Invalid);
    EXPECT_EQ(done.error().message, "That change can't be undone here.");
  }
  // Refused before any statement runs, so no trigger had anything to record.
  EXPECT_EQ(history_count(), before);
}

TEST_F(HistoryTest, UndoFailuresAndMissingLines) {
  add_line(1);
  // A line that is gone is no error and changes nothing.
  EXPECT_TRUE(undo_change(db, 404, "note", "x").has_value());
  // A category that no longer exists fails on its foreign key.
  auto done = undo_change(db, 1, "category", "55");
  ASSERT_FALSE(done.has_value());
  // Sqlite, not Invalid: the field is known and it is the database that refuses the value.
  EXPECT_EQ(done.error().kind, DbError::Kind::Sqlite);
  EXPECT_EQ(column_text(1, "category_id"), nullopt);

  // Values the column refuses fail the same way, leave the line as it was and record nothing.
  exec("UPDATE txn SET hidden = 1, side = 'business' WHERE id = 1");
  // Counted after the setup update, whose own history rows would otherwise look like rows left by
  // the failed undos.
  const auto rows_before = history_count();
  struct Refused {
    std::string field;
    Text before;
    std::string column;
    Text kept;
  };
  const std::vector<Refused> refused = {
      {"hidden", nullopt, "hidden", "1"},  // not null
      {"hidden", "yes", "hidden", "1"},    // not an integer: null, refused the same
      {"side", "both", "side", "business"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.field + " <- " + c.before.value_or("(none)"));
    auto failed = undo_change(db, 1, c.field, c.before);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(column_text(1, c.column), c.kept);
  }
  // SQLite backs out a statement that fails on a constraint together with what its triggers wrote.
  EXPECT_EQ(history_count(), rows_before);
}

TEST_F(HistoryTest, CurrentValue) {
  add_line(1);
  exec("UPDATE txn SET category_id = 7, note = 'n' WHERE id = 1");
  struct Case {
    std::int64_t id;
    std::string field;
    Text value;
  };
  // An empty text and none stay distinct: tags reads "" while merchant, which is NULL, reads none.
  // "cents" is a real column but not a history field, so it gives none too.
  const std::vector<Case> cases = {
      {1, "category", "7"},  {1, "hidden", "0"},       {1, "note", "n"},
      {1, "tags", ""},       {1, "merchant", nullopt}, {1, "split", nullopt},
      {1, "added", nullopt}, {1, "cents", nullopt},    {404, "note", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ok(current_value(db, c.id, c.field)), Text(c.value));
  }
}

TEST_F(HistoryTest, ReadsByIdCategoryNamesAndSplitParts) {
  add_line(1);
  // The line has a single row so far; at() throws if there is none, where [] would read out of
  // bounds.
  auto added = rows(1).at(0);
  EXPECT_EQ(ok(entry_by_id(db, added.id)), std::optional<TxnHistoryRow>(added));
  EXPECT_EQ(ok(entry_by_id(db, added.id + 1000)), std::optional<TxnHistoryRow>());

  EXPECT_EQ(ok(category_name(db, 12)), Text("Dining"));
  EXPECT_EQ(ok(category_name(db, 13)), Text(nullopt));

  // Id 5 goes in before id 3, so Groceries coming first in the result shows that the order is by
  // split id and not by insertion.
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (5, 1, 12, -250)");
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (3, 1, 7, -1000)");
  using Parts = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(ok(split_parts(db, 1)), (Parts{{"Groceries", -1000}, {"Dining", -250}}));
  EXPECT_EQ(ok(split_parts(db, 2)), Parts{});
}

TEST_F(HistoryTest, PruneKeepsRowsOfTrashedLines) {
  add_line(1);  // stays in the ledger
  add_line(2);  // moves to the trash
  add_line(3);  // gone for good
  exec("INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (2, '2026-03-05', '{}')");
  exec("DELETE FROM txn WHERE id IN (2, 3)");
  ASSERT_TRUE(record_change(db, 3, "split", nullopt, nullopt).has_value());

  EXPECT_EQ(ok(prune(db)), 2);
  EXPECT_EQ(rows(1).size(), 1u);
  EXPECT_EQ(rows(2).size(), 1u);
  EXPECT_EQ(rows(3).size(), 0u);
  // A second run finds nothing more to delete.
  EXPECT_EQ(ok(prune(db)), 0);
}

}  // namespace
}  // namespace fin_db::history
