#include "fin_db/sync_apply.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The kept fields of a row stand in their names' order whatever order they are put in, and a
// field put again replaces what it held.
TEST(KeptFields, InNameOrderAndReplacedInPlace) {
  using sync_apply::KeptField;
  sync_apply::KeptFields fields;
  for (const std::string_view name : {"payee", "account", "memo", "cents", "day"}) {
    EXPECT_TRUE(fields.insert_or_assign(name, KeptField{"s1", fin_json::Value(name)}).second);
  }
  const auto [place, added] = fields.insert_or_assign("cents", KeptField{"s2", json("-500")});
  EXPECT_FALSE(added);
  EXPECT_EQ(place->first, "cents");
  std::vector<std::string> names;
  for (const auto& [name, kept] : fields) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"account", "cents", "day", "memo", "payee"}));
  EXPECT_EQ(fields.at("cents"), (KeptField{"s2", json("-500")}));
  EXPECT_TRUE(fields.contains("memo"));
  EXPECT_EQ(fields.find("category"), fields.end());
  EXPECT_THROW((void)fields.at("category"), std::out_of_range);

  sync_apply::KeptFields backwards;
  for (const std::string_view name : {"payee", "memo", "day", "cents", "account"}) {
    backwards.insert_or_assign(name, KeptField{"s1", fin_json::Value(name)});
  }
  EXPECT_NE(backwards, fields);
  backwards.insert_or_assign("cents", KeptField{"s2", json("-500")});
  EXPECT_EQ(backwards, fields);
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

  // Sync on, with something in every table of the exchange and the given settings (SQL values).
  void exchange_something(const std::string& settings) {
    exec("INSERT INTO sync_setting_key(key) VALUES ('budgets')");
    exec("INSERT INTO setting(key, value) VALUES " + settings);
    exec("UPDATE sync_state SET on_ = 1");
    exec("UPDATE txn SET memo = 'captured' WHERE id = 3");
    ok(sync_apply::put_field(db, "txn", "line-3", "memo", "s", json("\"captured\"")));
    ok(sync_apply::put_tomb(db, "txn", "line-8", "t"));
    ok(sync_apply::record_conflict(db, "txn", "line-3", "memo", json("1"), json("2"), "a", "b"));
    ok(sync_apply::advance_cursor(db, "D-1", 3));
    exec("INSERT INTO sync_origin(tbl, gid) VALUES ('txn', 'line-3')");
  }

  DbConnection db = test_support::memory_db();
};

