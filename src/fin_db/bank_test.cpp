/*
 * Checks how bank rows enter the store, are paired with statement lines and are removed again,
 * against an in-memory SQLite database that is new for every test. The fixture seeds fixed account
 * and category ids, and tests write rows either straight through SQL or through the functions
 * under test. Results are read back as text dumps, where columns are joined by "|" and NULL shows
 * as "~", and compared whole, so changing a query's columns or their order means changing the
 * expected strings too. Failing calls are tested for a full rollback as well as for their message.
 */
#include "fin_db/bank.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/test_support.h"

namespace fin_db::bank {
namespace {

using test_support::dump;
using test_support::failure;
using test_support::ok;

// The parse result is dereferenced without a check, so the text must be a valid date in the form
// 2026-03-01.
fin_core::Day day(const char* text) {
  return *fin_core::parse_day(text);
}

class BankTest : public ::testing::Test {
 protected:
  // The tests name these ids directly: account 1 is the default of the helpers, account 2 stands
  // for another account, and category 7 is what a user is taken to have filed a line under. Ids
  // added later in a test (account 3, category 8) must not meet them.
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit')");
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense')");
  }

  // ASSERT_TRUE returns from this function only, so after a failed statement the calling test runs
  // on and may report further failures. The first one, with the SQL text, is the cause.
  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // A row in the store as the given key and external id make it: a statement line (no external
  // id), a line typed by hand ("manual|" key) or a bank row. The memo labels it in the tests.
  std::int64_t add(const char* when, fin_core::Cents cents, const char* payee, const char* label,
                   const std::string& key, std::optional<std::string> external_id = std::nullopt,
                   bool pending = false, std::int64_t account = 1) {
    // The period keys are stored beside the day, so they are worked out from the same date text
    // and cannot disagree with it.
    const PeriodKeys keys = period_keys(day(when));
    exec(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, memo, dedupe_key, external_id, pending) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
        {account, when, keys.week, keys.month, keys.quarter, keys.year, cents, payee, label, key,
         external_id, pending});
    // A trigger that inserts into another table does not disturb this: SQLite puts the last rowid
    // back when the trigger ends, so the value is the id of the txn row.
    return db.last_insert_rowid();
  }
  std::int64_t statement_line(const char* when, fin_core::Cents cents, const char* payee,
                              const char* label) {
    // The key is made from the label, so lines of one test need different labels to have different
    // keys.
    return add(when, cents, payee, label, std::string("s|") + label);
  }
  std::int64_t bank_row(const char* when, fin_core::Cents cents, const char* payee,
                        const char* external_id, bool pending = false) {
    // The row belongs to item "A" and carries its external id as memo too: "E1" gives the key
    // "bank|A|E1" and the memo "E1". Tests that need another item or an older key form call add
    // directly.
    return add(when, cents, payee, external_id, dedupe_key("A", external_id), external_id, pending);
  }

  static BankTxnRow row(const char* external_id, const char* when, fin_core::Cents cents,
                        const char* payee = "Corner Shop", const char* item = "A") {
    // Fields not set here (memo, category, pending, the pending row's id) keep the defaults of the
    // type, and tests fill in what they need afterwards. The account is 1 in every row until a
    // test changes it.
    BankTxnRow r;
    r.external_id = external_id;
    r.payee = payee;
    r.item_id = item;
    r.account_id = 1;
    r.cents = cents;
    r.day = day(when);
    return r;
  }

  // The counts read as inserted, updated, deleted: {2, 0, 0} for two new rows, {0, 2, 0} when both
  // are met again, {0, 0, 1} for a withdrawn one. The call must succeed, so a test of a failure
  // calls upsert_txns itself.
  BankUpsertCounts upsert(const std::vector<BankTxnRow>& rows,
                          const std::vector<std::string>& withdrawn = {}) {
    return ok(upsert_txns(db, rows, withdrawn));
  }

