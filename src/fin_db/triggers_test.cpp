// The schema's triggers, case by case: each case starts from one account, one category and one
// line (id 1) with an empty history and outbox, runs its statements and reads one query back.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/test_support.h"

namespace fin_db {
namespace {

using test_support::dump;

constexpr const char* kBase = R"sql(
  INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:acct');
  INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense'), (2, 'Fun', 'expense');
  INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                  payee, memo, dedupe_key, gid)
    VALUES (1, 1, '2026-02-10', '2026-W07', '2026-02', '2026-Q1', '2026', -500, 'Cafe', 'm',
            'k1', 'x:line');
  INSERT INTO setting(key, value) VALUES ('shared', 'v'), ('local', 'v');
  INSERT INTO sync_setting_key(key) VALUES ('shared');
  DELETE FROM txn_history;
  DELETE FROM follow_up_due;
)sql";

// Placed inside a case's statements at the point where recording should begin; what runs before it
// leaves no outbox row. Both flags matter: with applying = 1 the triggers stay quiet even though
// on_ is 1.
constexpr const char* kSyncOn = "UPDATE sync_state SET on_ = 1, applying = 0;";
// Left open after the amount: the caller appends the dedupe key, the external id and the closing
// bracket. The id is fixed at 2, so it can succeed once per database. No gid is given, so a
// trigger derives one. For '1|k2' the part before the first bar is replaced by the account's gid
// and "a:acct|k2" is digested; an external id E7 gives "x:E7"; a key with no bar gets "t:" and 32
// random hex digits.
constexpr const char* kInsertLine =
    "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
    "dedupe_key, external_id) VALUES (2, 1, '2026-02-11', 'w', 'm', 'q', 'y', -100, ";

// With no row in history_actor, an insert is credited to "import" and an update to "you"; a row
// with k = 1 overrides both. Payee is not a history field, so changing it leaves this query empty.
// An update gives one row per field that really changed, holding the old and new value.
constexpr const char* kHistory =
    "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY id";
// Ordering by seq makes the order of the triggers part of what is tested: "SET memo, payee" must
// still give payee first. An insert is queued as field '*' with no gid, a delete as an empty field
// with del = 1 and the gid. Split changes are queued under their line's id as "splits". A setting
// has no rid and carries its key in the gid column; its removal is queued as '*' with del = 0.
constexpr const char* kOutbox = "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq";
// The steps' bits: 1 side rules, 2 remembered splits, 4 refunds, 8 transfer pairing.
constexpr const char* kDue =
    "SELECT account_id, first_day, last_day, steps FROM follow_up_due ORDER BY id";

// The cases are filled in by position, so the order of these members must match the braces in the
// table below.
struct Case {
  // Shown with a failure through SCOPED_TRACE; it plays no part in the check.
  const char* name;
  // A std::string because many cases join shared constants with literals at run time. Two char
  // pointers can't be added, so one operand of the first + has to be wrapped in std::string.
  // Adjacent literals are merged before any + is applied.
  std::string statements;
  // Points to a literal or one of the constants above, so it outlives the table without a copy.
  const char* query;
  // One string per row, columns joined by '|', with '~' for NULL and nothing for an empty string:
  // "1|note||n|rule" is a note that went from empty to 'n'. An empty list demands that the query
  // return no rows. Steps in kDue rows are sums of bits: 15 is every step, 7 is all but pairing, 6
  // is splits and refunds, 12 is refunds and pairing.
  std::vector<std::string> rows;
};