TEST_F(SyncApplyTest, LineFields) {
  using sync_apply::apply_field;
  // A day moves the period keys with it; a text that is no date changes nothing.
  ok(apply_field(db, "txn", 3, "day", json("\"2026-04-01\"")));
  ok(apply_field(db, "txn", 3, "day", json("\"April 2\"")));
  ok(apply_field(db, "txn", 3, "day", json("\"2026-4-2\"")));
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
                          {"category":"Gifts","cents":-3}, {"category":"  ","cents":-9}])")));
  EXPECT_EQ(splits(), R"([{"category":"Food","cents":-1000,"owner":"joint","side":"business"},)"
                      R"({"category":"Home","cents":-250,"owner":null,"side":null},)"
                      R"({"category":"Gifts","cents":-3,"owner":null,"side":null}])");
  EXPECT_EQ(text_of("SELECT count(*) FROM category WHERE trim(name) = ''"), "0");
  // A part of a category whose cents are no whole number, or missing, is written as no amount:
  // the column refuses it, as any value it refuses, and the parts stay as they were.
  for (const char* part : {R"({"category":"Gifts","cents":1.5})", R"({"category":"Gifts"})",
                           R"({"category":"Gifts","cents":9223372036854775808})",
                           R"({"category":"Gifts","cents":null})"}) {
    const auto refused =
        apply_field(db, "txn", 3, "splits",
                    json(fmt::format(R"([{{"category":"Food","cents":-1}},{}])", part)));
    ASSERT_FALSE(refused.has_value()) << part;
    EXPECT_TRUE(refused.error().is_refused_value()) << part;
    EXPECT_EQ(text_of("SELECT group_concat(cents, ' ') FROM split WHERE txn_id = 3"),
              "-1000 -250 -3")
        << part;
  }
  // A part the store refuses rolls the whole replacement back, also inside a larger change.
  EXPECT_NE(failure(apply_field(db, "txn", 3, "splits",
                                json(R"([{"category":"Food","cents":-1},)"
                                     R"({"category":"Home","side":"neither"}])"))),
            "(succeeded)");
  EXPECT_EQ(text_of("SELECT count(*) FROM split WHERE txn_id = 3"), "3");
  {
    auto outer = Transaction::begin_joinable_write(db);
    ASSERT_TRUE(outer.has_value());
    ok(apply_field(db, "txn", 3, "memo", json("\"outer\"")));
    EXPECT_NE(failure(apply_field(db, "txn", 3, "splits",
                                  json(R"([{"category":"Food"},{"category":"Home","side":"x"}])"))),
              "(succeeded)");
    ok(outer->commit());
  }
  EXPECT_EQ(text_of("SELECT memo || ' ' || (SELECT count(*) FROM split) FROM txn WHERE id = 3"),
            "outer 3");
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
      {"txn", "payee = 'x'; --", "invalid: txn.payee = 'x'; -- is not synced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_error_text(apply_field(db, c.table, 3, c.field, json("1")).error()), c.message);
  }
  EXPECT_EQ(text_of("SELECT payee || ' ' || netted FROM txn WHERE id = 3"), "SAFEWAY 0");
}

