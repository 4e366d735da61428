/*
 * Runs the trash against a real in-memory database: lines go in by hand or by import, trash()
 * moves them out, and restore puts them back or refuses with a text that is compared whole.
 * Between the two steps many tests change the database with plain SQL, such as deleting the
 * account or taking a part's number, to reach the state restore must handle. A refused restore
 * must leave its entry listed: restore deletes the entry before it inserts the line again, so that
 * depends on the transaction being undone.
 */
#include "fin_db/trash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/documents.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/row_json.h"
#include "fin_db/test_support.h"
#include "fin_json/writer.h"

namespace fin_db::trash {

// Lets GoogleTest print an entry field by field when a comparison fails. It is found through the
// namespace of DeletedTxn, so it has to stay outside the unnamed namespace below.
void PrintTo(const DeletedTxn& d, std::ostream* os) {
  *os << "{" << d.id << ", " << d.deleted_at << ", " << d.day << ", " << d.payee << ", " << d.cents
      << ", " << d.account << "}";
}

namespace {

using ledger::NewTxn;

// GoogleTest makes a new fixture object for each test, and with it a new database, so no test sees
// another's rows.
class TrashTest : public ::testing::Test {
 protected:
  // The ids are fixed because the tests name them in SQL: lines go into account 1 unless a test
  // asks for 2, and parts use categories 7 and 8.
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit')");
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense')");
    exec("INSERT INTO category(id, name, kind) VALUES (8, 'Home', 'expense')");
  }

  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // The text after << is built only when the check fails, so n.error() is not touched while n
  // holds a value. The -1 cannot be mistaken for a count.
  std::int64_t scalar(const std::string& sql, Params params = {}) {
    auto n = db.query_row(sql, params, [](const Row& r) { return r.int64(0); });
    EXPECT_TRUE(n.has_value()) << sql << ": " << n.error().text();
    return n.value_or(-1);
  }

  // The day is dereferenced unchecked, so it must be a valid "%Y-%m-%d" date.
  static NewTxn line(std::int64_t account, const char* day, fin_core::Cents cents,
                     const char* payee) {
    return NewTxn{account, *fin_core::parse_day(day), cents, payee, "", std::nullopt, std::nullopt};
  }

  // A line typed by hand; its id.
  std::int64_t add(const char* payee, fin_core::Cents cents = -1250, std::int64_t account = 1) {
    // The day is the same for each line made here, which is why the expected entries show
    // 2026-03-02.
    auto id = ledger::insert_manual_txn(db, line(account, "2026-03-02", cents, payee));
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id.value_or(0);
  }

  std::int64_t trash(const std::vector<std::int64_t>& ids, const char* today = "2026-03-10") {
    auto moved = delete_txn_to_trash(db, ids, today);
    EXPECT_TRUE(moved.has_value()) << moved.error().text();
    return moved.value_or(-1);
  }

  std::vector<DeletedTxn> entries() {
    auto all = list(db);
    EXPECT_TRUE(all.has_value()) << all.error().text();
    return all.value_or(std::vector<DeletedTxn>{});
  }

  // Keeps the order of list, newest deletion first and then highest id, so comparing these ids
  // checks the sorting too.
  std::vector<std::int64_t> entry_ids() {
    std::vector<std::int64_t> ids;
    for (const DeletedTxn& d : entries()) ids.push_back(d.id);
    return ids;
  }

  // The rows of a line as JSON text, to compare before and after.
  std::string rows_text(SnapshotTable table, SnapshotKey key, std::int64_t id) {
    // Takes whole rows, so a column that is lost on the way shows even when the test does not name
    // it.
    auto rows = rows_as_json(db, table, key, id);
    EXPECT_TRUE(rows.has_value()) << rows.error().text();
    return fin_json::json_value_to_string(
        fin_json::Value(rows.value_or(std::vector<fin_json::Value>{})));
  }

  std::int64_t document(const char* name) {
    // The content is the bytes of the name itself, so documents with different names differ in
    // content as well.
    auto info = documents::insert(
        db, documents::NewDocument{name, "receipt", std::nullopt, "2026-03-02", "[]", "",
                                   Blob(name, name + std::char_traits<char>::length(name))});
    EXPECT_TRUE(info.has_value()) << info.error().text();
    return info ? info->id : 0;
  }

  void link(std::int64_t document_id, std::int64_t txn_id) {
    auto done = documents::link_receipt(db, document_id, txn_id);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }

  // The error text of a restore that must fail.
  std::string refusal(std::int64_t id) {
    auto done = restore(db, id);
    // Matches none of the expected texts, so a restore that wrongly succeeds fails the comparison.
    if (done) return "restored";
    return done.error().text();
  }