// Runs the whole table in one test. Cases share nothing but the constants, so they can be added or
// reordered freely.
TEST(TriggersTest, Cases) {
  // One update can leave several rows. Changing the payee of an uncategorised line gives 8 for
  // pairing, then 7 for the other steps. Moving a line gives 8 and 7 at its new account and day,
  // then 4 at the old ones. Account changes cover 1900-01-01 to 2999-12-31, standing for all its
  // lines, while a renamed category gives one row per account, from its first to its last line's
  // day. Deleting a linked document queues its "txn" field once more as the link goes, before the
  // document's own delete row.
  const std::vector<Case> cases = {
      // Trash.
      {"a line whose key is in the trash is not inserted",
       "INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key, external_id) "
       "VALUES (9, '2026-03-01', '{}', 'k-gone', 'E-gone');" +
           std::string(kInsertLine) + "'k-gone', NULL);" + kInsertLine + "'k-new', 'E-gone');",
       "SELECT count(*) FROM txn",
       {"1"}},
      {"keys not in the trash insert",
       std::string(kInsertLine) + "'k-new', NULL);",
       "SELECT count(*) FROM txn",
       {"2"}},
      // History.
      {"a new line is added by import",
       std::string(kInsertLine) + "'k2', NULL);",
       kHistory,
       {"2|added|~|~|import"}},
      {"a new line is added by the set author",
       "INSERT INTO history_actor(k, who) VALUES (1, 'statement');" + std::string(kInsertLine) +
           "'k2', NULL);",
       kHistory,
       {"2|added|~|~|statement"}},
      {"same-value updates write no history",
       "UPDATE txn SET note = '', tags = '', hidden = 0, category_id = NULL, merchant = NULL, "
       "side = NULL, owner = NULL, payee = 'Other';",
       kHistory,
       {}},
      {"each changed field by you, in trigger order of columns",
       "UPDATE txn SET category_id = 1, note = 'n';"
       "UPDATE txn SET category_id = 2, hidden = 1, tags = 't', merchant = 'Cafe Co', "
       "side = 'business', owner = 'joint';"
       "UPDATE txn SET merchant = NULL;",
       "SELECT field, before, after, who FROM txn_history ORDER BY field, id",
       {"category|~|1|you", "category|1|2|you", "hidden|0|1|you", "merchant|~|Cafe Co|you",
        "merchant|Cafe Co|~|you", "note||n|you", "owner|~|joint|you", "side|~|business|you",
        "tags||t|you"}},
      {"updates by the set author",
       "INSERT INTO history_actor(k, who) VALUES (1, 'rule'); UPDATE txn SET note = 'n';",
       kHistory,
       {"1|note||n|rule"}},
      // Global ids.
      {"gids by rule",
       std::string(R"sql(
         INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit');
         INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                         dedupe_key, external_id, gid) VALUES
           (2, 1, 'd', 'w', 'm', 'q', 'y', 1, '5|2026-01-01|1|P|#1', NULL, NULL),
           (3, 1, 'd', 'w', 'm', 'q', 'y', 1, 'bank|E7', 'E7', NULL),
           (4, 1, 'd', 'w', 'm', 'q', 'y', 1, NULL, NULL, 'x:kept');
       )sql"),
       "SELECT id, gid FROM txn WHERE id > 1 ORDER BY id",
       {"2|h:2026-01-01:" + line_gid_digest("a:acct|2026-01-01|1|P|#1").substr(2), "3|x:E7",
        "4|x:kept"}},
      // Outbox.
      {"no outbox rows while sync is off",
       "UPDATE txn SET payee = 'P', memo = 'M'; UPDATE setting SET value = 'w';",
       kOutbox,
       {}},
      {"no outbox rows while applying",
       "UPDATE sync_state SET on_ = 1, applying = 1; UPDATE txn SET payee = 'P';"
       "INSERT INTO split(txn_id, category_id, cents) VALUES (1, 1, -500);",
       kOutbox,
       {}},
      {"payee then memo",
       std::string(kSyncOn) + "UPDATE txn SET memo = 'M', payee = 'P';",
       kOutbox,
       {"txn|1|x:line|payee|0", "txn|1|x:line|memo|0"}},
      {"columns by their outbox names",
       std::string(kSyncOn) +
           "INSERT INTO account(id, name, kind, gid) VALUES (2, 'B', 'savings', 'a:b');"
           "DELETE FROM sync_outbox; UPDATE txn SET category_id = 1, account_id = 2, cents = -5;",
       kOutbox,
       {"txn|1|x:line|account|0", "txn|1|x:line|cents|0", "txn|1|x:line|category|0"}},
      {"line insert and delete",
       std::string(kSyncOn) + kInsertLine + "'1|k2', NULL); DELETE FROM txn WHERE id = 2;",
       kOutbox,
       {"txn|2|~|*|0", "txn|2|" + line_gid_digest("a:acct|k2") + "||1"}},
      {"split changes as field splits",
       std::string(kSyncOn) +
           "INSERT INTO split(id, txn_id, category_id, cents, gid) VALUES (1, 1, 1, -500, 's:a');"
           "UPDATE split SET cents = -400; DELETE FROM split;",
       kOutbox,
       {"txn|1|~|splits|0", "txn|1|~|splits|0", "txn|1|~|splits|0"}},
      {"account changes",
       std::string(kSyncOn) + "UPDATE account SET name = 'Main', visibility = 'private';",
       kOutbox,
       {"account|1|a:acct|name|0", "account|1|a:acct|visibility|0"}},
      {"receipt links as the document's field txn",
       std::string("INSERT INTO document(id, name, kind, added, size, content, gid) "
                   "VALUES (1, 'r.pdf', 'receipt', '2026-01-01', 1, x'00', 'f:d');") +
           kSyncOn +
           "INSERT INTO receipt_link(document_id, txn_id) VALUES (1, 1);"
           "UPDATE document SET body = 'text', year = 2026;",
       kOutbox,
       {"document|1|~|txn|0", "document|1|f:d|year|0"}},
      {"new rows without a gid get a random one of their table's form",
       std::string(kInsertLine) + "'no-bar', NULL);" +
           "INSERT INTO split(id, txn_id, category_id, cents) VALUES (1, 1, 1, -500);"
           "INSERT INTO document(id, name, kind, added, size, content) "
           "VALUES (1, 'r', 'receipt', '2026-01-01', 0, x'');",
       "SELECT substr(gid, 1, 2), length(gid), substr(gid, 3) GLOB '*[^0-9a-f]*' FROM ("
       "SELECT gid FROM txn WHERE id = 2 UNION ALL SELECT gid FROM split "
       "UNION ALL SELECT gid FROM document)",
       {"t:|34|0", "s:|34|0", "f:|34|0"}},
      {"every synced line column in list order, and none of the others",
       std::string(kSyncOn) +
           "INSERT INTO account(id, name, kind, gid) VALUES (2, 'B', 'savings', 'a:b');"
           "DELETE FROM sync_outbox;"
           "UPDATE txn SET external_id = 'E9', private = 1, hidden = 1, merchant = 'M', "
           "side_by = 'rule', owner = 'joint', side = 'business', tags = 't', note = 'n', "
           "pending = 1, stream = 's', category_id = 1, memo = 'mm', payee = 'p', cents = -6, "
           "day = '2026-02-12', account_id = 2;"
           "UPDATE txn SET week_key = 'w', month_key = 'm', quarter_key = 'q', year_key = 'y', "
           "dedupe_key = 'k9', netted = 1, refund = 1, absorbed_bank = 1;",
       kOutbox,
       {"txn|1|x:line|account|0", "txn|1|x:line|day|0", "txn|1|x:line|cents|0",
        "txn|1|x:line|payee|0", "txn|1|x:line|memo|0", "txn|1|x:line|category|0",
        "txn|1|x:line|stream|0", "txn|1|x:line|pending|0", "txn|1|x:line|note|0",
        "txn|1|x:line|tags|0", "txn|1|x:line|side|0", "txn|1|x:line|owner|0",
        "txn|1|x:line|side_by|0", "txn|1|x:line|merchant|0", "txn|1|x:line|hidden|0",
        "txn|1|x:line|private|0", "txn|1|x:line|external_id|0"}},
      {"every synced account column in list order, then insert and delete",
       std::string(kSyncOn) +
           "UPDATE account SET visibility = 'balance', owner = 'joint', side = 'business', "
           "amounts_reversed = 1, opening_cents = 5, closed = 1, last4 = '1234', "
           "institution = 'Bank', kind = 'savings', name = 'Main';"
           "UPDATE account SET name = 'Main', kind = 'savings';"
           "INSERT INTO account(id, name, kind, gid) VALUES (2, 'B', 'savings', 'a:b');"
           "DELETE FROM account WHERE id = 2;",
       kOutbox,
       {"account|1|a:acct|name|0", "account|1|a:acct|kind|0", "account|1|a:acct|institution|0",
        "account|1|a:acct|last4|0", "account|1|a:acct|closed|0", "account|1|a:acct|opening_cents|0",
        "account|1|a:acct|amounts_reversed|0", "account|1|a:acct|side|0",
        "account|1|a:acct|owner|0", "account|1|a:acct|visibility|0", "account|2|~|*|0",
        "account|2|a:b||1"}},
      {"every synced document column in list order, then links and delete",
       std::string(kSyncOn) +
           "INSERT INTO document(id, name, kind, added, size, content, gid) "
           "VALUES (1, 'r.pdf', 'receipt', '2026-01-01', 1, x'00', 'f:d');"
           "UPDATE document SET fields = '[1]', added = '2026-01-02', year = 2025, "
           "kind = 'bill', name = 'b.pdf';"
           "UPDATE document SET body = 'text', content = x'01', size = 9;"
           "INSERT INTO receipt_link(document_id, txn_id) VALUES (1, 1);"
           "DELETE FROM document;",
       kOutbox,
       {"document|1|~|*|0", "document|1|f:d|name|0", "document|1|f:d|kind|0",
        "document|1|f:d|year|0", "document|1|f:d|added|0", "document|1|f:d|fields|0",
        "document|1|~|txn|0", "document|1|~|txn|0", "document|1|f:d||1"}},
      {"a shared key set for the first time",
       std::string(kSyncOn) +
           "INSERT INTO sync_setting_key(key) VALUES ('new');"
           "INSERT INTO setting(key, value) VALUES ('new', 'v'), ('unshared', 'v');",
       kOutbox,
       {"setting|~|new|*|0"}},
      // What the follow-up steps have yet to go over.
      {"a new line concerns every step, the pairing only while it has no category",
       std::string(kInsertLine) + "'k-new', NULL);" +
           "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key,"
           " cents, dedupe_key, category_id) VALUES (3, 1, '2026-01-05', 'w', 'm', 'q', 'y', -9,"
           " 'k3', 1);",
       kDue,
       {"1|2026-02-11|2026-02-11|15", "1|2026-01-05|2026-01-05|7"}},
      {"a payee concerns every step, an own side the side rules and refunds",
       "UPDATE txn SET payee = 'Diner'; UPDATE txn SET side = 'business', side_by = 'rule';"
       "UPDATE txn SET side_by = NULL;",
       kDue,
       {"1|2026-02-10|2026-02-10|8", "1|2026-02-10|2026-02-10|7", "1|2026-02-10|2026-02-10|5",
        "1|2026-02-10|2026-02-10|5"}},
      {"a category, an amount or a netted mark concern splits and refunds, a refund mark refunds",
       "UPDATE txn SET category_id = 1; UPDATE txn SET cents = -600; UPDATE txn SET netted = 1;"
       "UPDATE txn SET refund = 1;",
       kDue,
       {"1|2026-02-10|2026-02-10|6", "1|2026-02-10|2026-02-10|6", "1|2026-02-10|2026-02-10|6",
        "1|2026-02-10|2026-02-10|4"}},
      {"a line moved is due where it went, and for refunds where it was",
       "INSERT INTO account(id, name, kind) VALUES (2, 'Savings', 'savings');"
       "UPDATE txn SET day = '2026-03-01', account_id = 2;",
       kDue,
       {"2|2026-03-01|2026-03-01|8", "2|2026-03-01|2026-03-01|7", "1|2026-02-10|2026-02-10|4"}},
      {"a line the pairing may file again concerns it, one it may no longer file does not",
       "UPDATE txn SET category_id = 1; UPDATE txn SET category_id = NULL;"
       "UPDATE txn SET netted = 1; UPDATE txn SET netted = 0; UPDATE txn SET refund = 1;"
       "UPDATE txn SET refund = 0;",
       kDue,
       {"1|2026-02-10|2026-02-10|6", "1|2026-02-10|2026-02-10|8", "1|2026-02-10|2026-02-10|6",
        "1|2026-02-10|2026-02-10|6", "1|2026-02-10|2026-02-10|8", "1|2026-02-10|2026-02-10|6",
        "1|2026-02-10|2026-02-10|4", "1|2026-02-10|2026-02-10|8", "1|2026-02-10|2026-02-10|4"}},
      {"notes, tags, owners, names, flags and unchanged values concern no step",
       "UPDATE txn SET note = 'n', tags = 't', owner = 'joint', merchant = 'M', hidden = 1,"
       "memo = 'x'; UPDATE txn SET payee = 'Cafe', cents = -500, private = 0;"
       "UPDATE account SET side = 'personal', visibility = 'shared';"
       "UPDATE category SET kind = 'income';",
       kDue,
       {}},
      {"a line's private mark, and its account's sharing, concern refunds and pairing",
       "UPDATE txn SET private = 1; UPDATE txn SET private = 1;"
       "UPDATE account SET visibility = 'balance';",
       kDue,
       {"1|2026-02-10|2026-02-10|12", "1|1900-01-01|2999-12-31|12"}},
      {"a deleted line concerns refunds", "DELETE FROM txn;", kDue, {"1|2026-02-10|2026-02-10|4"}},
      {"parts taken off a line concern splits, parts put on none",
       "INSERT INTO split(txn_id, category_id, cents) VALUES (1, 1, -200), (1, 2, -300);"
       "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,"
       " dedupe_key) VALUES (3, 1, '2026-02-20', 'w', 'm', 'q', 'y', -100, 'k3');"
       "DELETE FROM follow_up_due; UPDATE split SET txn_id = 3 WHERE cents = -300;"
       "DELETE FROM split WHERE cents = -200;",
       kDue,
       {"1|2026-02-10|2026-02-10|2", "1|2026-02-10|2026-02-10|2"}},
      {"an account's side concerns the side rules of all its lines",
       "UPDATE account SET side = 'business';",
       kDue,
       {"1|1900-01-01|2999-12-31|1"}},
      {"an open account's name or kind, or its opening again, concern the pairing of its lines",
       "UPDATE account SET name = 'Brokerage'; UPDATE account SET kind = 'investment';"
       "UPDATE account SET closed = 1; UPDATE account SET name = 'Old IRA';"
       "UPDATE account SET closed = 0; UPDATE account SET institution = 'Bank';",
       kDue,
       {"1|1900-01-01|2999-12-31|8", "1|1900-01-01|2999-12-31|8", "1|1900-01-01|2999-12-31|8"}},
      {"a category's new name concerns its lines' splits and refunds, in each account",
       "INSERT INTO account(id, name, kind) VALUES (2, 'Savings', 'savings');"
       "UPDATE txn SET category_id = 1;" +
           std::string(kInsertLine) + "'k-new', NULL);" +
           "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key,"
           " cents, dedupe_key, category_id) VALUES (3, 2, '2026-01-05', 'w', 'm', 'q', 'y', -9,"
           " 'k3', 1); UPDATE txn SET category_id = 1 WHERE id = 2; DELETE FROM follow_up_due;"
           "UPDATE category SET name = 'Fun times' WHERE id = 2;"
           "UPDATE category SET name = 'Groceries' WHERE id = 1;",
       kDue,
       {"1|2026-02-10|2026-02-11|6", "2|2026-01-05|2026-01-05|6"}},
      {"shared settings only, and only when changed",
       std::string(kSyncOn) +
           "UPDATE setting SET value = 'v'; UPDATE setting SET value = 'w';"
           "INSERT INTO setting(key, value) VALUES ('other', 'x');"
           "DELETE FROM setting WHERE key = 'local'; DELETE FROM setting WHERE key = 'shared';",
       "SELECT tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq",
       {"setting|~|shared|*|0", "setting|~|shared|*|0"}},
  };

  for (const Case& c : cases) {
    // All cases run inside one TEST, so without this a failure would not say which one it came
    // from. The trace ends with each pass of the loop.
    SCOPED_TRACE(c.name);
    const DbConnection conn = test_support::memory_db();
    // An ASSERT returns from the test body, so a broken setup stops the remaining cases too.
    ASSERT_TRUE(conn.execute_batch(kBase).has_value());
    // The whole batch must succeed, even where lines are refused: an insert blocked by the trash
    // raises no error, and only the row count shows it.
    auto ran = conn.execute_batch(c.statements);
    // The streamed message is evaluated only on failure, so error() is not called on a result that
    // holds a value.
    ASSERT_TRUE(ran.has_value()) << ran.error().text();
    // Compares the full list, so a missing, extra or misplaced row fails. EXPECT lets the later
    // cases still run.
    EXPECT_EQ(dump(conn, c.query), c.rows);
  }
}