  // Ordering by id gives the order of writing. Keys contain "|" themselves, so "E1|bank|A|E1|x" is
  // three columns: E1, bank|A|E1 and x.
  std::vector<std::string> rows(const std::string& columns = "external_id, dedupe_key, memo") {
    return dump(db, "SELECT " + columns + " FROM txn ORDER BY id");
  }

  DbConnection db = test_support::memory_db();
};

// ---- Account links and keys ------------------------------------------------------------------

TEST_F(BankTest, LinksArePointedAgainAndListedOncePerAccount) {
  // A bank account that was never linked is an empty result, not an error. Linking acc-3 a second
  // time moves it, so account 2 leaves the list of item A, while account 1 appears once there
  // despite its two bank accounts.
  EXPECT_EQ(ok(account_for_bank_account(db, "acc-1")), std::nullopt);
  ok(link_account(db, "acc-1", "A", 1));
  ok(link_account(db, "acc-2", "A", 1));
  ok(link_account(db, "acc-3", "A", 2));
  ok(link_account(db, "acc-3", "B", 2));  // re-pointed to item B
  EXPECT_EQ(ok(account_for_bank_account(db, "acc-3")), std::optional<std::int64_t>(2));
  EXPECT_EQ(ok(item_account_ids(db, "A")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ok(item_account_ids(db, "B")), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(ok(item_account_ids(db, "C")).empty());
  EXPECT_EQ(failure(link_account(db, "acc-4", "A", 99)),
            "database error: FOREIGN KEY constraint failed");
}

// A key such as "bank|E1" does not name its item, so it can be completed only through the
// account's links. Account 1 has item A alone and gives "bank|A|E1"; account 2 has A and B, and
// account 3 has none, so their keys stay. "bank|A|E4" already names its item and is not counted.
TEST_F(BankTest, OlderKeysTakeTheItemOnlyWhereTheAccountHasOneItem) {
  exec("INSERT INTO account(id, name, kind) VALUES (3, 'Savings', 'savings')");
  ok(link_account(db, "acc-1", "A", 1));
  ok(link_account(db, "acc-2a", "A", 2));
  ok(link_account(db, "acc-2b", "B", 2));
  add("2026-03-01", -100, "x", "one item", "bank|E1", "E1", false, 1);
  add("2026-03-01", -100, "x", "two items", "bank|E2", "E2", false, 2);
  add("2026-03-01", -100, "x", "no item", "bank|E3", "E3", false, 3);
  add("2026-03-01", -100, "x", "new key", "bank|A|E4", "E4", false, 1);
  EXPECT_EQ(ok(upgrade_legacy_keys(db)), 1u);
  EXPECT_EQ(rows("dedupe_key"),
            (std::vector<std::string>{"bank|A|E1", "bank|E2", "bank|E3", "bank|A|E4"}));
}

// ---- Writing a sync's rows -------------------------------------------------------------------

TEST_F(BankTest, TheSameBatchTwiceUpdatesInPlaceAndKeepsTheUsersWork) {
  std::vector<BankTxnRow> batch = {row("E1", "2026-03-02", -1250), row("E2", "2026-03-03", -800)};
  EXPECT_EQ(upsert(batch), (BankUpsertCounts{2, 0, 0}));
  exec(
      "UPDATE txn SET category_id = 7, note = 'weekly shop', tags = 'food', owner = 'joint' "
      "WHERE external_id = 'E1'");
  batch[0].payee = "Corner Shop Ltd";
  batch[0].pending = true;
  // Both rows count as updated, although E2 came back unchanged. Payee and pending follow the
  // bank; category, note, tags and owner stay as the user set them.
  EXPECT_EQ(upsert(batch), (BankUpsertCounts{0, 2, 0}));
  EXPECT_EQ(rows("external_id, dedupe_key, payee, pending, category_id, note, tags, owner"),
            (std::vector<std::string>{"E1|bank|A|E1|Corner Shop Ltd|1|7|weekly shop|food|joint",
                                      "E2|bank|A|E2|Corner Shop|0|~|||~"}));
}

TEST_F(BankTest, APostedRowReplacesItsPendingRowAndTakesTheUsersWork) {
  BankTxnRow pending = row("P1", "2026-03-02", -1250);
  pending.pending = true;
  EXPECT_EQ(upsert({pending}), (BankUpsertCounts{1, 0, 0}));
  exec("UPDATE txn SET category_id = 7, note = 'lunch' WHERE external_id = 'P1'");

  // The posted row has a new external id and is tied to the pending one only by
  // pending_transaction_id. The exchange counts as one insert, with no update or deletion, and the
  // day is the posted row's.
  BankTxnRow posted = row("T1", "2026-03-03", -1250);
  posted.pending_transaction_id = "P1";
  posted.category = "Dining";  // the pending row's category wins
  EXPECT_EQ(upsert({posted}), (BankUpsertCounts{1, 0, 0}));
  EXPECT_EQ(rows("external_id, pending, category_id, note, day"),
            (std::vector<std::string>{"T1|0|7|lunch|2026-03-03"}));
}

TEST_F(BankTest, ARowWhosePendingRowWasFoldedIsOnlyRecorded) {
  // The table remembers bank rows already folded into a statement line. T2 is skipped because it
  // is listed itself. T1 is skipped because its pending row P1 is listed, and is then listed too,
  // so that it is known by its own id from then on.
  exec("INSERT INTO bank_reconciled(external_id, account_id) VALUES ('P1', 1), ('T2', 1)");
  BankTxnRow posted = row("T1", "2026-03-03", -1250);
  posted.pending_transaction_id = "P1";
  EXPECT_EQ(upsert({posted, row("T2", "2026-03-04", -500)}), (BankUpsertCounts{0, 0, 0}));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(dump(db, "SELECT external_id, account_id FROM bank_reconciled ORDER BY external_id"),
            (std::vector<std::string>{"P1|1", "T1|1", "T2|1"}));
}

TEST_F(BankTest, AnotherItemsRowIsTakenOverOnlyWithExactlyTheSamePayee) {
  struct Case {
    const char* payee;
    BankUpsertCounts counts;
    std::vector<std::string> rows;
  };
  // Account, day and amount agree in both cases, so the payee alone decides. The same spelling
  // turns E1's row into N1 with item B's key, counted as an update; a difference in case keeps
  // both rows.
  const std::vector<Case> cases = {
      {"Corner Shop", {0, 1, 0}, {"N1|bank|B|N1|new memo"}},
      {"corner shop", {1, 0, 0}, {"E1|bank|A|E1|E1", "N1|bank|B|N1|new memo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payee);
    exec("DELETE FROM txn");
    bank_row("2026-03-02", -1250, "Corner Shop", "E1");
    BankTxnRow again = row("N1", "2026-03-02", -1250, c.payee, "B");
    again.memo = "new memo";
    EXPECT_EQ(upsert({again}), c.counts);
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(BankTest, ALineTypedByHandWithinFiveDaysBecomesTheBankRow) {
  struct Case {
    const char* typed_day;
    BankUpsertCounts counts;
    std::vector<std::string> rows;
  };
  // From 2026-03-05 to 2026-03-10 is five days, and the typed line becomes the bank row: it takes
  // the bank's id, key, day and payee but keeps its note. From 2026-03-04 it is six days, so a
  // second row is inserted.
  const std::vector<Case> cases = {
      {"2026-03-05", {0, 1, 0}, {"E1|bank|A|E1|2026-03-10|Corner Shop|typed"}},
      {"2026-03-04",
       {1, 0, 0},
       {"~|manual|1|2026-03-04|me|typed", "E1|bank|A|E1|2026-03-10|Corner Shop|~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed_day);
    exec("DELETE FROM txn");
    const std::int64_t typed = add(c.typed_day, -1250, "me", "", "manual|1");
    exec("UPDATE txn SET note = 'typed' WHERE id = ?1", {typed});
    EXPECT_EQ(upsert({row("E1", "2026-03-10", -1250)}), c.counts);
    EXPECT_EQ(dump(db,
                   "SELECT external_id, dedupe_key, day, payee, nullif(note, '') FROM txn "
                   "ORDER BY id"),
              c.rows);
  }
}

TEST_F(BankTest, WithdrawnIdsDeleteOnlyTheirOwnRows) {
  bank_row("2026-03-02", -1250, "Corner Shop", "E1");
  // E2 is known only as a folded row and E3 not at all. Neither has a row of its own in txn, so
  // withdrawing them deletes nothing and is not counted.
  exec("INSERT INTO bank_reconciled(external_id, account_id) VALUES ('E2', 1)");
  EXPECT_EQ(upsert({}, {"E2", "E3"}), (BankUpsertCounts{0, 0, 0}));
  EXPECT_EQ(upsert({}, {"E1"}), (BankUpsertCounts{0, 0, 1}));
  EXPECT_TRUE(rows().empty());
}

TEST_F(BankTest, ASuccessorTheUserDeletedLeavesThePendingRowAsItIs) {
  BankTxnRow pending = row("P1", "2026-03-02", -1250);
  pending.pending = true;
  upsert({pending});
  exec("UPDATE txn SET note = 'lunch' WHERE external_id = 'P1'");
  // The trash entry stands for a T1 the user has deleted. The count below still reports one insert
  // although T1 is not stored, so the dump is what shows that P1 kept its place and its note.
  exec(
      "INSERT INTO txn_trash(deleted_at, row_json, dedupe_key, external_id) "
      "VALUES ('2026-03-04', '{}', 'bank|A|T1', 'T1')");

  BankTxnRow posted = row("T1", "2026-03-03", -1250);
  posted.pending_transaction_id = "P1";
  EXPECT_EQ(upsert({posted}), (BankUpsertCounts{1, 0, 0}));
  EXPECT_EQ(rows("external_id, note"), (std::vector<std::string>{"P1|lunch"}));
}

TEST_F(BankTest, AFailingRowLeavesNothingOfTheBatch) {
  bank_row("2026-03-02", -1250, "Corner Shop", "E1");
  BankTxnRow elsewhere = row("E3", "2026-03-04", -300);
  elsewhere.account_id = 99;  // no such account
  // An update and an insert come before the row that breaks the foreign key, so a batch worked in
  // order has writes to undo. E1 must keep its old day and amount, and the withdrawal of E1 must
  // not take effect either.
  const std::vector<BankTxnRow> batch = {row("E1", "2026-03-05", -999),
                                         row("E2", "2026-03-03", -500), elsewhere};
  EXPECT_EQ(failure(upsert_txns(db, batch, std::vector<std::string>{"E1"})),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(rows("external_id, day, cents"), (std::vector<std::string>{"E1|2026-03-02|-1250"}));
  // An open transaction here would mean the failure path returned without ending it, and later
  // writes on the connection would join it.
  EXPECT_TRUE(db.is_autocommit());
}

// ---- Reconciliation --------------------------------------------------------------------------

// Each bank row carries its id as a note, so the statement line it was folded into shows it.
TEST_F(BankTest, ReconcileMatchesByAmountDaysAndPayees) {
  struct Line {
    const char* day;
    fin_core::Cents cents;
    const char* payee;
    bool pending = false;
  };
  // An empty folded list means that no pair may be made. In the second case b1 has the same day as
  // s1 but an unrelated payee, and b2 is two days off with a matching one: s1 goes to b2, since
  // payees are tried for all bank rows before any pair is made without them.
  struct Case {
    const char* name;
    std::vector<Line> statement;      // labelled s1, s2 ...
    std::vector<Line> bank;           // labelled b1, b2 ...
    std::vector<std::string> folded;  // statement label | bank label
  };
  // A pending charge may settle higher, up to 35%: 4000 * 1.35 = 5400 still folds and 5401 does
  // not. This needs a matching payee, a pending row and money going out. In the last case s1 wins
  // although s2 is nearer in both day and amount, so the order of the lines decides there.
  const std::vector<Case> cases = {
      {"unrelated payees in stage 2",
       {{"2026-03-03", -4500, "HARDWARE BARN"}},
       {{"2026-03-05", -4500, "Online Payment 8812"}},
       {"s1|b1"}},
      {"matching payees first, all bank rows before stage 2",
       {{"2026-03-03", -4500, "HARDWARE BARN"}},
       {{"2026-03-03", -4500, "Online Payment 8812"}, {"2026-03-05", -4500, "Hardware Barn"}},
       {"s1|b2"}},
      {"nearest day",
       {{"2026-03-01", -2000, "Alpha Foods"}, {"2026-03-04", -2000, "Bravo Mart"}},
       {{"2026-03-03", -2000, "Charlie Deli"}},
       {"s2|b1"}},
      {"equal distance: the earlier",
       {{"2026-03-01", -2000, "Alpha Foods"}, {"2026-03-05", -2000, "Bravo Mart"}},
       {{"2026-03-03", -2000, "Charlie Deli"}},
       {"s1|b1"}},
      {"4 days apart", {{"2026-03-01", -2000, "A"}}, {{"2026-03-05", -2000, "A"}}, {}},
      {"other amount", {{"2026-03-01", -2001, "A"}}, {{"2026-03-01", -2000, "A"}}, {}},
      {"a statement line once",
       {{"2026-03-02", -1000, "Cafe"}},
       {{"2026-03-02", -1000, "Cafe"}, {"2026-03-02", -1000, "Cafe"}},
       {"s1|b1"}},
      {"pending settled 35% higher",
       {{"2026-03-04", -5400, "Cafe Luna"}},
       {{"2026-03-02", -4000, "Cafe Luna", true}},
       {"s1|b1"}},
      {"pending settled more than 35% higher",
       {{"2026-03-04", -5401, "Cafe Luna"}},
       {{"2026-03-02", -4000, "Cafe Luna", true}},
       {}},
      {"settled higher, posted bank row",
       {{"2026-03-04", -5400, "Cafe Luna"}},
       {{"2026-03-02", -4000, "Cafe Luna"}},
       {}},
      {"settled higher, other payee",
       {{"2026-03-04", -5400, "Hardware Barn"}},
       {{"2026-03-02", -4000, "Cafe Luna", true}},
       {}},
      {"pending money in",
       {{"2026-03-04", 3000, "Refund Co"}},
       {{"2026-03-02", 4000, "Refund Co", true}},
       {}},
      {"settled higher: the first in the order",
       {{"2026-03-01", -4500, "Cafe Luna"}, {"2026-03-03", -4100, "Cafe Luna"}},
       {{"2026-03-03", -4000, "Cafe Luna", true}},
       {"s1|b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM txn");
    // The labels b1, b2 come back in every case, and the count checked below covers the whole
    // table, so entries left from the case before would spoil both.
    exec("DELETE FROM bank_reconciled");
    for (std::size_t i = 0; i < c.statement.size(); ++i) {
      const Line& l = c.statement[i];
      // The temporary string lives until the call returns, which is long enough because the label
      // is copied into the bound values there.
      statement_line(l.day, l.cents, l.payee, ("s" + std::to_string(i + 1)).c_str());
    }
    for (std::size_t i = 0; i < c.bank.size(); ++i) {
      const Line& l = c.bank[i];
      const std::string label = "b" + std::to_string(i + 1);
      bank_row(l.day, l.cents, l.payee, label.c_str(), l.pending);
      exec("UPDATE txn SET note = ?1 WHERE external_id = ?1", {label});
    }
    EXPECT_EQ(ok(reconcile(db, 1)), c.folded.size());
    EXPECT_EQ(dump(db, "SELECT memo, note FROM txn WHERE absorbed_bank = 1 ORDER BY memo"),
              c.folded);
    // Each folded bank row is gone and remembered.
    EXPECT_EQ(dump(db, "SELECT count(*) FROM bank_reconciled"),
              std::vector<std::string>{std::to_string(c.folded.size())});
    // Bank rows that found no line must still be there: with two bank rows and one fold, one is
    // left. A statement line gains no external id by absorbing a bank row, or it would be counted
    // here.
    EXPECT_EQ(dump(db, "SELECT count(*) FROM txn WHERE external_id IS NOT NULL"),
              std::vector<std::string>{std::to_string(c.bank.size() - c.folded.size())});
  }
}

TEST_F(BankTest, AFoldedLineIsNotUsedAgain) {
  const std::int64_t line = statement_line("2026-03-02", -1000, "Cafe", "s1");
  bank_row("2026-03-02", -1000, "Cafe", "b1");
  EXPECT_EQ(ok(reconcile(db, 1)), 1u);
  // b2 agrees with the line in day, amount and payee, so nothing but the absorbed_bank mark on the
  // line can keep the second run from folding it.
  const std::int64_t second = bank_row("2026-03-02", -1000, "Cafe", "b2");
  EXPECT_EQ(ok(reconcile(db, 1)), 0u);
  EXPECT_EQ(dump(db, "SELECT id, absorbed_bank FROM txn ORDER BY id"),
            (std::vector<std::string>{std::to_string(line) + "|1", std::to_string(second) + "|0"}));
}

TEST_F(BankTest, FoldingMovesTheBankRowsSplitsAndReceiptsToTheStatementLine) {
  const std::int64_t line = statement_line("2026-03-04", -3300, "Cafe Luna", "s1");
  const std::int64_t bank = bank_row("2026-03-02", -3000, "Cafe Luna", "b1", true);
  exec("INSERT INTO category(id, name, kind) VALUES (8, 'Tips', 'expense')");
  exec("UPDATE txn SET category_id = 7, note = 'dinner', side = 'business' WHERE id = ?1", {bank});
  exec("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 7, -2000), (?1, 8, -1000)",
       {bank});
  exec(
      "INSERT INTO document(id, name, kind, added, size, content) "
      "VALUES (1, 'receipt.pdf', 'receipt', '2026-03-05', 1, x'00')");
  exec("INSERT INTO receipt_link(document_id, txn_id) VALUES (1, ?1)", {bank});

  EXPECT_EQ(ok(reconcile(db, 1)), 1u);
  EXPECT_EQ(dump(db, "SELECT id, cents, category_id, note, side, absorbed_bank FROM txn"),
            (std::vector<std::string>{std::to_string(line) + "|-3300|7|dinner|business|1"}));
  // The parts added up to -3000, the pending amount, but the line settled at -3300. The missing
  // -300 goes onto the -2000 part, giving -2300 and -1000, so the parts add up to the line again.
  EXPECT_EQ(dump(db, "SELECT txn_id, category_id, cents FROM split ORDER BY id"),
            (std::vector<std::string>{std::to_string(line) + "|7|-2300",
                                      std::to_string(line) + "|8|-1000"}));
  EXPECT_EQ(dump(db, "SELECT txn_id FROM receipt_link"),
            (std::vector<std::string>{std::to_string(line)}));
  EXPECT_EQ(dump(db, "SELECT external_id, account_id FROM bank_reconciled"),
            (std::vector<std::string>{"b1|1"}));
}

TEST_F(BankTest, AFailingFoldLeavesEveryPairAsItWas) {
  statement_line("2026-03-02", -1000, "Cafe", "s1");
  statement_line("2026-03-03", -2000, "Shop", "s2");
  bank_row("2026-03-02", -1000, "Cafe", "b1");
  bank_row("2026-03-03", -2000, "Shop", "b2");
  // RAISE(ABORT) undoes only the statement that fired the trigger. That the pair s1 and b1 is
  // unfolded as well therefore shows that reconcile undoes the whole run, not just the failing
  // pair.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON txn WHEN OLD.memo = 'b2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(failure(reconcile(db, 1)), "database error: refused");
  EXPECT_EQ(rows("memo, absorbed_bank"),
            (std::vector<std::string>{"s1|0", "s2|0", "b1|0", "b2|0"}));
  EXPECT_TRUE(dump(db, "SELECT * FROM bank_reconciled").empty());
  EXPECT_TRUE(db.is_autocommit());
}

// Folding only the days a statement reaches against folding the whole account, over seeded
// accounts that were reconciled before the statement's lines came in (as every sync and import
// leaves them): both must fold the same rows into the same lines.
TEST_F(BankTest, FoldingTheStatementsDaysFoldsWhatTheWholeAccountWould) {
  struct Seeded {
    std::string day;
    fin_core::Cents cents;
    std::string payee;
    std::string label;
    bool bank;
    bool pending;
  };
  // Few amounts and payees over 90 days make many lines compete for the same partner. The values
  // also reach the rule for pending rows: -4000 may settle at -4500 or exactly at its limit of
  // -5400, and -4500 at -5400.
  const std::array<fin_core::Cents, 5> amounts{-1000, -2000, -4000, -4500, -5400};
  const std::array<const char*, 4> payees{"Cafe Luna", "CAFE LUNA 0042", "Hardware Barn",
                                          "Online Payment 8812"};
  // The store is a parameter because the fixture's add writes to db alone, and here two stores
  // must receive the same rows.
  const auto insert = [](DbConnection& into, const Seeded& row) {
    const fin_core::Day when = day(row.day.c_str());
    const PeriodKeys keys = period_keys(when);
    const std::optional<std::string> external = row.bank ? std::optional(row.label) : std::nullopt;
    auto done = into.execute(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, memo, dedupe_key, external_id, pending) "
        "VALUES (1,?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
        {row.day, keys.week, keys.month, keys.quarter, keys.year, row.cents, row.payee, row.label,
         row.bank ? dedupe_key("A", row.label) : "s|" + row.label, external, row.pending});
    ASSERT_TRUE(done.has_value()) << done.error().text();
  };
  const fin_core::Day start = day("2026-01-01");
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap round at zero.
    const auto pick = [&](std::size_t n) {
      return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    const auto seeded = [&](int first_day, int days, const std::string& label, bool bank) {
      const fin_core::Day when = fin_core::add_days(
          start, first_day + static_cast<int>(pick(static_cast<std::size_t>(days))));
      // Items in braces are evaluated from left to right, so the random draws come in a fixed
      // order. About one bank row in three is pending; for a statement line the && stops before
      // drawing.
      return Seeded{fin_core::format_day(when),
                    amounts[pick(amounts.size())],
                    payees[pick(payees.size())],
                    label,
                    bank,
                    bank && pick(3) == 0};
    };
    DbConnection whole = test_support::memory_db();
    ASSERT_TRUE(whole
                    .execute("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', "
                             "'checking')")
                    .has_value());
    std::vector<Seeded> before;
    for (int i = 0; i < 60; ++i) before.push_back(seeded(0, 90, fmt::format("s{}", i), false));
    for (int i = 0; i < 60; ++i) before.push_back(seeded(0, 90, fmt::format("b{}", i), true));
    // The dumps compare ids, so both stores must take the same rows in the same order. Reconciling
    // first clears the pairs that lie far from the statement's days, which the run over the whole
    // account would otherwise fold and the run over a few days would not.
    for (DbConnection* store : {&db, &whole}) {
      for (const Seeded& row : before) insert(*store, row);
      ASSERT_TRUE(reconcile(*store, 1).has_value());
    }
    // The statement: a few new lines on a run of days somewhere in the account's months.
    const int first = static_cast<int>(pick(80));
    // The run is 1 to 10 days long and starts at day 0 to 79, so it ends at day 88 at the latest,
    // inside the 90 days seeded above.
    const int span = 1 + static_cast<int>(pick(10));
    std::vector<Seeded> statement;
    for (int i = 0; i < 8; ++i)
      statement.push_back(seeded(first, span, fmt::format("n{}", i), false));
    for (DbConnection* store : {&db, &whole}) {
      for (const Seeded& row : statement) insert(*store, row);
    }
    const std::uint64_t expected = ok(reconcile(whole, 1));
    // Both ends of the range are included: lines fall on days first to first + span - 1, and a
    // span of 1 gives the same day twice. Partners just outside the range must still be found, or
    // the counts would differ.
    EXPECT_EQ(ok(reconcile(db, 1, fin_core::add_days(start, first),
                           fin_core::add_days(start, first + span - 1))),
              expected);
    const std::string lines =
        "SELECT id, day, cents, payee, memo, external_id, absorbed_bank FROM txn ORDER BY id";
    const std::string remembered = "SELECT external_id, account_id FROM bank_reconciled ORDER BY 1";
    EXPECT_EQ(dump(db, lines), dump(whole, lines));
    EXPECT_EQ(dump(db, remembered), dump(whole, remembered));
    // The next seed compares db with a new store, ids included, so nothing of this one may remain.
    // The account from SetUp stays.
    exec("DELETE FROM txn");
    exec("DELETE FROM bank_reconciled");
  }
}

// ---- Removing an item ------------------------------------------------------------------------

TEST_F(BankTest, RemovingAnItemDeletesItsRowsAndLinksOnly) {
  ok(link_account(db, "acc-1", "A", 1));
  ok(link_account(db, "acc-1b", "B", 1));  // account 1 is linked to two items
  ok(link_account(db, "acc-2", "A", 2));
  add("2026-03-01", -100, "x", "own key", "bank|A|E1", "E1");
  add("2026-03-01", -100, "x", "older key, two items", "bank|E2", "E2");
  add("2026-03-01", -100, "x", "older key, one item", "bank|E3", "E3", false, 2);
  add("2026-03-01", -100, "x", "taken over by B", "bank|B|E4", "E4");
  statement_line("2026-03-01", -100, "x", "statement line");
  // The three are E1, whose key names item A, and E2 and E3, whose older keys name no item but lie
  // in accounts linked to A. E2 goes even though its account is linked to B as well; E4 stays
  // because its key names B.
  EXPECT_EQ(ok(remove_item(db, "A")), 3u);
  EXPECT_EQ(rows("memo"), (std::vector<std::string>{"taken over by B", "statement line"}));
  EXPECT_EQ(dump(db, "SELECT bank_account_id FROM bank_account"),
            (std::vector<std::string>{"acc-1b"}));
}

TEST_F(BankTest, AnItemIdWithPatternCharactersTouchesOnlyItsOwnRows) {
  // "%" and "_" are wildcards in SQL LIKE: taken as a pattern, "a%" would fit all four ids and
  // "a_c" would fit "abc" and "a%c" too. No links are made here, so the rows can be found by their
  // keys alone.
  for (const char* item : {"a%", "a_c", "abc", "a%c"}) {
    add("2026-03-01", -100, "x", item, dedupe_key(item, std::string("E-") + item),
        std::string("E-") + item);
  }
  EXPECT_EQ(ok(remove_item(db, "a%")), 1u);
  EXPECT_EQ(ok(remove_item(db, "a_c")), 1u);
  EXPECT_EQ(rows("memo"), (std::vector<std::string>{"abc", "a%c"}));
}

}  // namespace
}  // namespace fin_db::bank
