#include "fin_db/gids.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

class GidsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense')");
    exec("INSERT INTO category(id, name, kind) VALUES (8, 'Home', 'expense')");
    add_line(3, "k3", nullopt);
    add_line(4, nullopt, "ext-4");
    exec(
        "INSERT INTO document(id, name, kind, added, size, content) VALUES "
        "(20, 'r.pdf', 'receipt', '2026-03-02', 1, X'00')");
    exec(
        "INSERT INTO document(id, name, kind, added, size, content) VALUES "
        "(21, 's.pdf', 'receipt', '2026-03-02', 1, X'01')");
    exec("INSERT INTO receipt_link(document_id, txn_id) VALUES (21, 3)");
  }

  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  void add_line(std::int64_t id, const Text& key, const Text& external) {
    exec(
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, dedupe_key, external_id) VALUES (?1, 1, '2026-03-02', '2026-W10', '2026-03', "
        "'2026-Q1', '2026', -1250, 'SAFEWAY', ?2, ?3)",
        {id, key, external});
  }

  DbConnection db = test_support::memory_db();
};

// A statement line's id is made alike in C++ (the bulk write, the import's look-ups) and by the
// store's SQL function (the trigger on new lines): its key's day, then the first half of a
// SHA-256 digest, known to any other program that needs to make it. The form of earlier
// versions, the digest alone, is still known for the same key.
TEST_F(GidsTest, LineIdsAreDigestsOfTheAccountAndTheKeysTail) {
  const std::string earlier = "h:f7ed3e58f8a698718dcc9179ab249d55";
  const std::string pharmacy = "h:2026-03-02:f7ed3e58f8a698718dcc9179ab249d55";
  const std::string key = "7|2026-03-02|-4200|PHARMACY|card 1234#0";
  EXPECT_EQ(line_gid_digest("a:1|2026-03-02|-4200|PHARMACY|card 1234#0"), earlier);
  EXPECT_EQ(line_gid("a:1", key), pharmacy);
  EXPECT_EQ(earlier_line_gid("a:1", key), earlier);
  EXPECT_EQ(line_gid("a:1", "no-bar"), nullopt);
  EXPECT_EQ(earlier_line_gid("a:1", "no-bar"), nullopt);
  EXPECT_EQ(line_gid_digest(""), "h:e3b0c44298fc1c149afbf4c8996fb924");
  // A key whose second place is no day (of digits and dashes, then '|') gives the digest alone,
  // never a piece of its text.
  for (const std::string odd : {"7|PHARMACY|2026-03-02|-4200", "7|2026-03-0x|-4200|P",
                                "7|2026/03/02|-4200|P", "7|2026-03-021|-4200|P", "7|2026-03-02"}) {
    SCOPED_TRACE(odd);
    EXPECT_EQ(line_gid("a:1", odd), line_gid_digest("a:1" + odd.substr(1)));
    EXPECT_EQ(earlier_line_gid("a:1", odd), nullopt);
  }
  const auto sql = [&](const std::string& query) {
    return db.query_row(query, {}, [](const Row& r) { return r.optional_text(0); }).value();
  };
  EXPECT_EQ(sql("SELECT line_gid_digest('a:1|2026-03-02|-4200|PHARMACY|card 1234#0')"),
            Text(earlier));
  EXPECT_EQ(sql("SELECT line_gid_digest(NULL)"), nullopt);
  EXPECT_EQ(sql("SELECT line_gid('a:1', '" + key + "')"), Text(pharmacy));
  EXPECT_EQ(sql("SELECT line_gid('a:1', 'manual|5|6')"), Text("d:a:1|5|6"));
  EXPECT_EQ(sql("SELECT line_gid('a:1', 'no-bar')"), nullopt);
  EXPECT_EQ(sql("SELECT line_gid(NULL, '" + key + "')"), nullopt);
  EXPECT_EQ(sql("SELECT line_gid('a:1', NULL)"), nullopt);

  // A hand-entered line's key holds no text, only when it was typed: its id keeps the form
  // that shows its key's tail.
  EXPECT_EQ(line_gid("a:1", "manual|5|6"), Text("d:a:1|5|6"));
  EXPECT_EQ(line_gid("a:1", "MANUAL|2026-03-02|6"), Text("d:a:1|2026-03-02|6"));
  EXPECT_EQ(earlier_line_gid("a:1", "manual|2026-03-02|6"), nullopt);

  // The trigger's forms: a statement key gives the digest, a hand-entered key the tail, an
  // external id its own form, any other key a random id.
  exec("UPDATE account SET gid = 'a:1' WHERE id = 1");
  add_line(10, std::string("1|2026-03-02|-4200|PHARMACY|card 1234#0"), nullopt);
  add_line(11, std::string("manual|5|6"), nullopt);
  add_line(12, std::string("bank|item|E9"), std::string("E9"));
  add_line(13, std::string("plain"), nullopt);
  EXPECT_EQ(sql("SELECT gid FROM txn WHERE id = 10"), Text(pharmacy));
  EXPECT_EQ(sql("SELECT gid FROM txn WHERE id = 11"), Text("d:a:1|5|6"));
  EXPECT_EQ(sql("SELECT gid FROM txn WHERE id = 12"), Text("x:E9"));
  EXPECT_TRUE(sql("SELECT gid FROM txn WHERE id = 13").value_or("").starts_with("t:"));
}