// Covers what the table can't: the change count a caller sees, and values that depend on the clock
// or on chance. The parts share one database and their order matters, because the later queries
// rely on the note update being the one change recorded so far.
TEST(TriggersTest, TrashRefusalIsSilentAndOutboxRowsAreStamped) {
  const DbConnection conn = test_support::memory_db();
  ASSERT_TRUE(conn.execute_batch(kBase).has_value());
  // Only the dedupe key is stored, and the insert below passes a NULL external id, so the refusal
  // rests on the key alone.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) "
                                 "VALUES (9, '2026-03-01', '{}', 'k-gone');")
                  .has_value());
  // Closes the open statement with a bound ?1, so the trigger is also met by a parameter instead
  // of a literal.
  auto inserted = conn.execute(std::string(kInsertLine) + "?1, NULL)", {"k-gone"});
  ASSERT_TRUE(inserted.has_value()) << inserted.error().text();
  // Success with a count of 0 is how a caller can tell a refused line from an inserted one, which
  // would count 1.
  EXPECT_EQ(*inserted, 0);

  // Turned on only now, so the outbox is still empty when the note is updated.
  ASSERT_TRUE(conn.execute_batch(kSyncOn).has_value());
  // Read before the update, so that it can serve as a lower bound for the stamp. In milliseconds
  // since the Unix epoch, the unit expected in the ms column.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // One changed field writes exactly one outbox row and one history row, so the queries below need
  // no ORDER BY or further filter to find it.
  ASSERT_TRUE(conn.execute_batch("UPDATE txn SET note = 'n'").has_value());
  const std::int64_t ms =
      conn.query_row("SELECT ms FROM sync_outbox", {}, [](const Row& r) { return r.int64(0); })
          .value();
  // The second of slack lets a stamp cut to whole seconds pass: that loses at most 999 ms. A stamp
  // in seconds instead of milliseconds would be far too small and fail.
  EXPECT_GE(ms, before - 1000);
  // A minute of room for a slow run, yet tight enough to reject a stamp in microseconds.
  EXPECT_LE(ms, before + 60000);

  // History times are local times of now, "YYYY-MM-DD HH:MM:SS".
  const std::string at = conn.query_row("SELECT at FROM txn_history WHERE field = 'note'", {},
                                        [](const Row& r) { return r.text(0); })
                             .value();
  // regex_match must cover the whole string, so a trailing fraction or zone suffix fails. This
  // checks the form alone; the next check covers the value.
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << at;
  // Both sides are local wall times read as if they were UTC, so the offset cancels out. At UTC+2
  // a correct stamp differs by about 0 seconds, while one written in UTC would be 7200 off and
  // fail, though on a machine set to UTC the two look alike. The single expected "1" also proves
  // that history holds one row: the refused insert added none.
  EXPECT_EQ(
      dump(conn, "SELECT abs(unixepoch(at) - unixepoch('now', 'localtime')) < 60 FROM txn_history"),
      std::vector<std::string>{"1"});

  // A new account gets a random household id.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO account(id, name, kind) VALUES (5, 'N', 'other')")
                  .has_value());
  // The insert above names no gid, so what is read here was filled in by the trigger.
  const std::string gid = conn.query_row("SELECT gid FROM account WHERE id = 5", {},
                                         [](const Row& r) { return r.text(0); })
                              .value();
  // The value is random, so only its form can be checked: "a:" and 32 lowercase hex digits, 34
  // characters in all, the same length as the random gids of lines, splits and documents.
  EXPECT_TRUE(std::regex_match(gid, std::regex("a:[0-9a-f]{32}"))) << gid;
}

}  // namespace
}  // namespace fin_db