  // Made while the fixture is constructed, before SetUp runs its inserts.
  DbConnection db = test_support::memory_db();
};

TEST_F(TrashTest, DeleteMovesExistingLinesOnly) {
  const std::int64_t id = add("SAFEWAY", -4200);
  // 999 is the id of no line; it is passed over and not counted, and the real line still moves.
  EXPECT_EQ(trash({id, 999}, "2026-03-10"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(
      entries(),
      (std::vector<DeletedTxn>{{id, "2026-03-10", "2026-03-02", "SAFEWAY", -4200, "Checking"}}));
  // The key has to be copied into its own column of the entry, not just into the JSON, since
  // restore reads the snapshot but the trash trigger compares keys.
  EXPECT_EQ(scalar("SELECT count(*) FROM txn_trash WHERE dedupe_key LIKE 'manual|%'"), 1);
}

TEST_F(TrashTest, DeleteIsAllOrNothing) {
  const std::int64_t kept = add("SAFEWAY");
  const std::int64_t stuck = add("SHELL");
  // Stops the delete of the second line, after the first has already been moved within the same
  // transaction; with the ids the other way round there would be nothing to undo. The id is
  // written into the text because SQLite allows no parameters in a trigger.
  exec(
      fmt::format("CREATE TEMP TRIGGER refuse BEFORE DELETE ON txn WHEN OLD.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  stuck));
  auto moved = delete_txn_to_trash(db, {kept, stuck}, "2026-03-10");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 2);
  EXPECT_TRUE(entries().empty());
}

// A part's number taken by another line's part since the delete: the line still comes back,
// its parts under new numbers in their order, and the other line keeps its own.
TEST_F(TrashTest, ALineWhosePartNumbersWereTakenComesBackWithNewOnes) {
  const std::int64_t id = add("SAFEWAY", -1250);
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (31, ?1, 7, -1000)", {id});
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (32, ?1, 8, -250)", {id});
  EXPECT_EQ(trash({id}), 1);
  const std::int64_t other = add("SHELL", -900);
  // Takes 32 and leaves 31 free, so restore finds the clash at the second part and must still
  // renumber the first.
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (32, ?1, 7, -900)", {other});

  {
    history::ActorScope as_restore(db, "restore");
    auto done = restore(db, id);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  // Were just the clashing part renumbered, 31 would still be there and the count would be 1.
  EXPECT_EQ(scalar("SELECT count(*) FROM split WHERE txn_id = ?1 AND id NOT IN (31, 32)", {id}), 2);
  // The lower new number must go to the part that was 31, or the parts would have changed places.
  EXPECT_EQ(scalar("SELECT cents FROM split WHERE txn_id = ?1 ORDER BY id LIMIT 1", {id}), -1000);
  EXPECT_EQ(scalar("SELECT cents FROM split WHERE txn_id = ?1 ORDER BY id DESC LIMIT 1", {id}),
            -250);
  EXPECT_EQ(scalar("SELECT cents FROM split WHERE id = 32"), -900);
  EXPECT_TRUE(entries().empty());
}

TEST_F(TrashTest, RoundTripKeepsIdsSplitsAndLinkUnderCallersAuthor) {
  const std::int64_t id = add("SAFEWAY", -1250);
  // Sets columns away from what a new line has, so a restore that filled in defaults would not
  // match.
  exec("UPDATE txn SET note = 'weekly shop', hidden = 1 WHERE id = ?1", {id});
  // One part carries a side and the next leaves it out, so both a text and a missing value make
  // the round trip.
  exec(
      "INSERT INTO split(id, txn_id, category_id, cents, side) VALUES (31, ?1, 7, -1000, "
      "'business')",
      {id});
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (32, ?1, 8, -250)", {id});
  const std::int64_t receipt = document("receipt.pdf");
  link(receipt, id);

  // Read after the last edit and before the delete; these three texts are what the restored rows
  // must equal.
  const std::string row = rows_text(SnapshotTable::txn, SnapshotKey::id, id);
  const std::string splits = rows_text(SnapshotTable::split, SnapshotKey::txn_id, id);
  const std::string links = rows_text(SnapshotTable::receipt_link, SnapshotKey::txn_id, id);

  EXPECT_EQ(trash({id}), 1);
  // The parts and the link go through cascading foreign keys, which work because memory_db turned
  // foreign keys on.
  EXPECT_EQ(scalar("SELECT count(*) FROM split"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM receipt_link"), 0);

  {
    history::ActorScope as_restore(db, "restore");
    auto done = restore(db, id);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  EXPECT_EQ(rows_text(SnapshotTable::txn, SnapshotKey::id, id), row);
  EXPECT_EQ(rows_text(SnapshotTable::split, SnapshotKey::txn_id, id), splits);
  EXPECT_EQ(rows_text(SnapshotTable::receipt_link, SnapshotKey::txn_id, id), links);
  EXPECT_TRUE(entries().empty());

  auto changes = history::entries_for_txn(db, id);
  ASSERT_TRUE(changes.has_value());
  // History outlives the delete, so the first "added" is still there beside the one from the
  // restore. The entry in front must be the later one, under the author set for the restore.
  ASSERT_GE(changes->size(), 2U);
  EXPECT_EQ(changes->front().field, "added");
  EXPECT_EQ(changes->front().who, "restore");

  // A restore uses up its entry, so a second one finds nothing.
  EXPECT_EQ(refusal(id), "not found: That line is no longer in Recently deleted.");
}

TEST_F(TrashTest, ReimportAfterDeleteAddsNothing) {
  const std::vector<NewTxn> statement = {line(1, "2026-03-02", -1250, "SAFEWAY"),
                                         line(1, "2026-03-03", -800, "SHELL")};
  auto first = ledger::import_txns(db, statement);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->inserted, 2U);
  const std::int64_t shell = scalar("SELECT id FROM txn WHERE payee = 'SHELL'");

  EXPECT_EQ(trash({shell}), 1);
  auto again = ledger::import_txns(db, statement);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->inserted, 0U);
  // The two lines are skipped for different reasons: SAFEWAY is still in the ledger, SHELL is held
  // back by its key in the trash.
  EXPECT_EQ(again->skipped, 2U);
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 1);

  // The entry goes before the line comes back, or the trash trigger would drop it.
  ASSERT_TRUE(restore(db, shell).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM txn WHERE id = ?1", {shell}), 1);
}

TEST_F(TrashTest, AccountRemovedIsRefusedAndTheEntryStays) {
  const std::int64_t id = add("AIRLINE", -50000, 2);
  EXPECT_EQ(trash({id}), 1);
  // The account can be deleted because its one line has left txn and nothing refers to it any
  // more.
  exec("DELETE FROM account WHERE id = 2");
  EXPECT_EQ(refusal(id), "invalid: Its account was removed, so this line can't be restored.");
  const std::vector<DeletedTxn> left = entries();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].id, id);
  EXPECT_EQ(left[0].account, "An account that was removed");
}

// An account that left the books and came back under another row id (a partner's account shared
// again) takes its lines back: the entry knows it by its household id.
TEST_F(TrashTest, ALineGoesBackIntoItsAccountComeBackUnderAnotherId) {
  const std::int64_t id = add("KIOSK", -777, 2);
  const std::string gid = "a:0123456789abcdef0123456789abcdef";
  // Must come before the delete: the household id is copied into the snapshot at that moment and
  // not looked up later.
  exec("UPDATE account SET gid = ?1 WHERE id = 2", {gid});
  EXPECT_EQ(trash({id}), 1);
  exec("DELETE FROM account WHERE id = 2");
  EXPECT_EQ(entries().front().account, "An account that was removed");
  exec("INSERT INTO account(id, name, kind, gid) VALUES (5, 'Card', 'credit', ?1)", {gid});
  // Row id 2 is gone, so the lookup falls back to the household id and finds account 5.
  EXPECT_EQ(entries().front().account, "Card");
  ASSERT_TRUE(restore(db, id).has_value());
  // The snapshot still says account 2; restore replaces it with the account it found before
  // inserting.
  EXPECT_EQ(scalar("SELECT account_id FROM txn WHERE id = ?1", {id}), 5);
}

TEST_F(TrashTest, IdInUseIsRefusedAndTheEntryStays) {
  const std::int64_t id = add("SAFEWAY");
  EXPECT_EQ(trash({id}), 1);
  // No insert of the store reuses the id; a row written with it directly still must not be
  // overwritten by the restore.
  exec(
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents) "
      "VALUES (?1, 1, '2026-03-05', '2026-W10', '2026-03', '2026-Q1', '2026', 99)",
      {id});
  EXPECT_EQ(refusal(id), "invalid: This line is already back in your transactions.");
  // By the time the id is found in use, restore has already deleted the entry, so this shows that
  // the deletion was undone.
  EXPECT_EQ(entry_ids(), std::vector<std::int64_t>{id});
  EXPECT_EQ(scalar("SELECT cents FROM txn WHERE id = ?1", {id}), 99);
}

TEST_F(TrashTest, NewLinesNeverTakeATrashedId) {
  add("FIRST");
  const std::int64_t newest = add("SECOND");
  // The highest id is now in the trash alone. On a new database the lines are 1 and 2, so the next
  // line must be 3, where the ledger by itself would suggest 2.
  EXPECT_EQ(trash({newest}), 1);

  const std::int64_t typed = add("THIRD");
  auto imported = ledger::import_txns(db, {line(1, "2026-03-04", -300, "FOURTH")});
  ASSERT_TRUE(imported.has_value());
  ASSERT_EQ(imported->inserted, 1U);
  const std::int64_t fourth = scalar("SELECT id FROM txn WHERE payee = 'FOURTH'");
  EXPECT_GT(typed, newest);
  EXPECT_GT(fourth, typed);

  // Deleting the new lines keeps the older entry beside theirs.
  EXPECT_EQ(trash({typed, fourth}, "2026-03-11"), 2);
  // The two lines deleted on 2026-03-11 come first, the higher id ahead, then the one from the day
  // before.
  EXPECT_EQ(entry_ids(), (std::vector<std::int64_t>{fourth, typed, newest}));
  ASSERT_TRUE(restore(db, newest).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM txn WHERE payee = 'SECOND'"), 1);
}

// A statement line is deleted, the purchase is typed by hand, and the statement imported again.
// The typed line must not take over the deleted line's key: once it was deleted too, the trash
// trigger would drop either entry's re-insert because of the other. So the re-import leaves the
// typed line alone (the statement line itself stays deleted), and both entries come back.
TEST_F(TrashTest, ReimportLeavesATypedLineWhoseKeyTheTrashHolds) {
  const std::vector<NewTxn> statement = {line(1, "2026-03-02", -1250, "SAFEWAY")};
  // A failed import reads as an empty result, so the check on inserted fails without reading a
  // missing value.
  ASSERT_EQ(ledger::import_txns(db, statement).value_or(ledger::ImportResult{}).inserted, 1U);
  const std::int64_t imported = scalar("SELECT id FROM txn");
  EXPECT_EQ(trash({imported}), 1);
  const std::int64_t typed = add("groceries", -1250);
  EXPECT_EQ(ledger::import_txns(db, statement).value_or(ledger::ImportResult{}),
            (ledger::ImportResult{0, 1}));
  EXPECT_EQ(scalar("SELECT count(*) FROM txn WHERE id = ?1 AND dedupe_key LIKE 'manual|%' "
                   "AND payee = 'groceries'",
                   {typed}),
            1);
  EXPECT_EQ(trash({typed}, "2026-03-11"), 1);

  // Both restores work because the keys differ: the typed line kept its "manual|" key and the
  // statement line its own.
  ASSERT_TRUE(restore(db, typed).has_value());
  ASSERT_TRUE(restore(db, imported).has_value());
  EXPECT_TRUE(entry_ids().empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 2);

  // With the deleted line back, the statement finds it by its key and the typed line stays.
  EXPECT_EQ(ledger::import_txns(db, statement).value_or(ledger::ImportResult{}),
            (ledger::ImportResult{0, 1}));
  EXPECT_EQ(scalar("SELECT count(*) FROM txn WHERE dedupe_key LIKE 'manual|%'"), 1);
}

// Two entries holding one key (no import makes them any more; a copy that took the key some
// other way gives the same state): restoring either would be dropped by the trash trigger
// because of the other, so the restore must say so and keep the entry rather than report
// success with the line gone.
TEST_F(TrashTest, RestoreDroppedByAnotherEntryWithTheSameKeyKeepsTheEntry) {
  const std::vector<NewTxn> statement = {line(1, "2026-03-02", -1250, "SAFEWAY")};
  ASSERT_EQ(ledger::import_txns(db, statement).value_or(ledger::ImportResult{}).inserted, 1U);
  const std::int64_t imported = scalar("SELECT id FROM txn");
  // Has to match, character for character, the key the import gave the statement line, or the two
  // entries would not clash.
  const std::string key = "1|2026-03-02|-1250|SAFEWAY|#0";
  EXPECT_EQ(trash({imported}), 1);
  const std::int64_t typed = add("groceries", -1250);
  // The trash trigger watches inserts, so an update can give the typed line a key that an entry
  // already holds.
  exec("UPDATE txn SET dedupe_key = ?2 WHERE id = ?1", {typed, key});
  EXPECT_EQ(trash({typed}, "2026-03-11"), 1);

  const std::string refused =
      "invalid: This line can't be restored while another copy of it is in Recently deleted.";
  // Restore removes the entry it was asked for, but the other entry's key still makes the trigger
  // drop the insert. The change count is then not 1, and restore refuses. The same happens from
  // the other side.
  EXPECT_EQ(refusal(typed), refused);
  EXPECT_EQ(refusal(imported), refused);
  EXPECT_EQ(entry_ids(), (std::vector<std::int64_t>{typed, imported}));
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 0);
}

TEST_F(TrashTest, LinksWhoseDocumentIsGoneOrTakenAreDropped) {
  const std::int64_t id = add("HARDWARE");
  const std::int64_t other = add("GARDEN");
  const std::int64_t gone = document("gone.pdf");
  const std::int64_t taken = document("taken.pdf");
  link(gone, id);
  link(taken, id);
  // Deleting the line also removes its links, which frees the second document to be linked to
  // another line below.
  EXPECT_EQ(trash({id}), 1);
  auto deleted = documents::delete_document(db, gone);
  ASSERT_TRUE(deleted.has_value() && *deleted);
  link(taken, other);

  ASSERT_TRUE(restore(db, id).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM txn WHERE id = ?1", {id}), 1);
  // A link that cannot come back is passed over and does not stop the line from being restored.
  EXPECT_EQ(scalar("SELECT count(*) FROM receipt_link WHERE txn_id = ?1", {id}), 0);
  EXPECT_EQ(scalar("SELECT txn_id FROM receipt_link WHERE document_id = ?1", {taken}), other);
}

TEST_F(TrashTest, FailedRestoreMovesNothing) {
  const std::int64_t id = add("SAFEWAY");
  exec("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 7, -1000)", {id});
  exec("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 8, -250)", {id});
  EXPECT_EQ(trash({id}), 1);
  // Possible because the part that used category 8 left with its line; putting that part back now
  // breaks a foreign key.
  exec("DELETE FROM category WHERE id = 8");

  auto done = restore(db, id);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, DbError::Kind::Sqlite);
  // The line was inserted before its parts were tried, so it has to be taken out again when a part
  // fails.
  EXPECT_EQ(scalar("SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM split"), 0);
  EXPECT_EQ(entry_ids(), std::vector<std::int64_t>{id});
}

TEST_F(TrashTest, DamagedSnapshotsListButDoNotRestore) {
  // Three kinds of damage: 40 is cut off and does not parse, 41 is an object whose members have
  // the wrong kinds, and 42 parses but is no object.
  exec("INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (40, '2026-03-09', '{\"id\": 40,')");
  exec(
      "INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (41, '2026-03-09', "
      "'{\"account_id\": 18446744073709551615, \"payee\": 5, \"cents\": 1.5}')");
  exec("INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (42, '2026-03-09', '[]')");
  // In 41 the account id is above the signed 64-bit range, the payee is a number and the cents are
  // a fraction, so each reads as absent and lists as empty or 0. The deletion day is the same for
  // all three, so the highest id comes first.
  EXPECT_EQ(entries(), (std::vector<DeletedTxn>{
                           {42, "2026-03-09", "", "", 0, "An account that was removed"},
                           {41, "2026-03-09", "", "", 0, "An account that was removed"},
                           {40, "2026-03-09", "", "", 0, "An account that was removed"}}));

  // The stored text is ten characters long, and the reader reports the place where it ran out.
  EXPECT_EQ(refusal(40), "invalid: EOF while parsing a value at line 1 column 10");
  // Being an object, 41 gets as far as the account lookup, where the unreadable id counts as 0 and
  // there is no household id to fall back on.
  EXPECT_EQ(refusal(41), "invalid: Its account was removed, so this line can't be restored.");
  EXPECT_EQ(refusal(42), "invalid: a deleted row could not be read");
  EXPECT_EQ(entries().size(), 3U);
}

TEST_F(TrashTest, PurgeKeepsEntriesOfTheDayItself) {
  const std::int64_t older = add("OLDER");
  const std::int64_t same = add("SAME DAY");
  EXPECT_EQ(trash({older}, "2026-02-28"), 1);
  EXPECT_EQ(trash({same}, "2026-03-01"), 1);
  // Days are compared as text, which follows the calendar because month and day have two digits:
  // "2026-02-28" sorts before "2026-03-01".
  auto purged = purge_before(db, "2026-03-01");
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 1);
  EXPECT_EQ(entry_ids(), std::vector<std::int64_t>{same});
}

}  // namespace
}  // namespace fin_db::trash