TEST_F(GidsTest, GidOfRowAndBack) {
  auto gid = gid_of_row(db, "txn", 4);
  ASSERT_TRUE(gid.has_value()) << gid.error().text();
  ASSERT_EQ(*gid, Text("x:ext-4"));
  auto id = row_of_gid(db, "txn", "x:ext-4");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, std::optional<std::int64_t>(4));

  auto document = gid_of_row(db, "document", 20);
  ASSERT_TRUE(document.has_value());
  ASSERT_TRUE(document->has_value());
  EXPECT_EQ(document->value().substr(0, 2), "f:");
  EXPECT_EQ(row_of_gid(db, "document", **document).value_or(nullopt),
            std::optional<std::int64_t>(20));
}

TEST_F(GidsTest, MissingGidsAndRowsAreNone) {
  exec("UPDATE txn SET gid = NULL WHERE id = 3");
  auto null_gid = gid_of_row(db, "txn", 3);
  ASSERT_TRUE(null_gid.has_value()) << null_gid.error().text();
  EXPECT_EQ(*null_gid, nullopt);
  // A reader that needs the gid (the outbox's) fails on the same row with the engine's error.
  auto required = db.query_row("SELECT gid FROM txn WHERE id = ?1", {3},
                               [](const Row& r) { return r.text(0); });
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().kind, DbError::Kind::Sqlite);

  auto no_row = gid_of_row(db, "txn", 99);
  ASSERT_TRUE(no_row.has_value());
  EXPECT_EQ(*no_row, nullopt);
  auto no_gid = row_of_gid(db, "split", "s:unknown");
  ASSERT_TRUE(no_gid.has_value());
  EXPECT_EQ(*no_gid, nullopt);
}

TEST_F(GidsTest, OnlySyncedTablesReachTheQuery) {
  for (const char* table : {"setting", "txn_trash", "txn; DROP TABLE txn", ""}) {
    auto gid = gid_of_row(db, table, 3);
    ASSERT_FALSE(gid.has_value()) << table;
    EXPECT_EQ(gid.error().text(), fmt::format("invalid: {} has no household ids", table));
    auto id = row_of_gid(db, table, "x");
    ASSERT_FALSE(id.has_value()) << table;
    EXPECT_EQ(id.error().kind, DbError::Kind::Invalid);
  }
}

TEST_F(GidsTest, DocumentCanBeLinked) {
  struct Case {
    std::int64_t document;
    bool linkable;
  };
  for (const Case c : {Case{20, true}, Case{21, false}, Case{99, false}, Case{0, false}}) {
    auto free = document_can_be_linked(db, c.document);
    ASSERT_TRUE(free.has_value()) << free.error().text();
    EXPECT_EQ(*free, c.linkable) << c.document;
  }
}

TEST_F(GidsTest, TxnAlreadyBack) {
  exec(
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents) "
      "VALUES (5, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', 1)");
  struct Case {
    const char* name;
    std::int64_t id;
    Text key;
    Text external;
    bool back;
  };
  const Case cases[] = {
      {"id in use", 3, nullopt, nullopt, true},
      {"key in use", 50, "k3", nullopt, true},
      {"external id in use", 50, nullopt, "ext-4", true},
      {"nothing matches", 50, "k50", "ext-50", false},
      // Line 5 has neither key nor external id: absent values match no such line.
      {"absent key and id", 50, nullopt, nullopt, false},
  };
  for (const Case& c : cases) {
    auto back = txn_already_back(db, c.id, c.key, c.external);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.back) << c.name;
  }
}

TEST_F(GidsTest, CategoryIdByName) {
  auto id = category_id_by_name(db, "Home");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 8);
  for (const char* name : {"home", "Home ", "Dining"}) {
    auto none = category_id_by_name(db, name);
    ASSERT_FALSE(none.has_value()) << name;
    EXPECT_TRUE(none.error().is_no_row());
  }
}

TEST_F(GidsTest, SplitsRowForm) {
  exec(
      "INSERT INTO split(id, txn_id, category_id, cents, side, owner) VALUES "
      "(12, 3, 8, -250, 'business', 'Sam')");
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (11, 3, 7, -1000)");
  auto parts = splits_as_json(db, 3);
  ASSERT_TRUE(parts.has_value()) << parts.error().text();
  EXPECT_EQ(fin_json::json_value_to_string(*parts),
            R"([{"category":"Groceries","cents":-1000,"owner":null,"side":null},)"
            R"({"category":"Home","cents":-250,"owner":"Sam","side":"business"}])");

  auto none = splits_as_json(db, 4);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(fin_json::json_value_to_string(*none), "[]");
}

// A setting change in the outbox has neither a row id nor a gid; its row form reads both as none.
TEST_F(GidsTest, OutboxRowOfASettingChange) {
  exec(
      "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) VALUES ('setting', NULL, NULL, "
      "'*', 0, 1)");
  struct Change {
    std::optional<std::int64_t> rid;
    Text gid;
  };
  auto change = db.query_row("SELECT rid, gid FROM sync_outbox ORDER BY seq", {}, [](const Row& r) {
    return Change{r.optional_int64(0), r.optional_text(1)};
  });
  ASSERT_TRUE(change.has_value()) << change.error().text();
  EXPECT_EQ(change->rid, nullopt);
  EXPECT_EQ(change->gid, nullopt);
}

}  // namespace
}  // namespace fin_db
