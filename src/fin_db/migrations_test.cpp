/*
 * Runs the numbered schema steps on real databases and compares what they leave with literal
 * expectations. The schema tests start from test_support::memory_db(), which is already at version
 * 41. The upgrade tests start from blank(), bring it to an older version with run_steps_to(),
 * insert rows of that age and then call migrations::migrate(), so the later steps work on data and
 * not on empty tables. That order matters: rows inserted after migrate() would meet the final
 * triggers and not the step under test. Results are read back through int_of(), names_of() and
 * dump(), which gives one string per row with its columns joined by "|".
 */
#include "fin_db/migrations.h"

#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_core/test_folder.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/synced_table.h"
#include "fin_db/test_support.h"

namespace fin_db {
namespace {

// value() throws when the query gave no value, and GoogleTest turns the exception into a failure
// of the running test, so callers compare the number without a check of their own.
std::int64_t int_of(const DbConnection& conn, const std::string& sql) {
  return conn.query_row(sql, {}, [](const Row& r) { return r.int64(0); }).value();
}

// The name filter leaves out what SQLite makes for itself, such as the sqlite_autoindex_ entries
// behind PRIMARY KEY and UNIQUE, so the result holds the names that the steps chose. ORDER BY name
// compares bytes, so an expected list has to be sorted the same way: "account" comes before
// "account_gid", and "_" before the lower-case letters.
std::vector<std::string> names_of(const DbConnection& conn, const char* type) {
  return conn
      .query_list(
          "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
          "ORDER BY name",
          {type}, [](const Row& r) { return r.text(0); })
      .value();
}

using test_support::dump;

// Opening runs no step: the database has no tables and its user_version is 0. A test that needs an
// older schema has to start here, since steps can't be taken back from a memory_db().
DbConnection blank() {
  return std::move(DbConnection::open_in_memory().value());
}

// Brings a blank database to `version` with the released steps, without the runner.
void run_steps_to(const DbConnection& conn, int version) {
  // Step n is entry n - 1 of the array, so version 5 runs entries 0 to 4. The version asked for
  // must not exceed kLatestVersion, or the index leaves the array.
  for (int n = 1; n <= version; ++n) {
    // ASSERT_TRUE needs a void function and returns from that function alone, so on a failure the
    // helper stops before the version is stamped, while the calling test goes on with the failure
    // recorded. The printed n names the step.
    ASSERT_TRUE(
        conn.execute_batch(migrations::MIGRATIONS[static_cast<std::size_t>(n - 1)]).has_value())
        << n;
  }
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = " + std::to_string(version)).has_value());
}

TEST(MigrationsTest, FreshFileReachesTheFinalSchema) {
  const DbConnection conn = test_support::memory_db();
  // A literal and not kLatestVersion, so a new step fails here until the number is raised and the
  // lists below have been looked at again.
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 41);
  // SQLite keeps this switch per connection and not in the file, so this checks how the connection
  // was opened, not what the steps did. The cascades and the foreign key refusal tested further
  // down depend on it.
  EXPECT_EQ(int_of(conn, "PRAGMA foreign_keys"), 1);

  // The whole vectors are compared, so a table too many fails as well as one missing. The list is
  // used again below to look for rows the steps left behind.
  const std::vector<std::string> tables = {"account",
                                           "account_total",
                                           "bank_account",
                                           "bank_reconciled",
                                           "category",
                                           "day_total",
                                           "document",
                                           "follow_up_due",
                                           "follow_up_seen",
                                           "history_actor",
                                           "import_span",
                                           "person",
                                           "receipt_link",
                                           "setting",
                                           "split",
                                           "sync_conflict",
                                           "sync_cursor",
                                           "sync_field",
                                           "sync_mark",
                                           "sync_once_due",
                                           "sync_origin",
                                           "sync_outbox",
                                           "sync_partner_category",
                                           "sync_rowless",
                                           "sync_setting_key",
                                           "sync_state",
                                           "sync_tomb",
                                           "txn",
                                           "txn_history",
                                           "txn_trash"};
  EXPECT_EQ(names_of(conn, "table"), tables);

  // Unique columns whose index SQLite made itself are missing here because names_of() filters them
  // out: category.name and txn.dedupe_key are unique too, which CheckAndUniqueConstraints shows by
  // their error messages.
  const std::vector<std::string> indexes = {
      "account_gid",         "document_gid",     "follow_up_due_steps",
      "import_span_account", "receipt_link_txn", "split_gid",
      "split_txn",           "txn_account",      "txn_day",
      "txn_external",        "txn_gid",          "txn_history_txn",
      "txn_month",           "txn_quarter",      "txn_refund_day",
      "txn_trash_copy_of",   "txn_trash_dedupe", "txn_trash_external",
      "txn_trash_gid",       "txn_week",         "txn_year"};
  EXPECT_EQ(names_of(conn, "index"), indexes);

  // SQLite drops a table's triggers together with the table, so a step that rebuilds a table has
  // to create them again. One that was forgotten shows up here as a missing name. A changed body
  // does not, since the list holds names alone.
  const std::vector<std::string> triggers = {"account_gid_new",
                                             "account_total_del",
                                             "account_total_ins",
                                             "account_total_upd",
                                             "day_total_category_del",
                                             "day_total_category_ins",
                                             "day_total_category_upd",
                                             "day_total_split_del_after",
                                             "day_total_split_del_before",
                                             "day_total_split_ins_after",
                                             "day_total_split_ins_before",
                                             "day_total_split_upd_after",
                                             "day_total_split_upd_before",
                                             "day_total_txn_category",
                                             "day_total_txn_del",
                                             "day_total_txn_ins",
                                             "day_total_txn_upd_after",
                                             "day_total_txn_upd_before",
                                             "document_gid_new",
                                             "follow_up_account_sharing",
                                             "follow_up_account_side",
                                             "follow_up_account_trades",
                                             "follow_up_category_name",
                                             "follow_up_split_del",
                                             "follow_up_split_move",
                                             "follow_up_txn_del",
                                             "follow_up_txn_ins",
                                             "follow_up_txn_private",
                                             "follow_up_txn_unfiled",
                                             "follow_up_txn_upd",
                                             "split_gid_new",
                                             "sync_account_del",
                                             "sync_account_ins",
                                             "sync_account_upd",
                                             "sync_document_del",
                                             "sync_document_ins",
                                             "sync_document_upd",
                                             "sync_partner_category_gone",
                                             "sync_partner_category_made",
                                             "sync_receipt_delete",
                                             "sync_receipt_insert",
                                             "sync_receipt_update",
                                             "sync_rowless_account_del",
                                             "sync_rowless_account_gid",
                                             "sync_rowless_document_del",
                                             "sync_rowless_document_gid",
                                             "sync_rowless_field_ins",
                                             "sync_rowless_field_upd",
                                             "sync_rowless_txn_del",
                                             "sync_rowless_txn_gid",
                                             "sync_setting_del",
                                             "sync_setting_ins",
                                             "sync_setting_upd",
                                             "sync_split_delete",
                                             "sync_split_insert",
                                             "sync_split_update",
                                             "sync_txn_del",
                                             "sync_txn_ins",
                                             "sync_txn_upd",
                                             "txn_gid_new",
                                             "txn_history_added",
                                             "txn_history_category",
                                             "txn_history_hidden",
                                             "txn_history_merchant",
                                             "txn_history_note",
                                             "txn_history_owner",
                                             "txn_history_side",
                                             "txn_history_tags",
                                             "txn_trash_keeps_deleted"};
  EXPECT_EQ(names_of(conn, "trigger"), triggers);
  EXPECT_EQ(names_of(conn, "view"), std::vector<std::string>{"day_total_share"});