TEST_F(SyncApplyTest, PartnerRowsAreCreated) {
  using sync_apply::insert_remote_row;
  const auto values = [](std::string_view text) {
    FieldValues map;
    const fin_json::Value parsed = json(text);
    for (const auto& [key, value] : parsed.as_object()) map.emplace(std::string(key), value);
    return map;
  };
  exec("UPDATE account SET id = 7 WHERE id = 2");
  struct Case {
    std::string_view gid, values;
    std::optional<std::string> dedupe_key;  // none: no line is made
  };
  // Digest ids hold no key to take; one whose key a line deleted here under another id gives
  // stays out as that key would, of an earlier version's form (the digest alone) or of today's
  // (the day ahead of it).
  const std::string digest = line_gid_digest("acct-2|2026-03-09|-5|Deli|#0");
  const std::string deleted_here = line_gid_digest("acct-2|2026-03-09|-6|Deli|#0");
  const std::string dated = *line_gid("acct-2", "7|2026-03-09|-5|Deli|#1");
  const std::string dated_deleted_here = *line_gid("acct-2", "7|2026-03-09|-6|Deli|#0");
  const Case cases[] = {
      {"d:acct-2|abc", R"({"account":"acct-2","day":"2026-03-09","cents":-5})", "7|abc"},
      {digest, R"({"account":"acct-2","day":"2026-03-09","cents":-5})", "NULL"},
      {deleted_here, R"({"account":"acct-2","day":"2026-03-09","cents":-6})", std::nullopt},
      {dated, R"({"account":"acct-2","day":"2026-03-09","cents":-5})", "NULL"},
      {dated_deleted_here, R"({"account":"acct-2","day":"2026-03-09","cents":-6})", std::nullopt},
      // An earlier version's id of a line imported here too: its key is taken.
      {"d:acct-1|taken", R"({"account":"acct-1","day":"2026-03-09","cents":2})", "NULL"},
      {"x:E-1", R"({"account":"acct-2","day":"2026-03-09","cents":"12"})", "bank|E-1"},
      {"t:00ff", R"({"account":"acct-1","day":"2026-03-09","cents":0})", "NULL"},
      {"t:gone-account", R"({"account":"acct-9","day":"2026-03-09","cents":1})", std::nullopt},
      {"t:short-day", R"({"account":"acct-1","day":"2026-3-9","cents":1})", std::nullopt},
      {"t:fraction", R"({"account":"acct-1","day":"2026-03-09","cents":12.5})", std::nullopt},
      {"t:no-cents", R"({"account":"acct-1","day":"2026-03-09","cents":null})", std::nullopt},
      {"x:kept-out", R"({"account":"acct-1","day":"2026-03-09","cents":1})", std::nullopt},
      // Kept out by an entry whose text is no JSON: its key holds it all the same.
      {"x:torn", R"({"account":"acct-1","day":"2026-03-09","cents":1})", std::nullopt},
      // Deleted here and brought back by a later edit of the partner's.
      {"x:back", R"({"account":"acct-1","day":"2026-03-09","cents":1})", "bank|back"},
  };
  exec(
      "INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) "
      "VALUES (50, '2026-03-01', '{}', 'bank|kept-out'), "
      "(51, '2026-03-01', '{\"gid\":\"x:back\"}', 'bank|back'), "
      "(52, '2026-03-01', '{\"gid\":\"t:other\"}', '7|2026-03-09|-6|Deli|#0'), "
      "(53, '2026-03-01', 'not json', 'bank|torn')");
  exec(
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
      "dedupe_key, gid) VALUES (40, 1, '2026-03-09', 'w', 'm', 'q', 'y', 2, '1|taken', 'h:own')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gid);
    const auto id = ok(insert_remote_row(db, "txn", c.gid, values(c.values)));
    EXPECT_EQ(id.has_value(), c.dedupe_key.has_value());
    const std::string gid(c.gid);
    EXPECT_EQ(text_of("SELECT count(*) FROM sync_origin WHERE tbl = 'txn' AND gid = '" + gid + "'"),
              c.dedupe_key ? "1" : "0");
    if (!id || !c.dedupe_key) continue;
    // New ids come above the trash's, the period keys with the day.
    EXPECT_GT(*id, 50);
    EXPECT_EQ(text_of("SELECT coalesce(dedupe_key, 'NULL') || ' ' || week_key || ' ' || "
                      "month_key FROM txn WHERE id = " +
                      std::to_string(*id)),
              *c.dedupe_key + " 2026-W11 2026-03");
  }
  EXPECT_EQ(text_of("SELECT count(*) FROM txn"), "9");
  EXPECT_EQ(text_of("SELECT group_concat(id ORDER BY id) FROM txn_trash"), "50,52,53");

  const auto account = ok(insert_remote_row(db, "account", "a:new", values("{\"name\":null}")));
  const auto document =
      ok(insert_remote_row(db, "document", "f:new", values(R"({"name":"w2.pdf","year":2025})")));
  ASSERT_TRUE(account && document);
  EXPECT_EQ(text_of("SELECT name || ' ' || kind || ' ' || visibility FROM account WHERE gid = "
                    "'a:new'"),
            "Shared account other shared");
  EXPECT_EQ(text_of("SELECT name || ' ' || kind || ' [' || added || '] ' || size || ' ' || "
                    "length(content) FROM document WHERE gid = 'f:new'"),
            "w2.pdf Other [] 0 0");
  EXPECT_TRUE(ok(sync_apply::is_partner_origin(db, "account", "a:new")));
  // Rows made here are not the partner's.
  EXPECT_FALSE(ok(sync_apply::is_partner_origin(db, "txn", "line-3")));
  EXPECT_EQ(failure(insert_remote_row(db, "split", "s:1", {})), "invalid: split is not synced");
  // A kind the store doesn't know makes the account all the same; the kind is refused alone
  // when its field is written.
  ASSERT_TRUE(ok(insert_remote_row(db, "account", "a:bad", values(R"({"kind":"cash"})"))));
  EXPECT_EQ(text_of("SELECT kind FROM account WHERE gid = 'a:bad'"), "other");
}

