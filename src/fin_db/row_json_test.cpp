/*
 * Tests the conversion between stored values and JSON, first on plain values and then through a
 * database in memory. The conversion cases run both directions from one table of examples. The
 * fixture inserts one txn row with id 3, and its tests snapshot that row, change the snapshot or
 * the table, insert it again and inspect what was stored. The helpers report their own failures
 * and return a fallback value, so a test may continue after one of them has failed.
 */
#include "fin_db/row_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// A lone 0xFF byte, and the same text with U+FFFD in its place.
const std::string kBadUtf8 =
    "A\xFF"
    "B";
const std::string kMended =
    "A\xEF\xBF\xBD"
    "B";

// Text that does not parse is recorded as a test failure and yields null, so a typing mistake in a
// test's JSON is reported with the text and the reader's message.
fin_json::Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  if (!value) ADD_FAILURE() << text << ": " << value.error().text();
  return value ? *value : fin_json::Value();
}

std::string text_of(const fin_json::Value& value) {
  return fin_json::json_value_to_string(value);
}

// One value on both roads: a stored value snapshotted as JSON text, and that JSON text bound
// back. "stored" is absent for JSON values no stored value snapshots to.
struct ConversionCase {
  // Shown through SCOPED_TRACE when a check in the loop fails, to tell which case it was.
  const char* name;
  std::optional<Value> stored;
  std::string json;
  Value bound;
};

// The stored and bound values differ where JSON cannot carry the storage class or the value: a
// blob returns as hex text, an infinity as NULL, and invalid UTF-8 in its mended form. The other
// stored values return unchanged.
TEST(RowJsonConversion, BothDirections) {
  const std::vector<ConversionCase> cases = {
      {"null", Value(), "null", Value()},
      {"zero", Value(0), "0", Value(0)},
      {"empty text", Value(""), R"("")", Value("")},
      {"true", std::nullopt, "true", Value(1)},
      {"false", std::nullopt, "false", Value(0)},
      {"real", Value(1.5), "1.5", Value(1.5)},
      // The reader holds integers of zero or more as unsigned: those that fit stay integers.
      {"small unsigned", Value(5), "5", Value(5)},
      {"largest signed", Value(INT64_MAX), "9223372036854775807", Value(INT64_MAX)},
      {"smallest signed", Value(INT64_MIN), "-9223372036854775808", Value(INT64_MIN)},
      {"above signed", std::nullopt, "18446744073709551615", Value(18446744073709551615.0)},
      {"array", std::nullopt, R"([1,"a",null])", Value(R"([1,"a",null])")},
      {"object", std::nullopt, R"({"b":1,"a":[]})", Value(R"({"a":[],"b":1})")},
      {"infinity", Value(kInf), "null", Value()},
      {"minus infinity", Value(-kInf), "null", Value()},
      {"not a number", Value(std::numeric_limits<double>::quiet_NaN()), "null", Value()},
      {"invalid UTF-8", Value(kBadUtf8), "\"" + kMended + "\"", Value(kMended)},
      {"blob", Value(Blob{0x00, 0xAB, 0x7F}), R"("00ab7f")", Value("00ab7f")},
      {"empty blob", Value(Blob{}), R"("")", Value("")},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without a stored value, such as true or an array, are checked only from JSON to the
    // bound value.
    if (c.stored) {
      EXPECT_EQ(text_of(sql_value_to_json(*c.stored)), c.json);
    }
    EXPECT_EQ(json_to_sql_value(json(c.json)), c.bound);
  }
}

// The names are asked for in an order unlike the snapshot's, so a result that followed the
// members' order would fail. The member id is not asked for and must not appear.
TEST(RowJsonValues, OnePerNameInTheNamesOrder) {
  // The space inside the tags array is deliberate input: the bound text is written anew in compact
  // form, so it comes back as ["a","b"].
  const fin_json::Value snapshot = json(R"({"hidden":true,"id":3,"memo":null,"tags":["a", "b"]})");
  EXPECT_EQ(trash::json_row_values({"tags", "memo", "hidden"}, snapshot),
            (std::vector<Value>{Value(R"(["a","b"])"), Value(), Value(1)}));
  EXPECT_EQ(trash::json_row_values({}, snapshot), std::vector<Value>{});
  // id is present and payee is not, so the process must end at the second name. The death test
  // runs the call in a child process and matches the message it prints.
  EXPECT_DEATH((void)trash::json_row_values({"id", "payee"}, snapshot), "no member payee");
}