  // The final columns of the ledger tables, in order.
  auto columns = [&](const char* table) {
    return conn
        .query_list("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table},
                    [](const Row& r) { return r.text(0); })
        .value();
  };
  // The order counts as well as the names. ALTER TABLE ADD COLUMN puts a new column at the end, so
  // "visibility" comes last here, and a step that rebuilt the table with its columns in another
  // order would fail although no name had changed.
  EXPECT_EQ(columns("account"),
            (std::vector<std::string>{"id", "name", "kind", "institution", "last4", "closed",
                                      "opening_cents", "amounts_reversed", "side", "owner", "gid",
                                      "visibility"}));
  EXPECT_EQ(columns("txn"),
            (std::vector<std::string>{
                "id",         "account_id",  "day",     "week_key", "month_key",     "quarter_key",
                "year_key",   "cents",       "payee",   "memo",     "category_id",   "stream",
                "dedupe_key", "external_id", "pending", "note",     "tags",          "netted",
                "refund",     "side",        "owner",   "side_by",  "absorbed_bank", "merchant",
                "hidden",     "gid",         "private"}));
  EXPECT_EQ(columns("split"), (std::vector<std::string>{"id", "txn_id", "category_id", "cents",
                                                        "side", "owner", "gid"}));

  // The rows of the whole file: sync_state's, and what household sync does once at its first pass.
  EXPECT_EQ(dump(conn, "SELECT k, on_, applying FROM sync_state"),
            std::vector<std::string>{"1|0|0"});
  EXPECT_EQ(dump(conn, "SELECT what FROM sync_once_due ORDER BY what"),
            (std::vector<std::string>{"line twins", "partner marks"}));
  // The two tables skipped are the ones whose rows were checked just above. Every other table has
  // to be empty, so a step that seeds rows must be given its own expectation here. The name is
  // joined into the text because SQLite can't bind a table name.
  for (const std::string& table : tables) {
    if (table == "sync_state" || table == "sync_once_due") continue;
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM " + table), 0) << table;
  }
}

// Every column's declared type, NOT NULL ("nn"), default ("=...") and key position ("pk"), and
// every foreign key with its delete action: the steps are stored format, so an edit of a released
// step that changes any of these shows up here.
TEST(MigrationsTest, FinalColumnsDefaultsAndForeignKeys) {
  const DbConnection conn = test_support::memory_db();
  // Folds a table into one string, so a difference shows the whole table in the failure message.
  // For example, opening_cents, declared INTEGER NOT NULL DEFAULT 0, becomes "opening_cents
  // INTEGER nn =0".
  auto form = [&](const std::string& table) {
    const auto columns =
        conn.query_list(
                "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) "
                "ORDER BY cid",
                {table},
                [](const Row& r) {
                  std::string c = r.text(0) + " " + r.text(1);
                  // SQLite reports the declared NOT NULL here. An INTEGER PRIMARY KEY is not
                  // flagged by itself, which is why the ids read "id INTEGER pk1" without "nn".
                  if (r.flag(2)) c += " nn";
                  // The default comes back as its SQL text, so a string keeps its quotes: "=''" is
                  // an empty string as default, while a column with no default gives NULL and adds
                  // nothing.
                  if (auto d = r.optional_text(3)) c += " =" + *d;
                  // pk is the column's place within the primary key, counted from 1, and 0 outside
                  // it. sync_field's key reads pk1, pk2, pk3 for tbl, gid, field, so a reordered
                  // key is noticed and not just a changed set of columns.
                  if (const std::int64_t pk = r.int64(4); pk > 0) c += " pk" + std::to_string(pk);
                  return c;
                })
            .value();
    std::string joined;
    for (const std::string& c : columns) joined += (joined.empty() ? "" : ", ") + c;
    // A table that doesn't exist gives no rows and so an empty string, not an error. The
    // comparison below then fails with the table's name beside it.
    return joined;
  };
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"account",
       "id INTEGER pk1, name TEXT nn, kind TEXT nn, institution TEXT, last4 TEXT, closed INTEGER "
       "nn =0, opening_cents INTEGER nn =0, amounts_reversed INTEGER, side TEXT nn ='personal', "
       "owner TEXT, gid TEXT, visibility TEXT nn ='shared'"},
      {"category", "id INTEGER pk1, name TEXT nn, parent INTEGER, kind TEXT nn"},
      {"txn",
       "id INTEGER pk1, account_id INTEGER nn, day TEXT nn, week_key TEXT nn, month_key TEXT nn, "
       "quarter_key TEXT nn, year_key TEXT nn, cents INTEGER nn, payee TEXT nn ='', memo TEXT nn "
       "='', category_id INTEGER, stream TEXT, dedupe_key TEXT, external_id TEXT, pending INTEGER "
       "nn =0, note TEXT nn ='', tags TEXT nn ='', netted INTEGER nn =0, refund INTEGER nn =0, "
       "side TEXT, owner TEXT, side_by TEXT, absorbed_bank INTEGER nn =0, merchant TEXT, hidden "
       "INTEGER nn =0, gid TEXT, private INTEGER nn =0"},
      {"split",
       "id INTEGER pk1, txn_id INTEGER nn, category_id INTEGER nn, cents INTEGER nn, side TEXT, "
       "owner TEXT, gid TEXT"},
      {"person", "id INTEGER pk1, name TEXT nn, birth_date TEXT nn, dependent INTEGER nn =0"},
      {"setting", "key TEXT pk1, value TEXT nn"},
      {"document",
       "id INTEGER pk1, name TEXT nn, kind TEXT nn, year INTEGER, added TEXT nn, size INTEGER nn, "
       "fields TEXT nn ='[]', body TEXT nn ='', content BLOB nn, gid TEXT"},
      {"receipt_link", "document_id INTEGER pk1, txn_id INTEGER nn"},
      {"bank_account", "bank_account_id TEXT pk1, item_id TEXT nn, account_id INTEGER nn"},
      {"bank_reconciled", "external_id TEXT pk1, account_id INTEGER nn"},
      {"import_span", "id INTEGER pk1, account_id INTEGER nn, first_day TEXT nn, last_day TEXT nn"},
      {"txn_trash",
       "id INTEGER pk1, deleted_at TEXT nn, row_json TEXT nn, splits_json TEXT nn ='[]', "
       "links_json TEXT nn ='[]', dedupe_key TEXT, external_id TEXT"},
      {"history_actor", "k INTEGER pk1, who TEXT nn"},
      {"txn_history",
       "id INTEGER pk1, txn_id INTEGER nn, at TEXT nn, field TEXT nn, before TEXT, after TEXT, "
       "who TEXT nn"},
      {"sync_state", "k INTEGER pk1, on_ INTEGER nn =0, applying INTEGER nn =0"},
      {"sync_outbox",
       "seq INTEGER pk1, tbl TEXT nn, rid INTEGER, gid TEXT, field TEXT nn, del INTEGER nn =0, "
       "ms INTEGER nn, old_value TEXT, old_known INTEGER nn =0"},
      {"sync_field",
       "tbl TEXT nn pk1, gid TEXT nn pk2, field TEXT nn pk3, at TEXT nn, value TEXT nn ='null'"},
      {"sync_tomb", "tbl TEXT nn pk1, gid TEXT nn pk2, at TEXT nn"},
      {"sync_conflict",
       "id INTEGER pk1, tbl TEXT nn, gid TEXT nn, field TEXT nn, kept TEXT nn, lost TEXT nn, "
       "lost_at TEXT nn, at TEXT nn, settled INTEGER nn =0"},
      {"sync_cursor", "device TEXT pk1, seq INTEGER nn"},
      {"sync_setting_key", "key TEXT pk1"},
      {"sync_origin", "tbl TEXT nn pk1, gid TEXT nn pk2"},
      {"sync_rowless", "tbl TEXT nn pk1, gid TEXT nn pk2"},
      {"account_total", "account_id INTEGER pk1, cents BLOB nn"},
      {"day_total",
       "day TEXT pk1, money_in BLOB nn, money_out BLOB nn, lines BLOB nn, all_lines BLOB nn, "
       "cents BLOB nn"},
      {"follow_up_due",
       "id INTEGER pk1, txn_id INTEGER, account_id INTEGER, first_day TEXT nn, last_day TEXT nn, "
       "steps INTEGER nn"},
      {"follow_up_seen", "step INTEGER pk1, closed_months TEXT nn, rules TEXT nn"},
      {"sync_mark", "gid TEXT nn pk1"},
      {"sync_once_due", "what TEXT nn pk1"},
      {"sync_partner_category", "id INTEGER pk1"},
  };
  // Matches the number of names in FreshFileReachesTheFinalSchema, so an entry can't be dropped
  // from this list unnoticed.
  ASSERT_EQ(expected.size(), 30u);
  for (const auto& [table, columns] : expected) EXPECT_EQ(form(table), columns) << table;

  EXPECT_EQ(dump(conn,
                 "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master "
                 "m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 1, 2"),
            (std::vector<std::string>{
                "bank_account|account_id|account|id|CASCADE",
                "bank_reconciled|account_id|account|id|CASCADE",
                "category|parent|category|id|NO ACTION",
                "import_span|account_id|account|id|CASCADE",
                "receipt_link|document_id|document|id|CASCADE",
                "receipt_link|txn_id|txn|id|CASCADE",
                "split|category_id|category|id|NO ACTION",
                "split|txn_id|txn|id|CASCADE",
                "txn|account_id|account|id|CASCADE",
                "txn|category_id|category|id|NO ACTION",
            }));
  // Indexes: unique or not, partial or not, and their columns.
  EXPECT_EQ(dump(conn,
                 "SELECT i.name, i.\"unique\", i.partial, (SELECT group_concat(name, ',') FROM "
                 "(SELECT name FROM pragma_index_info(i.name) ORDER BY seqno)) FROM sqlite_master "
                 "m, pragma_index_list(m.name) i WHERE m.type = 'table' AND i.origin = 'c' "
                 "ORDER BY 1"),
            (std::vector<std::string>{
                "account_gid|1|0|gid",
                "document_gid|1|0|gid",
                "follow_up_due_steps|0|0|steps",
                "import_span_account|0|0|account_id",
                "receipt_link_txn|0|0|txn_id",
                "split_gid|1|0|gid",
                "split_txn|0|0|txn_id",
                "txn_account|0|0|account_id,day",
                "txn_day|0|0|day",
                "txn_external|1|1|external_id",
                "txn_gid|1|0|gid",
                "txn_history_txn|0|0|txn_id,id",
                "txn_month|0|0|month_key",
                "txn_quarter|0|0|quarter_key",
                "txn_refund_day|0|1|account_id,day",
                "txn_trash_copy_of|0|0|~",
                "txn_trash_dedupe|0|0|dedupe_key",
                "txn_trash_external|0|0|external_id",
                "txn_trash_gid|0|0|~",
                "txn_week|0|0|week_key",
                "txn_year|0|0|year_key",
            }));
}