TEST_F(SyncApplyTest, DeletingRowsAndFieldsWithoutRows) {
  using namespace sync_apply;
  ok(apply_field(db, "document", 20, "txn", json("\"line-3\"")));
  ok(apply_field(db, "txn", 3, "splits", json(R"([{"category":"Food","cents":-1}])")));
  ok(put_field(db, "txn", "line-3", "payee", "s1", json("\"SAFEWAY\"")));
  ok(put_field(db, "txn", "line-9", "payee", "s1", json("\"x\"")));
  ok(put_field(db, "txn", "line-9", "memo", "s1", json("\"y\"")));
  ok(put_field(db, "account", "acct-2", "name", "s1", json("\"Card\"")));
  EXPECT_EQ(ok(gids_without_row(db, "txn")), std::vector<std::string>{"line-9"});
  ok(delete_row(db, "txn", 3));
  EXPECT_EQ(text_of("SELECT (SELECT count(*) FROM split) || ' ' || (SELECT count(*) FROM "
                    "receipt_link) || ' ' || (SELECT count(*) FROM txn_trash)"),
            "0 0 0");
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (std::vector<std::string>{"line-3", "line-9"}));
  EXPECT_EQ(ok(gids_without_row(db, "account")), std::vector<std::string>{});
  EXPECT_EQ(failure(delete_row(db, "category", 1)), "invalid: category is not synced");
  EXPECT_EQ(failure(gids_without_row(db, "setting")), "invalid: setting is not synced");
}

// The store notes a gid kept without a row as its field is written or its row goes; a batch
// notes the rows it leaves waiting itself and takes out those gone for good, until a field of
// theirs is written again.
TEST_F(SyncApplyTest, GidsWithoutRowsAreNotedUntilTheirRowsComeOrGoForGood) {
  using namespace sync_apply;
  using Gids = std::vector<std::string>;
  ok(put_field(db, "txn", "line-3", "payee", "s1", json("\"SAFEWAY\"")));
  ok(put_field(db, "txn", "line-8", "payee", "s1", json("\"x\"")));
  ok(put_field(db, "txn", "line-9", "payee", "s1", json("\"y\"")));
  ok(note_rowless(db, "txn", {}, {"line-9"}));
  EXPECT_EQ(ok(gids_without_row(db, "txn")), Gids{"line-8"});
  ok(put_field(db, "txn", "line-9", "payee", "s2", json("\"z\"")));
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (Gids{"line-8", "line-9"}));

  exec("UPDATE sync_state SET applying = 1");
  ok(put_field(db, "txn", "line-7", "payee", "s1", json("\"w\"")));
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (Gids{"line-8", "line-9"}));
  ok(note_rowless(db, "txn", {"line-7"}, {}));
  exec("UPDATE sync_state SET applying = 0");
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (Gids{"line-7", "line-8", "line-9"}));

  // The line takes another gid: its old one is left without a row; one that comes back is out.
  exec("UPDATE txn SET gid = 'line-8' WHERE id = 3");
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (Gids{"line-3", "line-7", "line-9"}));
  ok(note_rowless(db, "txn", {}, {}));
  EXPECT_EQ(text_of("SELECT group_concat(gid, ' ') FROM (SELECT gid FROM sync_rowless ORDER BY "
                    "gid)"),
            "line-3 line-7 line-9");
}