// Each test gets a new fixture object and so its own db member; rows left by one test are not seen
// by another.
class RowJsonTest : public ::testing::Test {
 protected:
  // The account is inserted before the txn row that refers to it by account_id 1. Category 7 is
  // there for the split rows of a later test.
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense')");
    exec(
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, dedupe_key) VALUES (3, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', "
        "'2026', -1250, 'SAFEWAY', 'k3')");
  }

  // ASSERT_TRUE returns from this helper only, not from the test that called it. The failure is
  // still recorded, with the statement and its error.
  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // Goes through rows_as_json, so the tests see the same snapshot that the code under test
  // produces. Anything other than exactly one row is a failure and gives null.
  fin_json::Value snapshot(std::int64_t id) {
    auto rows = rows_as_json(db, SnapshotTable::txn, SnapshotKey::id, id);
    EXPECT_TRUE(rows.has_value()) << rows.error().text();
    if (!rows || rows->size() != 1) {
      ADD_FAILURE() << "expected one row";
      return {};
    }
    return rows->front();
  }

  // "typeof:quote" of one column, to see the stored class as well as the value.
  std::string stored(std::int64_t id, const std::string& column) {
    // The column name is joined into the statement because identifiers cannot be bound. quote
    // writes NULL as the word NULL, so an SQL null reads "null:NULL" and the concatenation itself
    // does not become null.
    auto value = db.query_row(
        "SELECT typeof(" + column + ") || ':' || quote(" + column + ") FROM txn WHERE id = ?1",
        {id}, [](const Row& r) { return r.text(0); });
    EXPECT_TRUE(value.has_value()) << value.error().text();
    return value.value_or("");
  }

  std::int64_t count(const std::string& table) {
    auto n =
        db.query_row("SELECT count(*) FROM " + table, {}, [](const Row& r) { return r.int64(0); });
    EXPECT_TRUE(n.has_value());
    // A failed query gives -1, a number that count(*) cannot return.
    return n.value_or(-1);
  }

  DbConnection db = test_support::memory_db();
};

// The full round trip: snapshot, delete, insert, snapshot again. Comparing the two texts covers
// every column at once, and the typeof checks then show that the storage classes came back too.
TEST_F(RowJsonTest, LineSnapshotRestoresWithSameValuesAndId) {
  const fin_json::Value row = snapshot(3);
  EXPECT_EQ(*row.find("category_id"), fin_json::Value());
  EXPECT_EQ(*row.find("hidden"), fin_json::Value(0));
  EXPECT_EQ(*row.find("note"), fin_json::Value(""));
  EXPECT_EQ(*row.find("id"), fin_json::Value(3));
  // The fixture's INSERT names no gid, yet the snapshot must already hold one as text.
  EXPECT_TRUE(row.find("gid")->is_string());
  // Members are written in name order.
  const std::string text = text_of(row);
  EXPECT_LT(text.find("\"absorbed_bank\""), text.find("\"account_id\""));
  EXPECT_LT(text.find("\"account_id\""), text.find("\"cents\""));

  // The row must go first, as its id would otherwise be taken and the insert refused.
  exec("DELETE FROM txn WHERE id = 3");
  ASSERT_TRUE(insert_json_row(db, SnapshotTable::txn, row).has_value());
  EXPECT_EQ(text_of(snapshot(3)), text_of(row));
  EXPECT_EQ(stored(3, "category_id"), "null:NULL");
  EXPECT_EQ(stored(3, "hidden"), "integer:0");
  EXPECT_EQ(stored(3, "note"), "text:''");
}

// Removing note and hidden imitates a snapshot older than those columns, and the database must
// fill in their defaults. old_column imitates a column dropped since.
TEST_F(RowJsonTest, UnknownMembersIgnoredAndMissingColumnsTakeDefaults) {
  fin_json::Value row = snapshot(3);
  row.as_object().erase("note");
  row.as_object().erase("hidden");
  row.set("old_column", "gone since");
  // The real payee member is still present. If names were matched without regard to case, this one
  // would compete for the same column; SAFEWAY below shows that it is ignored.
  row.set("Payee", "case matters");
  exec("DELETE FROM txn WHERE id = 3");
  ASSERT_TRUE(insert_json_row(db, SnapshotTable::txn, row).has_value());
  EXPECT_EQ(stored(3, "note"), "text:''");
  EXPECT_EQ(stored(3, "hidden"), "integer:0");
  EXPECT_EQ(stored(3, "payee"), "text:'SAFEWAY'");
}

// Replaces members with JSON kinds that a snapshot of this row did not have, to check that the
// bound class reaches the table: a boolean is stored as integer 1, and an array as its compact
// text.
TEST_F(RowJsonTest, MembersBindByTheirJsonValue) {
  fin_json::Value row = snapshot(3);
  row.set("hidden", true);
  row.set("netted", 1.5);
  row.set("refund", json("18446744073709551615"));
  row.set("tags", json(R"(["a", "b"])"));
  exec("DELETE FROM txn WHERE id = 3");
  ASSERT_TRUE(insert_json_row(db, SnapshotTable::txn, row).has_value());
  EXPECT_EQ(stored(3, "hidden"), "integer:1");
  EXPECT_EQ(stored(3, "netted"), "real:1.5");
  // The value is read as a real and compared as a double, because the integer in the JSON text
  // exceeds the signed 64-bit range.
  auto above = db.query_row("SELECT typeof(refund), refund FROM txn WHERE id = 3", {},
                            [](const Row& r) { return std::pair(r.text(0), r.real(1)); });
  ASSERT_TRUE(above.has_value()) << above.error().text();
  EXPECT_EQ(*above, std::pair(std::string("real"), 18446744073709551615.0));
  EXPECT_EQ(stored(3, "tags"), R"(text:'["a","b"]')");
}