// The value lists and single-row tables refuse what they do not allow; unique columns allow
// repeated NULLs.
TEST(MigrationsTest, CheckAndUniqueConstraints) {
  struct Case {
    const char* statement;
    const char* error;  // how the message begins; empty: the statement succeeds
  };
  // Each refused statement breaks one rule alone, so the message can't come from another. The two
  // inserts of a repeated line show it: the first repeats the key 'k' with a NULL external id, the
  // second repeats 'E' under the new key 'k2'. The last case adds two lines with neither value,
  // which SQLite accepts because NULLs count as different in a unique index.
  const Case cases[] = {
      {"INSERT INTO account(name, kind) VALUES ('A', 'brokerage')",
       "CHECK constraint failed: kind"},
      {"UPDATE account SET side = 'work'", "CHECK constraint failed: side"},
      {"UPDATE account SET visibility = 'hidden'", "CHECK constraint failed: visibility"},
      {"INSERT INTO category(name, kind) VALUES ('C', 'spending')",
       "CHECK constraint failed: kind"},
      {"INSERT INTO category(name, kind) VALUES ('Food', 'income')",
       "UNIQUE constraint failed: category.name"},
      {"UPDATE txn SET side = 'Personal'", "CHECK constraint failed: side"},
      {"UPDATE txn SET side_by = 'user'", "CHECK constraint failed: side_by"},
      {"UPDATE txn SET side = 'business', side_by = 'refund'", ""},
      {"INSERT INTO split(txn_id, category_id, cents, side) VALUES (1, 1, 1, 'x')",
       "CHECK constraint failed: side"},
      {"INSERT INTO split(txn_id, category_id, cents) VALUES (1, 9, 1)",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO history_actor(k, who) VALUES (2, 'you')", "CHECK constraint failed: k = 1"},
      {"INSERT INTO sync_state(k) VALUES (2)", "CHECK constraint failed: k = 1"},
      {"INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
       "dedupe_key, external_id) VALUES (1, 'd', 'w', 'm', 'q', 'y', 1, 'k', NULL)",
       "UNIQUE constraint failed: txn.dedupe_key"},
      {"INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
       "dedupe_key, external_id) VALUES (1, 'd', 'w', 'm', 'q', 'y', 1, 'k2', 'E')",
       "UNIQUE constraint failed: txn.external_id"},
      {"INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents) "
       "VALUES (1, 'd', 'w', 'm', 'q', 'y', 1), (1, 'd', 'w', 'm', 'q', 'y', 2)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // A new database for each case, since the statements that succeed change rows and would
    // otherwise alter what the next case meets.
    const DbConnection conn = test_support::memory_db();
    ASSERT_TRUE(conn.execute_batch(R"sql(
      INSERT INTO account(id, name, kind) VALUES (1, 'A', 'checking');
      INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense');
      INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                      dedupe_key, external_id) VALUES (1, 1, 'd', 'w', 'm', 'q', 'y', 1, 'k', 'E');
    )sql")
                    .has_value());
    auto ran = conn.execute_batch(c.statement);
    if (*c.error == '\0') {
      EXPECT_TRUE(ran.has_value()) << ran.error().text();
    } else {
      // Reading error() is allowed only on a result without a value, so the test has to stop here
      // if the statement went through. The comparison uses message and not text(), because text()
      // puts the kind of error in front, as in "database error: ...".
      ASSERT_FALSE(ran.has_value());
      // A failed CHECK names its expression after the column.
      EXPECT_TRUE(ran.error().message.starts_with(c.error)) << ran.error().message;
    }
  }
}

// The callback for sqlite3_trace_v2. The second argument is the pointer given at registration,
// here the test's own int, so the hook must be taken off before that int goes out of scope.
int count_statements(unsigned, void* ctx, void*, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST(MigrationsTest, CurrentFileRunsOnlyTheVersionRead) {
  // The steps that build this database have run before the hook is set, so they don't count.
  const DbConnection conn = test_support::memory_db();
  int statements = 0;
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statements, &statements);
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  // One statement is what reading the version takes, so none is left for a BEGIN: opening a
  // current file starts no transaction and takes no write lock.
  EXPECT_EQ(statements, 1);
}

// Another process migrates the same new file at the same time: here a second connection runs
// every remaining step just as this one begins its third. This one must skip what the other
// committed instead of running step 3 again ("table person already exists" ...).
struct OtherOpener {
  // Not owned. It points at the test's second connection, which has no trace hook of its own, so
  // the BEGINs of the nested run are not counted and can't start another one.
  const DbConnection* other = nullptr;
  // Counts the BEGINs of the traced connection alone, one for each step it tries.
  int begins = 0;
  // A default-made expected<void> already holds success, so this says nothing until on_statement()
  // has assigned it. The test therefore checks begins before it trusts the result.
  std::expected<void, DbError> result;

  // Static because SQLite calls it as a plain C function. The object comes back through the
  // context pointer, and for a statement event the last argument is the SQL text.
  static int on_statement(unsigned, void* self, void*, void* sql) {
    auto* opener = static_cast<OtherOpener*>(self);
    // The && keeps the counter still for other statements. SQLite reports a statement before it
    // runs, so at the third BEGIN this connection has committed steps 1 and 2 and holds no lock,
    // and the other one is free to write steps 3 to 41. Once the lock had been taken, the nested
    // run would wait for a connection that can't go on until the callback returns.
    if (std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN") &&
        ++opener->begins == 3) {
      opener->result = migrations::migrate(*opener->other);
    }
    return 0;
  }
};

TEST(MigrationsTest, StepsAnotherConnectionCommittedAreSkipped) {
  fin_core::testing::TestFolder folder;
  // Needs a real file: two plain in-memory connections would each have a database of their own.
  // The folder is declared before the connections and is therefore destroyed after them.
  const std::string path = (folder / "vantry.db").string();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const DbConnection conn = std::move(DbConnection::open(path, flags).value());
  const DbConnection other = std::move(DbConnection::open(path, flags).value());
  OtherOpener opener;
  opener.other = &other;
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, &OtherOpener::on_statement, &opener);
  auto migrated = migrations::migrate(conn);
  // opener is destroyed before conn, as locals go in reverse order, so the hook has to come off
  // while both still exist.
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  // Exactly 3 proves two things: the other connection did run its steps, and this one, on finding
  // version 41 inside its third transaction, began no further one.
  ASSERT_EQ(opener.begins, 3);
  ASSERT_TRUE(opener.result.has_value()) << opener.result.error().text();
  ASSERT_TRUE(migrated.has_value()) << migrated.error().text();
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 41);
  EXPECT_EQ(names_of(conn, "table").size(), 30u);
  // The row that the steps put into sync_state is there once, as in a file migrated by a single
  // connection.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM sync_state"), 1);
}