// Many states at once, as the sending pass records them: a later write of one field wins, the
// gids without a row are noted as put_field notes them, and the store's triggers act again after
// a batch written while changes were being applied (which leaves them nothing to do).
TEST_F(SyncApplyTest, PutFieldsWritesEachStateAndKeepsTheTriggers) {
  using namespace sync_apply;
  using Gids = std::vector<std::string>;
  const std::vector<FieldWrite> first = {{"txn", "line-8", "payee", "s1", "\"x\""},
                                         {"txn", "line-3", "payee", "s1", "\"A\""},
                                         {"txn", "line-3", "payee", "s2", "\"B\""}};
  ok(put_fields(db, first));
  EXPECT_EQ(text_of("SELECT at || value FROM sync_field WHERE gid = 'line-3'"), "s2\"B\"");
  EXPECT_EQ(ok(gids_without_row(db, "txn")), Gids{"line-8"});

  exec("UPDATE sync_state SET applying = 1");
  const std::vector<FieldWrite> applied = {{"txn", "line-9", "memo", "s1", "\"y\""},
                                           {"txn", "line-3", "memo", "s1", "\"m\""}};
  ok(put_fields(db, applied));
  EXPECT_EQ(ok(gids_without_row(db, "txn")), Gids{"line-8"});
  exec("UPDATE sync_state SET applying = 0");
  EXPECT_EQ(text_of("SELECT count(*) FROM sync_field"), "4");
  // The triggers are on again: a field of a gid without a row, and the line's gid given up.
  ok(put_field(db, "txn", "line-10", "payee", "s1", json("\"z\"")));
  exec("UPDATE txn SET gid = 'line-4' WHERE id = 3");
  EXPECT_EQ(ok(gids_without_row(db, "txn")), (Gids{"line-10", "line-3", "line-8"}));

  // A trigger of someone else's on the table runs for every write, applying or not.
  exec(
      "CREATE TEMP TRIGGER count_fields AFTER INSERT ON sync_field BEGIN "
      "UPDATE setting SET value = value + 1 WHERE key = 'count'; END");
  exec("INSERT INTO setting(key, value) VALUES ('count', 0)");
  exec("UPDATE sync_state SET applying = 1");
  const std::vector<FieldWrite> counted = {{"txn", "line-4", "a", "s", "1"},
                                           {"txn", "line-4", "b", "s", "2"}};
  ok(put_fields(db, counted));
  exec("UPDATE sync_state SET applying = 0");
  EXPECT_EQ(text_of("SELECT value FROM setting WHERE key = 'count'"), "2");
}

// A big apply's states, many rows to a statement: each state as the last write of it left it,
// whether the writes of one field share a statement or not, with the triggers that do nothing
// while changes are applied passed over and acting again afterwards.
TEST_F(SyncApplyTest, PutFieldsInOrderLeavesTheLastWriteOfEachField) {
  using namespace sync_apply;
  std::vector<FieldWrite> writes;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> last;
  // 1,100 writes: 17 full statements of 64 rows and 12 rows left; every seventh write is of a
  // field written before, in the same statement or an earlier one.
  for (int i = 0; i < 1'100; ++i) {
    const int line = i % 7 == 6 ? (i * 13) % (i / 7 + 1) : i;
    const std::string gid = "line-" + std::to_string(line / 3);
    const std::string field = "f" + std::to_string(line % 3);
    const std::string at = "s" + std::to_string(i);
    const std::string value = fin_json::json_value_to_string(fin_json::Value("v \"" + at));
    writes.push_back({"txn", gid, field, at, value});
    last[{gid, field}] = {at, value};
  }
  exec("UPDATE sync_state SET applying = 1");
  ok(put_fields_in_order(db, writes));
  exec("UPDATE sync_state SET applying = 0");
  EXPECT_EQ(text_of("SELECT count(*) FROM sync_rowless"), "0");
  std::string expected;
  for (const auto& [key, state] : last) {
    expected += key.first + " " + key.second + " " + state.first + " " + state.second + ";";
  }
  EXPECT_EQ(text_of("SELECT group_concat(gid || ' ' || field || ' ' || at || ' ' || value, ';') "
                    "|| ';' FROM (SELECT * FROM sync_field ORDER BY gid, field)"),
            expected);
  // The triggers are on again.
  ok(put_field(db, "txn", "line-x", "payee", "s1", json("\"z\"")));
  EXPECT_EQ(text_of("SELECT group_concat(gid) FROM sync_rowless"), "line-x");
}

