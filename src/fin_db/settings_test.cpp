/*
 * Checks the key-value settings store and the wipe of user data, each case and each test on an
 * in-memory database of its own. The first test runs a table of cases: it stores the starting
 * pairs through set, runs the case's body, then compares the whole setting table, read back by
 * all, with the expected pairs. The two wipe tests fill many tables from one shared SQL text and
 * count rows afterwards, once for a wipe that succeeds and once for one that a trigger aborts.
 */
#include "fin_db/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"

namespace fin_db::settings {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Lists with the empty prefix, which every key begins with. Expected pairs must be sorted by the
// bytes of the key: "MCP_PROPOSAL:3" before "a%c", and "a%c" before "a_b", as % is 0x25 and _ is
// 0x5F.
Pairs all(const DbConnection& conn) {
  return list_prefix(conn, "").value();
}

TEST(SettingsTest, Operations) {
  struct Case {
    const char* name;
    Pairs stored;
    std::function<void(const DbConnection&)> run;
    // The complete table after run, in key order, so a leftover row fails the case just as a wrong
    // value does.
    Pairs after;
  };
  const std::vector<Case> cases = {
      {"get of an absent key is none, of an empty value the empty text",
       {{"k", ""}},
       [](const DbConnection& c) {
         // value() unwraps only the store's result; the nullopt inside it means an absent key, not
         // an error.
         EXPECT_EQ(get(c, "absent").value(), std::nullopt);
         EXPECT_EQ(get(c, "k").value(), std::optional<std::string>(""));
       },
       {{"k", ""}}},
      {"set twice keeps one row with the second value",
       {},
       [](const DbConnection& c) {
         // A failed ASSERT leaves only this lambda; the loop below still compares the table.
         ASSERT_TRUE(set(c, "k", "1").has_value());
         ASSERT_TRUE(set(c, "k", "2").has_value());
       },
       {{"k", "2"}}},
      {"delete of an absent key succeeds",
       {{"k", "v"}},
       [](const DbConnection& c) {
         EXPECT_TRUE(delete_key(c, "absent").has_value());
         EXPECT_TRUE(delete_key(c, "k").has_value());
       },
       {}},
      {"compare_and_set",
       {{"k", "old"}},
       [](const DbConnection& c) {
         // An absent key doesn't count as an empty value: expecting "" neither matches nor inserts
         // a row.
         EXPECT_EQ(compare_and_set(c, "absent", "", "new").value(), false);
         EXPECT_EQ(compare_and_set(c, "k", "wrong", "new").value(), false);
         EXPECT_EQ(compare_and_set(c, "k", "old", "new").value(), true);
         // The swap above left "new" in place, so "old" no longer matches. A missed swap is a
         // false result, not an error.
         EXPECT_EQ(compare_and_set(c, "k", "old", "newer").value(), false);
       },
       {{"k", "new"}}},
      {"insert_if_absent keeps the first value",
       {{"seed", "first"}},
       [](const DbConnection& c) {
         // The result is the value the store holds afterwards: the earlier "first" here, the given
         // date for the absent "day".
         EXPECT_EQ(insert_if_absent(c, "seed", "second").value(), "first");
         EXPECT_EQ(insert_if_absent(c, "day", "2026-01-01").value(), "2026-01-01");
       },
       {{"day", "2026-01-01"}, {"seed", "first"}}},
      {"list_prefix compares the leading text exactly",
       {{"mcp_proposal:", "self"},
        {"mcp_proposal:2", "b"},
        {"mcp_proposal:1", "a"},
        {"mcp_proposalX1", "x"},
        {"MCP_PROPOSAL:3", "c"},
        {"a_b", "1"},
        {"axb", "2"},
        {"a%c", "3"},
        {"abc", "4"}},
       [](const DbConnection& c) {
         EXPECT_EQ(
             list_prefix(c, "mcp_proposal:").value(),
             (Pairs{{"mcp_proposal:", "self"}, {"mcp_proposal:1", "a"}, {"mcp_proposal:2", "b"}}));
         // The underscore must count as itself: as a LIKE wildcard, "a_" would also match "axb",
         // "abc" and "a%c".
         EXPECT_EQ(list_prefix(c, "a_").value(), (Pairs{{"a_b", "1"}}));
         EXPECT_EQ(list_prefix(c, "a%").value(), (Pairs{{"a%c", "3"}}));
         EXPECT_EQ(list_prefix(c, "zzz").value(), Pairs{});
       },
       {{"MCP_PROPOSAL:3", "c"},
        {"a%c", "3"},
        {"a_b", "1"},
        {"abc", "4"},
        {"axb", "2"},
        {"mcp_proposal:", "self"},
        {"mcp_proposal:1", "a"},
        {"mcp_proposal:2", "b"},
        {"mcp_proposalX1", "x"}}},
      {"wipe with an empty keep list removes every setting",
       {{"a", "1"}, {"b", "2"}},
       [](const DbConnection& c) { ASSERT_TRUE(wipe_user_data(c, {}).has_value()); },
       {}},
      {"wipe keeps only exact matches",
       {{"terms_accepted", "1"}, {"Terms_Accepted", "1"}, {"terms_accepted ", "1"}, {"x", "2"}},
       [](const DbConnection& c) {
         // A kept name without a row is no error and creates none; a key differing only in case or
         // by a trailing space is erased.
         ASSERT_TRUE(wipe_user_data(c, {"terms_accepted", "missing"}).has_value());
       },
       {{"terms_accepted", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DbConnection conn = test_support::memory_db();
    // Here a failed ASSERT ends the whole test, so the cases after it don't run.
    for (const auto& [key, value] : c.stored) ASSERT_TRUE(set(conn, key, value).has_value());
    c.run(conn);
    EXPECT_EQ(all(conn), c.after);
  }
}

// A table name can't be a bound parameter, so it is joined into the statement; callers pass
// literals.
std::int64_t count(const DbConnection& conn, const std::string& table) {
  return conn
      .query_row("SELECT count(*) FROM " + table, {}, [](const Row& r) { return r.int64(0); })
      .value();
}

// Rows refer to each other by id 1, so accounts, categories and documents are inserted before the
// rows that name them.
constexpr const char* kBooks = R"sql(
  INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking');
  INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense');
  INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, dedupe_key)
    VALUES (1, 1, '2026-01-01', 'w', 'm', 'q', 'y', -5, 'k');
  INSERT INTO split(txn_id, category_id, cents) VALUES (1, 1, -5);
  INSERT INTO document(id, name, kind, added, size, content) VALUES (1, 'r', 'receipt', 'now', 0, x'');
  INSERT INTO receipt_link(document_id, txn_id) VALUES (1, 1);
  INSERT INTO bank_account VALUES ('ba', 'item', 1);
  INSERT INTO bank_reconciled VALUES ('E1', 1);
  INSERT INTO import_span(account_id, first_day, last_day) VALUES (1, '2026-01-01', '2026-01-31');
  INSERT INTO person(name, birth_date) VALUES ('Sam', '1980-01-01');
  INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (7, '2026-01-02', '{}');
  INSERT INTO history_actor(k, who) VALUES (1, 'you');
  INSERT INTO setting(key, value) VALUES ('terms_accepted', '1'), ('user_rules', '[]');
)sql";

TEST(SettingsTest, WipeErasesTheBooksAndKeepsCategoriesAndSyncState) {
  const DbConnection conn = test_support::memory_db();
  ASSERT_TRUE(conn.execute_batch(kBooks).has_value());
  ASSERT_TRUE(wipe_user_data(conn, {"terms_accepted"}).has_value());
  for (const char* table :
       {"txn", "split", "document", "receipt_link", "bank_account", "bank_reconciled",
        "import_span", "person", "txn_trash", "txn_history", "account"}) {
    EXPECT_EQ(count(conn, table), 0) << table;
  }
  EXPECT_EQ(count(conn, "category"), 1);
  EXPECT_EQ(count(conn, "history_actor"), 1);
  // kBooks inserts no sync_state row: the one counted here comes from the database's own setup.
  EXPECT_EQ(count(conn, "sync_state"), 1);
  EXPECT_EQ(all(conn), (Pairs{{"terms_accepted", "1"}}));
}

TEST(SettingsTest, FailedWipeChangesNothing) {
  const DbConnection conn = test_support::memory_db();
  ASSERT_TRUE(conn.execute_batch(kBooks).has_value());
  // A setting delete that fails part way must leave the erased books in place too.
  ASSERT_TRUE(
      conn.execute_batch("CREATE TRIGGER no_delete BEFORE DELETE ON setting "
                         "WHEN OLD.key = 'user_rules' BEGIN SELECT RAISE(ABORT, 'kept'); END;")
          .has_value());
  auto wiped = wipe_user_data(conn, {});
  ASSERT_FALSE(wiped.has_value());
  EXPECT_EQ(wiped.error().text(), "database error: kept");
  // Autocommit is on only outside a transaction, so this shows that the failed wipe left none
  // open.
  EXPECT_TRUE(conn.is_autocommit());
  // RAISE(ABORT) undoes just the failing statement; rows erased by earlier statements come back
  // only if the whole transaction is rolled back.
  EXPECT_EQ(count(conn, "txn"), 1);
  EXPECT_EQ(count(conn, "account"), 1);
  EXPECT_EQ(count(conn, "split"), 1);
  EXPECT_EQ(all(conn).size(), 2u);

  // Errors pass up as the store's error.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE setting").has_value());
  // A missing table gives an error, whereas a missing key gives a successful nullopt.
  auto missing = get(conn, "k");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "database error: no such table: setting");
}

}  // namespace
}  // namespace fin_db::settings