TEST(MigrationsTest, NewerFileIsRefusedAndLeftAlone) {
  const DbConnection conn = blank();
  // 42 is kLatestVersion + 1, the lowest version that has to be refused.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 42").has_value());
  auto result = migrations::migrate(conn);
  ASSERT_FALSE(result.has_value());
  // The whole text is compared because the user reads it. It holds the file's version and the
  // highest one this program reads, so a new step changes the numbers here too.
  EXPECT_EQ(result.error().text(),
            "invalid: This data was saved by a newer version of Vantry (database version 42; this "
            "copy reads up to 41). Update Vantry to open it.");
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 42);
  // An empty sqlite_master shows that the version was checked before a step could run, and not
  // after some of them had been tried.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM sqlite_master"), 0);
}

TEST(MigrationsTest, NegativeVersionCountsAsZero) {
  const DbConnection conn = blank();
  // SQLite stores user_version as a signed number, so a file can hold a negative one. Used as it
  // stands, -3 would index in front of MIGRATIONS. Taken as 0, it makes migrate() run the full
  // list.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = -3").has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 41);
  EXPECT_EQ(names_of(conn, "table").size(), 30u);
}

TEST(MigrationsTest, FailingStepRollsBackAndTheNextRunResumes) {
  const DbConnection conn = blank();
  run_steps_to(conn, 5);
  // Step 6 creates bank_account; a table of that name makes it fail after its ALTERs ran.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE bank_account (x)").has_value());
  auto failed = migrations::migrate(conn);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "database error: table bank_account already exists");
  // The version has to go back together with the schema. Had it moved to 6, the next run would
  // pass over a step whose changes were undone.
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 5);
  // Autocommit is on again when no transaction is open. One left open by the failed step would
  // make the BEGIN of the next run fail.
  EXPECT_TRUE(conn.is_autocommit());
  // SQLite rolls back schema changes like other writes, so the column that step 6 had already
  // added is gone again. If it stayed, the second run would fail on a duplicate column even after
  // the table in its way was dropped.
  EXPECT_EQ(
      int_of(conn, "SELECT count(*) FROM pragma_table_info('txn') WHERE name = 'external_id'"), 0);

  // With the obstacle gone the same connection carries on from version 5: step 6 runs again from
  // its beginning, followed by the rest.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE bank_account").has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 41);
}