TEST_F(SyncApplyTest, FieldStatesTombsAndConflicts) {
  using namespace sync_apply;
  ok(put_field(db, "txn", "line-3", "payee", "s1", json("\"A\"")));
  ok(put_field(db, "txn", "line-3", "payee", "s2", json("\"B\"")));
  ok(put_field(db, "txn", "line-3", "cents", "s1", json("-5")));
  ok(put_field(db, "setting", "budgets", "", "s3", json(R"({"Food":1})")));
  exec(
      "INSERT INTO sync_field(tbl, gid, field, at, value) VALUES ('txn', 'line-3', 'memo', 's1', "
      "'not json'), ('txn', 'line-3', 'note', 's1', '\"a\" x')");
  EXPECT_EQ(ok(field_clock(db, "txn", "line-3", "payee")), "s2");
  EXPECT_EQ(ok(field_clock(db, "txn", "line-3", "day")), std::nullopt);
  EXPECT_EQ(ok(field_clocks(db, "setting", "budgets")),
            (std::vector<std::pair<std::string, std::string>>{{"", "s3"}}));
  const FieldValues values = ok(field_values(db, "txn", "line-3"));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values.at("payee"), fin_json::Value("B"));
  EXPECT_EQ(values.at("cents"), fin_json::Value(std::int64_t{-5}));
  EXPECT_TRUE(values.at("memo").is_null());
  EXPECT_TRUE(values.at("note").is_null());

  ok(put_tomb(db, "txn", "line-8", "t1"));
  ok(put_tomb(db, "txn", "line-8", "t2"));
  ok(put_tomb(db, "account", "acct-9", "t1"));
  EXPECT_EQ(ok(tomb_clock(db, "txn", "line-8")), "t2");
  EXPECT_EQ(ok(tomb_clock(db, "txn", "line-3")), std::nullopt);
  ok(forget_fields(db, "txn", "line-3"));
  const SyncStates states = ok(all_field_states(db));
  EXPECT_EQ(states.fields,
            (std::vector<SyncField>{{"setting", "budgets", "", "s3", R"({"Food":1})"}}));
  EXPECT_EQ(states.tombs,
            (std::vector<SyncTomb>{{"account", "acct-9", "t1"}, {"txn", "line-8", "t2"}}));

  ok(record_conflict(db, "txn", "line-3", "splits", json(R"([{"category":"Food"}])"), json("null"),
                     "lost-at", "at"));
  const auto open = ok(open_conflicts(db));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(fin_json::json_value_to_string(open[0].kept), R"([{"category":"Food"}])");
  EXPECT_TRUE(open[0].lost.is_null());
  EXPECT_EQ(text_of("SELECT lost_at || ' ' || at || ' ' || settled FROM sync_conflict"),
            "lost-at at 0");
}

