#include "fin_db/sync_apply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/test_support.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

using test_support::failure;
using test_support::ok;

fin_json::Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : fin_json::Value();
}

TEST(SyncValues, AsTextAndAsInteger) {
  struct Case {
    std::string_view json;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
  };
  const Case cases[] = {
      {"null", std::nullopt, std::nullopt},
      {"\"Food\"", "Food", std::nullopt},
      {"12", "12", 12},
      {"true", "true", 1},
      {"false", "false", 0},
      {"4.0", "4.0", std::nullopt},
      {"1e3", "1000.0", std::nullopt},
      {"-9223372036854775808", "-9223372036854775808", INT64_MIN},
      {"9223372036854775808", "9223372036854775808", std::nullopt},
      {"\"+7\"", "+7", 7},
      {"\"-0\"", "-0", 0},
      {"\"-12\"", "-12", -12},
      {"\"\"", "", std::nullopt},
      {"\"+\"", "+", std::nullopt},
      {"\"-\"", "-", std::nullopt},
      {"\"+-5\"", "+-5", std::nullopt},
      {"\" 5\"", " 5", std::nullopt},
      {"\"4.0\"", "4.0", std::nullopt},
      {"\"9223372036854775808\"", "9223372036854775808", std::nullopt},
      {"[1,2]", "[1,2]", std::nullopt},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = json(c.json);
    EXPECT_EQ(json_as_text(value), c.text) << c.json;
    EXPECT_EQ(json_as_i64(value), c.integer) << c.json;
  }
}

class SyncApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit')");
    exec("UPDATE account SET gid = 'acct-' || id");
    exec(
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, dedupe_key) VALUES (3, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', "
        "-1250, 'SAFEWAY', 'k3')");
    exec("UPDATE txn SET gid = 'line-3'");
    exec(
        "INSERT INTO document(id, name, kind, added, size, content) VALUES "
        "(20, 'r.pdf', 'receipt', '2026-03-02', 1, X'00')");
  }

  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  std::string text_of(const std::string& sql) {
    // Any single value as text, NULL spelled out.
    return ok(db.query_row("SELECT coalesce(CAST((" + sql + ") AS TEXT), 'NULL')", {},
                           [](const Row& r) { return r.text(0); }));
  }

  std::string splits() { return fin_json::json_value_to_string(ok(splits_as_json(db, 3))); }

  DbConnection db = test_support::memory_db();
};

TEST_F(SyncApplyTest, LineFields) {
  using sync_apply::apply_field;
  // A day moves the period keys with it; a text that is no date changes nothing.
  ok(apply_field(db, "txn", 3, "day", json("\"2026-04-01\"")));
  ok(apply_field(db, "txn", 3, "day", json("\"April 2\"")));
  EXPECT_EQ(text_of("SELECT day || ' ' || week_key || ' ' || month_key || ' ' || quarter_key || "
                    "' ' || year_key FROM txn WHERE id = 3"),
            "2026-04-01 2026-W14 2026-04 2026-Q2 2026");
  // An account gid that is here moves the line; one that is not leaves it.
  ok(apply_field(db, "txn", 3, "account", json("\"acct-2\"")));
  ok(apply_field(db, "txn", 3, "account", json("\"acct-9\"")));
  EXPECT_EQ(text_of("SELECT account_id FROM txn WHERE id = 3"), "2");
  // A category by its trimmed name, created as an expense; blank or null clears it.
  ok(apply_field(db, "txn", 3, "category", json("\"  Groceries\\u00a0\"")));
  EXPECT_EQ(text_of("SELECT c.name || ' ' || c.kind FROM txn t JOIN category c "
                    "ON c.id = t.category_id WHERE t.id = 3"),
            "Groceries expense");
  ok(apply_field(db, "txn", 3, "category", json("\"   \"")));
  EXPECT_EQ(text_of("SELECT category_id FROM txn WHERE id = 3"), "NULL");
  ok(apply_field(db, "txn", 3, "category", json("\"Home\"")));
  ok(apply_field(db, "txn", 3, "category", json("null")));
  EXPECT_EQ(text_of("SELECT category_id FROM txn WHERE id = 3"), "NULL");
  // Plain columns take the value as a column value.
  ok(apply_field(db, "txn", 3, "payee", json("\"Corner Deli\"")));
  ok(apply_field(db, "txn", 3, "hidden", json("true")));
  ok(apply_field(db, "txn", 3, "side", json("\"business\"")));
  EXPECT_EQ(text_of("SELECT payee || ' ' || hidden || ' ' || side FROM txn WHERE id = 3"),
            "Corner Deli 1 business");
  // A value the column refuses is the store's error and changes nothing.
  EXPECT_NE(failure(apply_field(db, "txn", 3, "side", json("\"both\""))), "(succeeded)");
  EXPECT_NE(failure(apply_field(db, "txn", 3, "payee", json("null"))), "(succeeded)");
  EXPECT_EQ(text_of("SELECT payee || ' ' || side FROM txn WHERE id = 3"), "Corner Deli business");
}