TEST(MigrationsTest, UpgradeFromElevenBackfillsSpansAndGids) {
  const DbConnection conn = blank();
  run_steps_to(conn, 11);
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking'), (2, 'Card', 'credit'),
                                               (3, 'Linked', 'savings');
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                    dedupe_key, external_id) VALUES
      (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, '1|2026-02-10|-500|Cafe|#1', NULL),
      (2, 1, '2026-01-05', 'w', 'm', 'q', 'y', -900, '1|2026-01-05|-900|Shop|#1', NULL),
      (3, 1, '2025-06-01', 'w', 'm', 'q', 'y', -100, 'bank|item|E1', 'E1'),
      (4, 2, '2026-03-01', 'w', 'm', 'q', 'y', 2500, 'no-bar', NULL),
      (5, 2, '2026-03-04', 'w', 'm', 'q', 'y', 700, NULL, NULL),
      (6, 2, '2026-03-02', 'w', 'm', 'q', 'y', 100, '2|2026-03-02|100|X|#1', NULL),
      (7, 2, '2026-03-02', 'w', 'm', 'q', 'y', 100, '1|2026-03-02|100|X|#1', NULL),
      (8, 3, '2026-01-01', 'w', 'm', 'q', 'y', 100, 'bank|E2', 'E2');
    INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense');
    INSERT INTO split(txn_id, category_id, cents) VALUES (1, 1, -500);
  )sql")
                  .has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());

  // Step 12: one span per account over its lines without an external id.
  EXPECT_EQ(
      dump(conn, "SELECT account_id, first_day, last_day FROM import_span ORDER BY account_id"),
      (std::vector<std::string>{"1|2026-01-05|2026-02-10", "2|2026-03-01|2026-03-04"}));

  // Step 22.
  const std::regex account_gid("a:[0-9a-f]{32}");
  // The upgrade gives accounts random ids, so they have to be read back: the expected line ids
  // further down are built from them.
  const std::string a1 = conn.query_row("SELECT gid FROM account WHERE id = 1", {},
                                        [](const Row& r) { return r.text(0); })
                             .value();
  const std::string a2 = conn.query_row("SELECT gid FROM account WHERE id = 2", {},
                                        [](const Row& r) { return r.text(0); })
                             .value();
  EXPECT_TRUE(std::regex_match(a1, account_gid)) << a1;
  EXPECT_NE(a1, a2);
  const auto gids = dump(conn, "SELECT gid FROM txn ORDER BY id");
  // Stops the test before the indexing below could leave the vector. gids[i] belongs to line i +
  // 1.
  ASSERT_EQ(gids.size(), 8u);
  // The ids step 22 made of the keys, which never left this file: step 33 gives them their
  // digest form.
  EXPECT_EQ(gids[0], line_gid_digest(a1 + "|2026-02-10|-500|Cafe|#1"));
  // The key's first part is the account's row number. For the id it is replaced by the account's
  // gid, so '1|2026-01-05|-900|Shop|#1' is digested as a1 followed by "|2026-01-05|-900|Shop|#1".
  EXPECT_EQ(gids[1], line_gid_digest(a1 + "|2026-01-05|-900|Shop|#1"));
  EXPECT_EQ(gids[2], "x:E1");
  const std::regex random_txn("t:[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(gids[3], random_txn)) << gids[3];
  EXPECT_TRUE(std::regex_match(gids[4], random_txn)) << gids[4];
  EXPECT_NE(gids[3], gids[4]);
  // Two keys that differ only before the first "|" in one account: the second would repeat the
  // first one's id, so it gets a random one and the upgrade still completes.
  EXPECT_EQ(gids[5], line_gid_digest(a2 + "|2026-03-02|100|X|#1"));
  EXPECT_TRUE(std::regex_match(gids[6], random_txn)) << gids[6];
  EXPECT_EQ(gids[7], "x:E2");
  EXPECT_TRUE(
      std::regex_match(dump(conn, "SELECT gid FROM split")[0], std::regex("s:[0-9a-f]{32}")));
}

// Step 31 on a file with a household's history: the gids kept without a row are noted, and a
// damaged trash entry neither stops the trash's index nor is found by it.
TEST(MigrationsTest, UpgradeFromThirtyNotesRowlessGidsAndIndexesTheTrash) {
  const DbConnection conn = blank();
  run_steps_to(conn, 30);
  // sync_field holds states for gids with and without a row: 't:here' and 'a:1' have one,
  // 't:waits' and 'a:gone' have none. The setting is there because it has no gid row either, yet
  // must not be noted. Trash entry 3 is JSON cut off in the middle.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1');
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, gid)
      VALUES (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:here');
    INSERT INTO sync_field(tbl, gid, field, at, value) VALUES
      ('txn', 't:here', 'payee', 's', '"Cafe"'), ('txn', 't:waits', 'payee', 's', '"Deli"'),
      ('txn', 't:waits', 'memo', 's', '""'), ('account', 'a:1', 'name', 's', '"Checking"'),
      ('account', 'a:gone', 'name', 's', '"Old"'), ('setting', 'user_rules', 'x', 's', '1');
    INSERT INTO txn_trash(id, deleted_at, row_json) VALUES
      (2, '2026-03-01', '{"id": 2, "gid": "t:deleted"}'), (3, '2026-03-01', '{"id": 3,');
  )sql")
                  .has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  // 't:waits' has two kept fields but appears once, as (tbl, gid) is the key of sync_rowless.
  EXPECT_EQ(dump(conn, "SELECT tbl, gid FROM sync_rowless ORDER BY 1, 2"),
            (std::vector<std::string>{"account|a:gone", "txn|t:waits"}));
  // INDEXED BY makes the query fail if the index can't serve it, so a result proves that it was
  // used. SQLite matches an index on an expression only when the query has the same expression, so
  // look-ups must repeat this CASE as it stands. The json_valid test comes first because
  // json_extract raises an error on malformed text, which entry 3 would cause.
  EXPECT_EQ(dump(conn,
                 "SELECT id FROM txn_trash INDEXED BY txn_trash_gid WHERE CASE WHEN "
                 "json_valid(row_json) THEN json_extract(row_json, '$.gid') END = 't:deleted'"),
            std::vector<std::string>{"2"});
}