TEST_F(SyncApplyTest, CursorsSettingsAndSharingLookups) {
  using namespace sync_apply;
  EXPECT_EQ(ok(device_cursor(db, "D-1")), 0);
  ok(advance_cursor(db, "D-1", 9));
  ok(advance_cursor(db, "D-1", 5));
  EXPECT_EQ(ok(device_cursor(db, "D-1")), 9);
  ok(advance_cursor(db, "D-1", 12));
  EXPECT_EQ(ok(device_cursor(db, "D-1")), 12);

  ok(apply_setting(db, "budgets", std::string("{}")));
  ok(apply_setting(db, "budgets", std::string(R"({"Food":1})")));
  EXPECT_EQ(text_of("SELECT value FROM setting WHERE key = 'budgets'"), R"({"Food":1})");
  ok(apply_setting(db, "budgets", std::nullopt));
  EXPECT_EQ(text_of("SELECT count(*) FROM setting"), "0");

  exec("UPDATE txn SET private = 1 WHERE id = 3");
  exec(
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
      "gid) VALUES (4, 1, '2026-03-03', 'w', 'm', 'q', 'y', -1, 'line-4')");
  exec(
      "INSERT INTO document(id, name, kind, added, size, content) VALUES "
      "(21, 'b.pdf', 'receipt', '2026-03-02', 1, X'00')");
  exec("UPDATE document SET gid = 'doc-' || id");
  exec("INSERT INTO receipt_link(document_id, txn_id) VALUES (21, 4), (20, 3)");
  EXPECT_EQ(ok(txn_privacy_by_gid(db, "line-3")), (TxnPrivacy{3, 1, true}));
  EXPECT_EQ(ok(txn_privacy_by_gid(db, "line-404")), std::nullopt);
  EXPECT_EQ(ok(txn_gids_of_account(db, 1)), (std::vector<RowGid>{{3, "line-3"}, {4, "line-4"}}));
  EXPECT_EQ(ok(receipt_docs_of_account(db, 1)),
            (std::vector<RowGid>{{20, "doc-20"}, {21, "doc-21"}}));
  EXPECT_EQ(ok(receipt_docs_of_account(db, 2)), std::vector<RowGid>{});
}

TEST_F(SyncApplyTest, ResetLeavesTheLedgerAndTheSharedKeys) {
  exchange_something("('sync.clock', '{}'), ('sync.seq', '4'), ('budgets', '{}')");
  ok(sync_apply::reset_sync(db));
  EXPECT_EQ(text_of("SELECT (SELECT on_ || applying FROM sync_state) || ' ' || "
                    "(SELECT count(*) FROM sync_outbox) || (SELECT count(*) FROM sync_field) || "
                    "(SELECT count(*) FROM sync_tomb) || (SELECT count(*) FROM sync_conflict) || "
                    "(SELECT count(*) FROM sync_cursor) || (SELECT count(*) FROM sync_origin)"),
            "00 000000");
  EXPECT_EQ(text_of("SELECT group_concat(key) FROM setting"), "budgets");
  EXPECT_EQ(text_of("SELECT group_concat(key) FROM sync_setting_key"), "budgets");
  EXPECT_EQ(text_of("SELECT memo FROM txn WHERE id = 3"), "captured");
  // Sync is off: an edit afterwards is not captured.
  exec("UPDATE txn SET memo = 'later' WHERE id = 3");
  exec("UPDATE setting SET value = '{\"a\":1}' WHERE key = 'budgets'");
  EXPECT_EQ(text_of("SELECT count(*) FROM sync_outbox"), "0");
}

// Leaving keeps what was exchanged for coming back; starting over elsewhere forgets it but the
// device id.
TEST_F(SyncApplyTest, LeavingKeepsTheExchangeAndForgettingClearsIt) {
  exchange_something("('sync.clock', '{}'), ('sync.device', 'd1'), ('budgets', '{}')");
  const auto state = [&] {
    return text_of(
        "SELECT (SELECT on_ || applying FROM sync_state) || ' ' || "
        "(SELECT count(*) FROM sync_outbox) || (SELECT count(*) FROM sync_field) || "
        "(SELECT count(*) FROM sync_tomb) || (SELECT count(*) FROM sync_conflict) || "
        "(SELECT count(*) FROM sync_cursor) || (SELECT count(*) FROM sync_origin) || ' ' || "
        "(SELECT group_concat(key || '=' || value) FROM setting)");
  };
  ok(sync_apply::leave_sync(db, "h1 d1"));
  EXPECT_EQ(state(), "00 011011 budgets={},sync.left=h1 d1");
  exec("UPDATE txn SET memo = 'later' WHERE id = 3");
  EXPECT_EQ(text_of("SELECT count(*) FROM sync_outbox"), "0");
  exec("INSERT INTO setting(key, value) VALUES ('sync.device', 'd2')");
  ok(sync_apply::forget_exchanges(db));
  EXPECT_EQ(state(), "00 000000 budgets={},sync.device=d2");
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