TEST_F(RowJsonTest, InfinityAndInvalidUtf8ThroughTheDatabase) {
  // SQLite reads the literal 9e999 as infinity, since it overflows a double. The cast keeps the
  // bytes 41 FF 42 as they are, which puts invalid UTF-8 into a TEXT value.
  exec("UPDATE txn SET netted = 9e999, memo = CAST(X'41FF42' AS TEXT) WHERE id = 3");
  const fin_json::Value row = snapshot(3);
  EXPECT_EQ(*row.find("netted"), fin_json::Value());
  EXPECT_EQ(*row.find("memo"), fin_json::Value(kMended));
}

TEST_F(RowJsonTest, RefusalsTouchNothing) {
  const std::int64_t lines = count("txn");
  // All three are valid JSON but not objects, so they pass the reader and are refused by
  // insert_json_row before it builds a statement.
  for (const char* text : {"[1, 2]", R"("a row")", "null"}) {
    auto done = insert_json_row(db, SnapshotTable::txn, json(text));
    ASSERT_FALSE(done.has_value()) << text;
    EXPECT_EQ(done.error().text(), "invalid: a deleted row could not be read");
  }

  // What the engine refuses comes back as its error.
  const fin_json::Value row = snapshot(3);
  // Row 3 was not deleted, so inserting its snapshot repeats an id that is in use.
  auto taken = insert_json_row(db, SnapshotTable::txn, row);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, DbError::Kind::Sqlite);

  // The new id and dedupe_key and the null gid keep this copy from repeating those values of row
  // 3, leaving the changed side as the point of the check.
  fin_json::Value wrong_side = row;
  wrong_side.set("id", 4);
  wrong_side.set("dedupe_key", "k4");
  wrong_side.set("gid", nullptr);
  wrong_side.set("side", "household");
  auto checked = insert_json_row(db, SnapshotTable::txn, wrong_side);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, DbError::Kind::Sqlite);

  // An object whose members match no column leaves the column list empty, and the engine's syntax
  // error is what comes back.
  auto nothing_known = insert_json_row(db, SnapshotTable::txn, json(R"({"nope": 1})"));
  ASSERT_FALSE(nothing_known.has_value());
  EXPECT_EQ(nothing_known.error().kind, DbError::Kind::Sqlite);

  EXPECT_EQ(count("txn"), lines);
}

// Uses the txn_id key, which may pick several rows, where the other tests pick one by id. The two
// parts, -1000 and -250, add up to the line's -1250 cents.
TEST_F(RowJsonTest, SplitRowsByLine) {
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (11, 3, 7, -1000)");
  exec(
      "INSERT INTO split(id, txn_id, category_id, cents, side) VALUES (12, 3, 7, -250, "
      "'business')");
  auto parts = rows_as_json(db, SnapshotTable::split, SnapshotKey::txn_id, 3);
  ASSERT_TRUE(parts.has_value()) << parts.error().text();
  ASSERT_EQ(parts->size(), 2U);
  std::vector<fin_json::Value> ids;
  for (const fin_json::Value& p : *parts) ids.push_back(*p.find("id"));
  EXPECT_EQ(ids, (std::vector<fin_json::Value>{11, 12}));
  EXPECT_EQ(*parts->at(1).find("side"), fin_json::Value("business"));

  // A key that matches nothing is a success with an empty list, not an error.
  auto none = rows_as_json(db, SnapshotTable::split, SnapshotKey::txn_id, 99);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A JSON column reads as JSON, and text that is no JSON as null (a kept value of a conflict).
TEST_F(RowJsonTest, JsonColumnOfUnreadableTextIsNull) {
  exec(
      "INSERT INTO sync_conflict(id, tbl, gid, field, kept, lost, lost_at, at) VALUES "
      "(1, 'txn', 'g', 'payee', 'not json', '{\"a\":1}', 'x', 'y')");
  struct Pair {
    fin_json::Value kept;
    fin_json::Value lost;
  };
  // One read covers both outcomes: kept holds text that does not parse and gives null without
  // failing the query, while lost parses into an object.
  auto read =
      db.query_row("SELECT kept, lost FROM sync_conflict WHERE id = 1", {}, [](const Row& r) {
        return Pair{json_column(r, 0), json_column(r, 1)};
      });
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->kept, fin_json::Value());
  EXPECT_EQ(read->lost, json(R"({"a":1})"));

  // A column of another class is the query's error, not a null.
  auto wrong = db.query_row("SELECT 5", {}, [](const Row& r) { return json_column(r, 0); });
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, DbError::Kind::Sqlite);
}

}  // namespace
}  // namespace fin_db