// Step 32 lists the lines whose mark a partner set, from the kept mark of each private line.
TEST(MigrationsTest, UpgradeFromThirtyOneListsThePartnersMarks) {
  const DbConnection conn = blank();
  run_steps_to(conn, 31);
  // This file's own device is 'aaaa'. Each line but the first fails one condition: 't:mine' was
  // marked by this device, 't:cleared' is no longer private, the kept value of 't:unsent' is 0
  // although the line is private, and the stamp of 't:torn' is broken JSON, which must not stop
  // the upgrade.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO setting(key, value) VALUES ('sync.device', 'aaaa');
    INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1');
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, gid,
                    private)
      VALUES (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:theirs', 1),
             (2, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:mine', 1),
             (3, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:cleared', 0),
             (4, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:unsent', 1),
             (5, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:torn', 1);
    INSERT INTO sync_field(tbl, gid, field, at, value) VALUES
      ('txn', 't:theirs', 'private', '{"ms":5,"n":0,"dev":"bbbb"}', '1'),
      ('txn', 't:mine', 'private', '{"ms":5,"n":0,"dev":"aaaa"}', 'true'),
      ('txn', 't:cleared', 'private', '{"ms":5,"n":0,"dev":"bbbb"}', '1'),
      ('txn', 't:unsent', 'private', '{"ms":5,"n":0,"dev":"bbbb"}', '0'),
      ('txn', 't:torn', 'private', '{"ms":5,', '1');
  )sql")
                  .has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(dump(conn, "SELECT gid FROM sync_mark ORDER BY 1"),
            std::vector<std::string>{"t:theirs"});
}

// Step 33 on a file whose lines carry ids holding their keys: an id of a statement key that
// never left this file takes its digest form, wherever it is kept (the line, its trash entry, a
// change waiting to go out); one the partner may know (kept with a field, a delete stamp, an
// origin or a conflict, or named by a receipt or a shared setting) stays, as do a hand-entered
// line's and the other forms. New statement lines get the digest form.
TEST(MigrationsTest, UpgradeFromThirtyTwoGivesUnsentLineIdsTheirDigestForm) {
  const DbConnection conn = blank();
  run_steps_to(conn, 32);
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1');
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                    dedupe_key, gid) VALUES
      (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, '1|2026-02-10|-500|Cafe|#0',
       'd:a:1|2026-02-10|-500|Cafe|#0'),
      (2, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|field', 'd:a:1|field'),
      (3, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|tomb', 'd:a:1|tomb'),
      (4, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, NULL, 'd:a:1|origin'),
      (5, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|conflict', 'd:a:1|conflict'),
      (6, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|receipt', 'd:a:1|receipt'),
      (7, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|payment', 'd:a:1|payment'),
      (8, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, '1|kept-lost', 'd:a:1|kept-lost'),
      (9, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, 'manual|1|1', 't:random'),
      (10, 1, '2026-02-11', 'w', 'm', 'q', 'y', -1, 'bank|E1', 'x:E1'),
      (11, 1, '2026-02-12', 'w', 'm', 'q', 'y', -1, 'manual|1780000000|3', 'd:a:1|1780000000|3');
    INSERT INTO sync_field(tbl, gid, field, at, value) VALUES
      ('txn', 'd:a:1|field', 'payee', 's', '"P"'),
      ('document', 'f:1', 'txn', 's', '"d:a:1|receipt"'),
      ('setting', 'estimated_payments', 'p1', 's', '{"txn":"d:a:1|payment","cents":1}'),
      ('setting', 'user_rules', '', 's', '"d:a:1|2026-02-10|-500|Cafe|#0"');
    INSERT INTO sync_tomb(tbl, gid, at) VALUES ('txn', 'd:a:1|tomb', 's');
    INSERT INTO sync_origin(tbl, gid) VALUES ('txn', 'd:a:1|origin');
    INSERT INTO sync_conflict(tbl, gid, field, kept, lost, lost_at, at) VALUES
      ('txn', 'd:a:1|conflict', 'payee', '"a"', '"b"', 's', 's'),
      ('document', 'f:1', 'txn', '"d:a:1|kept-lost"', 'null', 's', 's');
    INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) VALUES
      (20, '2026-03-01', '{"id":20,"gid":"d:a:1|2026-01-02|-7|Deli|memo#0","payee":"Deli"}',
       '1|2026-01-02|-7|Deli|memo#0'),
      (21, '2026-03-01', '{"id":21,"gid":"d:a:1|tomb"}', '1|tomb'),
      (22, '2026-03-01', '{"id": 22,', NULL);
    INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) VALUES
      ('txn', 20, 'd:a:1|2026-01-02|-7|Deli|memo#0', '', 1, 5),
      ('txn', 2, 'd:a:1|field', 'memo', 0, 5), ('setting', NULL, 'd:setting', '*', 0, 5);
  )sql")
                  .has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(dump(conn, "SELECT gid FROM txn ORDER BY id"),
            (std::vector<std::string>{line_gid_digest("a:1|2026-02-10|-500|Cafe|#0"), "d:a:1|field",
                                      "d:a:1|tomb", "d:a:1|origin", "d:a:1|conflict",
                                      "d:a:1|receipt", "d:a:1|payment", "d:a:1|kept-lost",
                                      "t:random", "x:E1", "d:a:1|1780000000|3"}));
  const std::string deli = line_gid_digest("a:1|2026-01-02|-7|Deli|memo#0");
  // Compared as text, so the entry's other members and their order have to survive the change of
  // the gid. Entry 21 stays because its id has a delete stamp, and the broken entry 22 is left as
  // it was.
  EXPECT_EQ(dump(conn, "SELECT row_json FROM txn_trash ORDER BY id"),
            (std::vector<std::string>{R"({"id":20,"gid":")" + deli + R"(","payee":"Deli"})",
                                      R"({"id":21,"gid":"d:a:1|tomb"})", R"({"id": 22,)"}));
  // 'd:setting' begins like a line id but belongs to a setting, so the step has to go by tbl as
  // well as by the prefix.
  EXPECT_EQ(dump(conn, "SELECT gid FROM sync_outbox ORDER BY seq"),
            (std::vector<std::string>{deli, "d:a:1|field", "d:setting"}));
  // Found by the trash's index of ids, as a partner's change bringing the line back looks.
  EXPECT_EQ(dump(conn,
                 "SELECT id FROM txn_trash INDEXED BY txn_trash_gid WHERE CASE WHEN "
                 "json_valid(row_json) THEN json_extract(row_json, '$.gid') END = '" +
                     deli + "'"),
            std::vector<std::string>{"20"});

  // The insert names no gid, so the store itself has to fill it in. Its triggers call no function
  // of this program, which means the id is worked out in SQL as well as in line_gid(), and the
  // comparison below holds the two to the same form.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                    dedupe_key) VALUES
      (12, 1, '2026-03-02', 'w', 'm', 'q', 'y', -4200, '1|2026-03-02|-4200|PHARMACY|card 1234#0');
  )sql")
                  .has_value());
  // A line made after the upgrade gets the id of today's form (its day ahead of the digest).
  EXPECT_EQ(dump(conn, "SELECT gid FROM txn WHERE id = 12"),
            std::vector<std::string>{*line_gid("a:1", "1|2026-03-02|-4200|PHARMACY|card 1234#0")});
}

// Step 35 makes the kept field states a table without row numbers: every state stays, the
// triggers that name the table are all there as they were, and each still notes a gid kept
// without a row.
TEST(MigrationsTest, UpgradeFromThirtyFourKeepsTheFieldStatesAndTheirTriggers) {
  const DbConnection conn = blank();
  run_steps_to(conn, 34);
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1'),
                                                    (2, 'Savings', 'savings', 'a:2');
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, gid)
      VALUES (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, 't:1'),
             (2, 1, '2026-02-11', 'w', 'm', 'q', 'y', -700, 't:2');
    INSERT INTO document(id, name, kind, added, size, content, gid)
      VALUES (1, 'r.pdf', 'receipt', '2026-02-10', 1, x'00', 'f:1'),
             (2, 's.pdf', 'receipt', '2026-02-10', 1, x'00', 'f:2');
    INSERT INTO sync_field(tbl, gid, field, at, value) VALUES
      ('txn', 't:1', 'payee', '{"ms":5,"n":0,"dev":"aaaa"}', '"Cafe"'),
      ('txn', 't:2', 'payee', 's', '"Deli"'), ('txn', 't:2', 'memo', 's', '""'),
      ('account', 'a:1', 'name', 's', '"Checking"'), ('account', 'a:2', 'name', 's', '"Savings"'),
      ('document', 'f:1', 'txn', 's', '"t:1"'), ('document', 'f:2', 'txn', 's', '"t:2"'),
      ('setting', 'user_rules', '', 's', '[]');
  )sql")
                  .has_value());
  // Run before and after the upgrade. The order is fixed by the table's key, so the two dumps can
  // be compared row by row.
  const auto fields = [&] {
    return dump(conn, "SELECT tbl, gid, field, at, value FROM sync_field ORDER BY 1, 2, 3");
  };
  // The later steps' own triggers aside.
  const std::string triggers =
      "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' AND name NOT IN "
      "('follow_up_txn_private', 'follow_up_account_sharing', 'txn_gid_new', "
      "'day_total_txn_upd_before', 'day_total_txn_upd_after', 'day_total_txn_category', "
      "'sync_partner_category_made', 'sync_partner_category_gone', 'sync_setting_ins', "
      "'sync_setting_upd', 'sync_setting_del') "
      "ORDER BY name";
  const auto before = fields();
  // Keeps the SQL of the triggers and not just their names, since rebuilding and renaming a table
  // can lose a trigger or change the table name inside its body.
  const auto triggers_before = dump(conn, triggers);
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(fields(), before);
  // A later step that adds or replaces a trigger makes this fail until its name joins the list of
  // exceptions in the query above.
  EXPECT_EQ(dump(conn, triggers), triggers_before);
  // In a table without row numbers the primary key is itself the table's storage and is listed as
  // its one index. A second entry would be an extra index that the rebuild brought in.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM pragma_index_list('sync_field')"), 1);
  // "_" in LIKE stands for one character, so sync_field itself doesn't match, while a longer name
  // such as that of a working table left over from the rebuild would.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'sync_field_%'"), 0);
  EXPECT_NE(dump(conn, "SELECT sql FROM sqlite_master WHERE name = 'sync_field'")[0].find(
                "WITHOUT ROWID"),
            std::string::npos);
  // The key still holds: a second state of one field is refused.
  EXPECT_FALSE(conn.execute("INSERT INTO sync_field(tbl, gid, field, at) VALUES "
                            "('txn', 't:1', 'payee', 's')")
                   .has_value());

  // Each trigger that names the table notes the gid it leaves without a row.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO sync_field(tbl, gid, field, at) VALUES ('txn', 't:waits', 'payee', 's');
    INSERT INTO sync_field(tbl, gid, field, at) VALUES ('txn', 't:1', 'memo', 's');
    UPDATE sync_field SET gid = 'a:moved' WHERE tbl = 'account' AND gid = 'a:2';
    DELETE FROM txn WHERE id = 2;
    UPDATE txn SET gid = 't:new' WHERE id = 1;
    DELETE FROM account WHERE id = 1;
    DELETE FROM document WHERE id = 2;
    UPDATE document SET gid = 'f:new' WHERE id = 1;
  )sql")
                  .has_value());
  EXPECT_EQ(dump(conn, "SELECT tbl, gid FROM sync_rowless ORDER BY 1, 2"),
            (std::vector<std::string>{"account|a:1", "account|a:moved", "document|f:1",
                                      "document|f:2", "txn|t:1", "txn|t:2", "txn|t:waits"}));
  // While changes are being applied the field triggers leave it to the applier.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    DELETE FROM sync_rowless;
    UPDATE sync_state SET applying = 1 WHERE k = 1;
    INSERT INTO sync_field(tbl, gid, field, at) VALUES ('txn', 't:later', 'payee', 's');
    UPDATE sync_state SET applying = 0 WHERE k = 1;
  )sql")
                  .has_value());
  // The same kind of insert as 't:waits' above, which was noted while applying was 0.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM sync_rowless"), 0);
}