TEST_F(SyncApplyTest, SplitsAreReplacedWhole) {
  using sync_apply::apply_field;
  ok(apply_field(db, "txn", 3, "splits",
                 json(R"([{"category":" Food ","cents":-1000,"side":"business","owner":"joint"},
                          {"cents":-5}, 7,
                          {"category":"Home","cents":"-250"},
                          {"category":"Gifts","cents":1.5}])")));
  EXPECT_EQ(splits(), R"([{"category":"Food","cents":-1000,"owner":"joint","side":"business"},)"
                      R"({"category":"Home","cents":-250,"owner":null,"side":null},)"
                      R"({"category":"Gifts","cents":0,"owner":null,"side":null}])");
  // A part the store refuses rolls the whole replacement back.
  EXPECT_NE(failure(apply_field(db, "txn", 3, "splits",
                                json(R"([{"category":"Food","cents":-1},)"
                                     R"({"category":"Home","side":"neither"}])"))),
            "(succeeded)");
  EXPECT_EQ(text_of("SELECT count(*) FROM split WHERE txn_id = 3"), "3");
  // An empty list, or a value that is no list, leaves the line without parts.
  ok(apply_field(db, "txn", 3, "splits", json("[]")));
  EXPECT_EQ(splits(), "[]");
}

TEST_F(SyncApplyTest, DocumentAndAccountFields) {
  using sync_apply::apply_field;
  ok(apply_field(db, "document", 20, "txn", json("\"line-3\"")));
  EXPECT_EQ(text_of("SELECT txn_id FROM receipt_link WHERE document_id = 20"), "3");
  // A line that is not here removes the link, as null does.
  ok(apply_field(db, "document", 20, "txn", json("\"line-404\"")));
  EXPECT_EQ(text_of("SELECT count(*) FROM receipt_link"), "0");
  ok(apply_field(db, "document", 20, "year", json("2025")));
  ok(apply_field(db, "account", 2, "visibility", json("\"private\"")));
  EXPECT_EQ(text_of("SELECT year FROM document WHERE id = 20"), "2025");
  EXPECT_EQ(text_of("SELECT visibility FROM account WHERE id = 2"), "private");
}

TEST_F(SyncApplyTest, UnsyncedTablesAndFieldsWriteNothing) {
  using sync_apply::apply_field;
  struct Case {
    std::string_view table, field, message;
  };
  const Case cases[] = {
      {"txn", "dedupe_key", "invalid: txn.dedupe_key is not synced"},
      {"txn", "netted", "invalid: txn.netted is not synced"},
      {"txn", "id", "invalid: txn.id is not synced"},
      {"account", "gid", "invalid: account.gid is not synced"},
      {"document", "content", "invalid: document.content is not synced"},
      {"split", "cents", "invalid: split.cents is not synced"},
      {"setting", "", "invalid: setting. is not synced"},
      {"txn; DROP TABLE txn", "payee", "invalid: txn; DROP TABLE txn.payee is not synced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_error_text(apply_field(db, c.table, 3, c.field, json("1")).error()), c.message);
  }
  EXPECT_EQ(text_of("SELECT payee || ' ' || netted FROM txn WHERE id = 3"), "SAFEWAY 0");
}

TEST_F(SyncApplyTest, OpenConflictsAndSettling) {
  exec(
      "INSERT INTO sync_conflict(id, tbl, gid, field, kept, lost, lost_at, at, settled) VALUES "
      "(5, 'txn', 'line-3', 'splits', '[{\"category\":\"Food\"}]', '{\"a\":1}', 's1', 's2', 0),"
      "(2, 'setting', 'closed_months', '', '\"[]\"', 'not json', 's1', 's2', 0),"
      "(9, 'txn', 'line-3', 'memo', '1', '2', 's1', 's2', 1)");
  auto open = ok(sync_apply::open_conflicts(db));
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].id, 2);
  EXPECT_EQ(open[0].table, "setting");
  EXPECT_EQ(open[0].gid, "closed_months");
  EXPECT_EQ(open[0].kept, fin_json::Value("[]"));
  EXPECT_TRUE(open[0].lost.is_null());
  EXPECT_EQ(open[1].id, 5);
  EXPECT_EQ(fin_json::json_value_to_string(open[1].kept), R"([{"category":"Food"}])");
  EXPECT_EQ(fin_json::json_value_to_string(open[1].lost), R"({"a":1})");
  ok(sync_apply::settle_conflict(db, 5));
  ok(sync_apply::settle_conflict(db, 404));
  open = ok(sync_apply::open_conflicts(db));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, 2);
}

}  // namespace
}  // namespace fin_db