// Step 37 changes only the ids of lines made after it: every id a line, its trash entry, a
// kept field state or a change not yet sent holds stays as it was, and a new statement line's
// id puts its key's day ahead of the digest.
TEST(MigrationsTest, UpgradeFromThirtySixKeepsEveryIdAndDatesNewLines) {
  const DbConnection conn = blank();
  run_steps_to(conn, 36);
  // on_ is set before the lines go in, so the inserts and the delete happen as in a store that
  // syncs. The field state takes its gid from the line by a SELECT, because the id was made on
  // insert at version 36.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1');
    UPDATE sync_state SET on_ = 1 WHERE k = 1;
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                    dedupe_key, external_id) VALUES
      (1, 1, '2026-02-10', 'w', 'm', 'q', 'y', -500, '1|2026-02-10|-500|Cafe|#0', NULL),
      (2, 1, '2026-02-11', 'w', 'm', 'q', 'y', -700, '1|2026-02-11|-700|Deli|#0', NULL),
      (3, 1, '2026-02-12', 'w', 'm', 'q', 'y', -900, 'manual|5|6', NULL),
      (4, 1, '2026-02-13', 'w', 'm', 'q', 'y', -100, 'bank|E1', 'E1');
    INSERT INTO sync_field(tbl, gid, field, at, value)
      SELECT 'txn', gid, 'payee', 's', '"Cafe"' FROM txn WHERE id = 1;
    DELETE FROM txn WHERE id = 2;
  )sql")
                  .has_value());
  // Gathers the ids from the four places that hold them, with a label for the place and a second
  // column for the row or field. UNION ALL promises no order, so the ORDER BY is needed for the
  // two dumps to be comparable.
  const std::string everywhere =
      "SELECT 'txn', id, gid FROM txn UNION ALL SELECT 'trash', id, json_extract(row_json, "
      "'$.gid') FROM txn_trash UNION ALL SELECT 'field', field, gid FROM sync_field UNION ALL "
      "SELECT 'outbox', rid, gid FROM sync_outbox ORDER BY 1, 2, 3";
  const std::vector<std::string> before = dump(conn, everywhere);
  EXPECT_EQ(dump(conn, "SELECT gid FROM txn ORDER BY id"),
            (std::vector<std::string>{line_gid_digest("a:1|2026-02-10|-500|Cafe|#0"), "d:a:1|5|6",
                                      "x:E1"}));
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), migrations::kLatestVersion);
  EXPECT_EQ(dump(conn, everywhere), before);

  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents,
                    dedupe_key, external_id) VALUES
      (5, 1, '2026-03-01', 'w', 'm', 'q', 'y', -500, '1|2026-03-01|-500|Cafe|#0', NULL),
      (6, 1, '2026-03-02', 'w', 'm', 'q', 'y', -900, 'manual|7|8', NULL),
      (7, 1, '2026-03-03', 'w', 'm', 'q', 'y', -100, 'bank|E2', 'E2'),
      (8, 1, '2026-03-04', 'w', 'm', 'q', 'y', -100, 'plain', NULL);
  )sql")
                  .has_value());
  const auto made = dump(conn, "SELECT gid FROM txn WHERE id > 4 ORDER BY id");
  ASSERT_EQ(made.size(), 4u);
  // Both forms digest the same text. The dated one cuts the two-character prefix off the older
  // form and writes "h:", the key's day and ":" in front of what is left.
  EXPECT_EQ(made[0], "h:2026-03-01:" + line_gid_digest("a:1|2026-03-01|-500|Cafe|#0").substr(2));
  EXPECT_EQ(made[0], line_gid("a:1", "1|2026-03-01|-500|Cafe|#0"));
  // The other kinds of line keep their forms after step 37: 'manual|7|8' gives "d:a:1|7|8", the
  // bank line uses its external id, and 'plain', which has no bar, gets a random id.
  EXPECT_EQ(made[1], "d:a:1|7|8");
  EXPECT_EQ(made[2], "x:E2");
  EXPECT_TRUE(std::regex_match(made[3], std::regex("t:[0-9a-f]{32}"))) << made[3];
}

// Step 39 on a trash kept before it: the copies of partner lines are found by the partner's id
// through the new index, and an entry whose text is no JSON stops neither the index nor a look-up.
TEST(MigrationsTest, UpgradeFromThirtyEightIndexesTheTrashCopies) {
  const DbConnection conn = blank();
  run_steps_to(conn, 38);
  // Entry 3 alone has a copy_of. Entry 2 has just its own gid, and entry 4 is cut-off JSON that
  // the index has to get past.
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO txn_trash(id, deleted_at, row_json) VALUES
      (2, '2026-03-01', '{"id": 2, "gid": "t:deleted"}'),
      (3, '2026-03-01', '{"id": 3, "copy_of": "t:theirs"}'), (4, '2026-03-01', '{"id": 4,');
  )sql")
                  .has_value());
  ASSERT_TRUE(migrations::migrate(conn).has_value());
  // 't:deleted' is the gid of entry 2 and nobody's copy_of, so finding nothing for it shows that
  // the index is over copy_of and doesn't mix up the two kinds of id.
  for (const std::string_view copy_of : {"t:theirs", "t:deleted"}) {
    EXPECT_EQ(dump(conn, fmt::format("SELECT id FROM txn_trash INDEXED BY txn_trash_copy_of "
                                     "WHERE CASE WHEN json_valid(row_json) THEN "
                                     "json_extract(row_json, '$.copy_of') END = '{}'",
                                     copy_of)),
              copy_of == "t:theirs" ? std::vector<std::string>{"3"} : std::vector<std::string>{});
  }
  // The upgrade keeps the broken entry too. It is merely not found through the index.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM txn_trash"), 3);
}

TEST(SyncedTableTest, OnlyTheFourTablesWithHouseholdIds) {
  // Comparing the result with a plain value is true only if it holds one, so this checks success
  // and name together.
  for (const char* name : {"account", "txn", "split", "document"}) {
    EXPECT_EQ(synced_table(name), std::string_view(name));
  }
  // The match is exact: another case or trailing SQL is refused, which matters because a table
  // name can't be bound and has to become part of the statement's text. "setting" is refused
  // although settings sync, as that table has a key and no gid column.
  for (const char* name : {"setting", "Account", "txn; DROP TABLE txn", ""}) {
    auto result = synced_table(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().text(), std::string("invalid: ") + name + " has no household ids");
  }
}

// Step 41: an edit of a shared setting notes the text it replaced, and a store in a household
// queues its shared settings once, to send them again in parts; one outside a household doesn't.
TEST(MigrationsTest, UpgradeFromFortyQueuesTheSharedSettingsOfAHousehold) {
  for (const bool in_household : {true, false}) {
    const DbConnection conn = blank();
    run_steps_to(conn, 40);
    // The text goes through fmt, so "{{}}" stands for a plain "{}" and the last "{}" takes on_.
    // 'theme' is missing from sync_setting_key and so is not shared: it must not be queued even in
    // a household. on_ is set last, after the rows are in.
    ASSERT_TRUE(conn.execute_batch(fmt::format(
                                       R"sql(
      INSERT INTO setting(key, value) VALUES ('budgets', '{{}}'), ('theme', 'dark');
      INSERT INTO sync_setting_key(key) VALUES ('budgets');
      UPDATE sync_state SET on_ = {};)sql",
                                       in_household ? 1 : 0))
                    .has_value());
    ASSERT_TRUE(migrations::migrate(conn).has_value());
    // "*" stands where a field name would and queues the setting as a whole. old_known is 0, as
    // the step replaces no text that it could note.
    EXPECT_EQ(dump(conn, "SELECT tbl, gid, field, old_known FROM sync_outbox"),
              in_household ? std::vector<std::string>{"setting|budgets|*|0"}
                           : std::vector<std::string>{});
    // The order matters: the queue is emptied first so that the edit's row stands alone, and on_
    // is set before the UPDATE so that the edit is queued in the round that began outside a
    // household too.
    ASSERT_TRUE(conn.execute_batch("DELETE FROM sync_outbox; UPDATE sync_state SET on_ = 1; "
                                   "UPDATE setting SET value = '[]' WHERE key = 'budgets'")
                    .has_value());
    // The edit from '{}' to '[]' notes the text before it, and old_known 1 tells that old_value
    // was really noted, unlike in the row the step itself queued.
    EXPECT_EQ(dump(conn, "SELECT gid, old_value, old_known FROM sync_outbox"),
              std::vector<std::string>{"budgets|{}|1"});
  }
}

}  // namespace
}  // namespace fin_db
