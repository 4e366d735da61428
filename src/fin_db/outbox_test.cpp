// The outbox as the sync pass reads it, fed by the schema's own capture triggers, and the synced
// values of rows.
#include "fin_db/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/synced.h"
#include "fin_db/test_support.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

using test_support::dump;
using test_support::failure;
using test_support::ok;

// One account, one line and one document with fixed gids, captured from here on.
constexpr const char* kBase = R"sql(
  INSERT INTO account(id, name, kind, gid) VALUES (1, 'Checking', 'checking', 'a:1');
  INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense');
  INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, payee,
                  dedupe_key, gid)
    VALUES (3, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', -500, 'Cafe', 'k3',
            't:3');
  INSERT INTO document(id, name, kind, added, size, content, gid)
    VALUES (20, 'r.pdf', 'receipt', '2026-03-02', 1, X'00', 'f:20');
  INSERT INTO setting(key, value) VALUES ('budgets', '{}');
  INSERT INTO sync_setting_key(key) VALUES ('budgets');
  UPDATE sync_state SET on_ = 1;
)sql";

constexpr const char* kNewLine =
    "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
    "gid) VALUES ";

DbConnection base_db() {
  DbConnection db = test_support::memory_db();
  EXPECT_TRUE(db.execute_batch(kBase).has_value());
  return db;
}

std::string show(const outbox::OutboxChange& change) {
  std::string values;
  if (change.deleted) {
    values = "deleted";
  } else {
    fin_json::Value::Object object;
    for (const auto& [field, value] : change.values) object[field] = value;
    values = fin_json::json_value_to_string(fin_json::Value(std::move(object)));
  }
  return change.table + " " + change.gid + " " + values + " @" + std::to_string(change.seq);
}

struct CoalesceCase {
  const char* name;
  std::string statements;
  std::vector<std::string> changes;
};

std::vector<CoalesceCase> coalesce_cases() {
  return {
      {"a line inserted, edited and deleted before the read is one deletion",
       std::string(kNewLine) +
           "(4, 1, '2026-03-03', 'w', 'm', 'q', 'y', -1, 't:4');"
           "UPDATE txn SET payee = 'Deli' WHERE id = 4; DELETE FROM txn WHERE id = 4;",
       {"txn t:4 deleted @3"}},
      {"payee, then category in a later statement: one element with the category row's seq",
       "UPDATE txn SET payee = 'Deli' WHERE id = 3; UPDATE txn SET category_id = 1 WHERE id = 3;",
       {R"(txn t:3 {"category":"Food","payee":"Deli"} @2)"}},
      {"deleted and created again under one gid: the deletion, then every field",
       "DELETE FROM txn WHERE id = 3;" + std::string(kNewLine) +
           "(3, 1, '2026-03-04', 'w', 'm', 'q', 'y', -9, 't:3');",
       {"txn t:3 deleted @1",
        R"(txn t:3 {"account":"a:1","category":null,"cents":-9,"day":"2026-03-04",)"
        R"("external_id":null,"hidden":0,"memo":"","merchant":null,"note":"","owner":null,)"
        R"("payee":"","pending":0,"private":0,"side":null,"side_by":null,"splits":[],)"
        R"("stream":null,"tags":""} @2)"}},
      {"settings only: no row changes",
       "UPDATE setting SET value = '{\"Food\":1}' WHERE key = 'budgets';"
       "INSERT INTO setting(key, value) VALUES ('theme', 'dark');",
       {}},
      {"a row gone while sync was off is skipped",
       "UPDATE txn SET memo = 'x' WHERE id = 3; UPDATE sync_state SET on_ = 0;"
       "DELETE FROM txn WHERE id = 3;",
       {}},
      {"receipt link and account name, in the order of their newest rows",
       "INSERT INTO receipt_link(document_id, txn_id) VALUES (20, 3);"
       "UPDATE account SET name = 'Joint' WHERE id = 1; UPDATE document SET year = 2026;",
       {R"(account a:1 {"name":"Joint"} @2)", R"(document f:20 {"txn":"t:3","year":2026} @3)"}},
      {"a new document carries all six fields",
       "INSERT INTO document(id, name, kind, year, added, size, content, gid) "
       "VALUES (21, 'w2.pdf', 'W-2', 2025, '2026-02-01', 3, X'010203', 'f:21');",
       {R"(document f:21 {"added":"2026-02-01","fields":"[]","kind":"W-2","name":"w2.pdf",)"
        R"("txn":null,"year":2025} @1)"}},
  };
}

TEST(OutboxTest, ReadingCoalescesPerRow) {
  for (const auto& c : coalesce_cases()) {
    SCOPED_TRACE(c.name);
    DbConnection db = base_db();
    ASSERT_TRUE(db.execute_batch(c.statements).has_value());
    std::vector<std::string> shown;
    for (const auto& change : ok(outbox::read_outbox(db))) shown.push_back(show(change));
    EXPECT_EQ(shown, c.changes);
  }
}

// The compact read a sending pass takes holds what read_outbox gives, change for change: the same
// rows in the same order, the same fields named by edits, the same values read in bulk, and the
// outbox rows each change stands for (all of them, but those of settings and rows gone).
TEST(OutboxTest, ThePendingReadHoldsWhatReadOutboxGives) {
  for (const auto& c : coalesce_cases()) {
    SCOPED_TRACE(c.name);
    DbConnection db = base_db();
    ASSERT_TRUE(db.execute_batch(c.statements).has_value());
    const auto want = ok(outbox::read_outbox(db));
    const auto pending = ok(outbox::read_pending(db));
    EXPECT_EQ(pending.settings, ok(outbox::changed_setting_keys(db)));
    std::vector<std::string> got;
    std::vector<std::int64_t> seqs;
    for (const auto* table : {&pending.account, &pending.txn, &pending.document}) {
      const std::string name = table == &pending.account ? "account"
                               : table == &pending.txn   ? "txn"
                                                         : "document";
      std::vector<std::int64_t> ids;
      for (const auto& row : table->rows) {
        if (!row.deleted) ids.push_back(row.rid);
      }
      const auto values = ok(outbox::synced_rows(db, name, ids));
      for (const auto& row : table->rows) {
        const auto span = table->seqs_of(row);
        seqs.insert(seqs.end(), span.begin(), span.end());
        outbox::OutboxChange change;
        change.table = name;
        change.seq = span.empty() ? 0 : *std::max_element(span.begin(), span.end());
        if (row.deleted) {
          change.gid = table->gids[row.gid];
          change.deleted = true;
        } else {
          const auto found = values.find(row.rid);
          if (found == values.end()) continue;
          change.gid = found->second.gid;
          change.values = found->second.values;
        }
        got.push_back(show(change));
      }
    }
    // read_outbox gives a row's named fields; the bulk read gives all of them.
    std::vector<std::string> whole;
    for (auto change : want) {
      if (!change.deleted) {
        std::int64_t id = 0;
        for (const auto* table : {&pending.account, &pending.txn, &pending.document}) {
          for (const auto& row : table->rows) {
            const auto values =
                ok(outbox::synced_rows(db, change.table, std::vector<std::int64_t>{row.rid}));
            if (!row.deleted && values.contains(row.rid) && values.at(row.rid).gid == change.gid) {
              id = row.rid;
            }
          }
        }
        change.values =
            ok(outbox::synced_rows(db, change.table, std::vector<std::int64_t>{id})).at(id).values;
        for (const auto& field : change.edited) {
          const auto* table = change.table == "account" ? &pending.account
                              : change.table == "txn"   ? &pending.txn
                                                        : &pending.document;
          bool named = false;
          for (const auto& row : table->rows) {
            if (row.rid == id) {
              named = (row.edited & outbox::field_bit(change.table, field).value_or(0)) != 0;
            }
          }
          EXPECT_TRUE(named) << field;
        }
      }
      whole.push_back(show(change));
    }
    // Each table apart, in read_outbox's order; lines in the order of their gids.
    std::stable_sort(whole.begin(), whole.end(), [](const std::string& x, const std::string& y) {
      const auto rank = [](const std::string& line) {
        return line.starts_with("account") ? 0 : line.starts_with("txn") ? 1 : 2;
      };
      const auto gid = [&](const std::string& line) {
        return rank(line) == 1 ? line.substr(0, line.find(' ', 4)) : std::string();
      };
      return std::pair(rank(x), gid(x)) < std::pair(rank(y), gid(y));
    });
    EXPECT_EQ(got, whole);
    std::sort(seqs.begin(), seqs.end());
    EXPECT_TRUE(std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end());
  }
}

// Lines are pending in the order of their gids, whatever order they were written in, so that a
// pass records their states in the order of that table's key; a deletion and a new line under one
// gid keep the order they happened in. Each keeps its own outbox rows.
TEST(OutboxTest, LinesArePendingInTheOrderOfTheirGids) {
  DbConnection db = base_db();
  ok(db.execute_batch(std::string(kNewLine) +
                      "(5, 1, '2026-03-05', 'w', 'm', 'q', 'y', -5, 't:9');" + kNewLine +
                      "(4, 1, '2026-03-04', 'w', 'm', 'q', 'y', -4, 't:4');"
                      "UPDATE txn SET memo = 'x' WHERE id = 3; DELETE FROM txn WHERE id = 4;" +
                      kNewLine + "(7, 1, '2026-03-07', 'w', 'm', 'q', 'y', -7, 't:4');"));
  const auto pending = ok(outbox::read_pending(db));
  std::vector<std::string> shown;
  for (const auto& row : pending.txn.rows) {
    std::string seqs;
    for (const auto seq : pending.txn.seqs_of(row)) seqs += " " + std::to_string(seq);
    shown.push_back(
        (row.deleted ? pending.txn.gids[row.gid] + " deleted" : "rid " + std::to_string(row.rid)) +
        ":" + seqs);
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"rid 3: 3", "t:4 deleted: 4", "rid 7: 5", "rid 5: 1"}));
}

// What is written after a mark into a line the outbox holds whole (made since it was last sent)
// is what the line came with: those rows go, and the line goes out with its current values, edited
// only where it was before the mark. A line not held whole keeps every edit.
TEST(OutboxTest, WhatFollowsAMarkIntoALineHeldWholeIsNoEdit) {
  DbConnection db = base_db();
  ok(db.execute_batch(std::string(kNewLine) + "(4, 1, '2026-03-04', 'w', 'm', 'q', 'y', -4, 't:4');"
                                              "UPDATE txn SET memo = 'x' WHERE id = 4;"));
  const std::int64_t mark = ok(outbox::newest_seq(db));
  EXPECT_EQ(mark, 2);
  ok(db.execute_batch(
      "UPDATE txn SET category_id = 1 WHERE id IN (3, 4); UPDATE txn SET tags = 'car' WHERE id = "
      "4; INSERT INTO split(txn_id, category_id, cents) VALUES (4, 1, -2), (4, 1, -2);"));
  EXPECT_EQ(ok(outbox::take_into_whole_lines(db, mark)),
            6);  // a part made and given its gid: two rows each
  std::vector<std::string> shown;
  for (const auto& change : ok(outbox::read_outbox(db))) {
    std::string edited;
    for (const auto& field : change.edited) edited += " " + field;
    shown.push_back(change.gid + edited);
    if (change.gid == "t:4") {
      EXPECT_EQ(fin_json::json_value_to_string(change.values.at("category")), R"("Food")");
      EXPECT_EQ(fin_json::json_value_to_string(change.values.at("tags")), R"("car")");
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"t:4 memo", "t:3 category"}));
  EXPECT_EQ(ok(outbox::take_into_whole_lines(db, 0)), 1);  // the memo too, from before the mark
  ok(outbox::trim_outbox(db, 100));
  EXPECT_EQ(ok(outbox::newest_seq(db)), 0);
}

TEST(OutboxTest, SettingKeysSeedAndTrim) {
  DbConnection db = base_db();
  ok(
      db.execute_batch("INSERT INTO setting(key, value) VALUES ('theme', 'dark'), ('goals', '[]');"
                       "UPDATE setting SET value = '{\"Food\":1}' WHERE key = 'budgets';"));
  EXPECT_EQ(ok(outbox::changed_setting_keys(db)), (outbox::ChangedSettings{{"budgets"}, 1}));

  const std::vector<std::string> keys = {"goals", "budgets", "goals"};
  ok(outbox::set_synced_setting_keys(db, keys));
  EXPECT_EQ(dump(db, "SELECT key FROM sync_setting_key ORDER BY key"),
            (std::vector<std::string>{"budgets", "goals"}));

  // A row already exchanged (it has a field clock) is not seeded again; settings that are not
  // shared never are.
  ok(
      db.execute("INSERT INTO sync_field(tbl, gid, field, at) VALUES ('txn', 't:3', 'payee', 's'),"
                 " ('setting', 'goals', '', 's')"));
  ok(outbox::trim_outbox(db, 1));
  EXPECT_EQ(ok(outbox::seed_outbox(db)), 3);
  EXPECT_EQ(dump(db, "SELECT seq, tbl, rid, gid, field, del FROM sync_outbox ORDER BY seq"),
            (std::vector<std::string>{"2|account|1|~|*|0", "3|document|20|~|*|0",
                                      "4|setting|~|budgets|*|0"}));

  // Trimming: 0 takes nothing, a seq takes up to it, the numbering goes on after it.
  EXPECT_EQ(ok(outbox::trim_outbox(db, 0)), 0);
  EXPECT_EQ(ok(outbox::trim_outbox(db, 3)), 2);
  ok(db.execute("UPDATE txn SET memo = 'm' WHERE id = 3"));
  EXPECT_EQ(dump(db, "SELECT seq, field FROM sync_outbox ORDER BY seq"),
            (std::vector<std::string>{"4|*", "5|memo"}));
  EXPECT_EQ(ok(outbox::trim_outbox(db, 5)), 2);
  ok(db.execute("UPDATE txn SET memo = 'n' WHERE id = 3"));
  EXPECT_EQ(ok(outbox::changed_setting_keys(db)), (outbox::ChangedSettings{{}, 6}));
}

// Each edit of a shared setting notes the text it replaced and the time the edit clock gave;
// a row seeded knows no text before it.
TEST(OutboxTest, ASettingsEditNotesTheTextItReplaced) {
  DbConnection db = base_db();
  set_edit_time_for_tests(1'000);
  ok(db.execute("UPDATE setting SET value = '{\"Food\":1}' WHERE key = 'budgets'"));
  set_edit_time_for_tests(2'000);
  ok(db.execute("DELETE FROM setting WHERE key = 'budgets'"));
  ok(db.execute("INSERT INTO setting(key, value) VALUES ('budgets', '[]')"));
  set_edit_time_for_tests(0);
  ok(outbox::seed_outbox(db));
  const auto edits = ok(outbox::setting_edits(db, "budgets", 100));
  ASSERT_EQ(edits.size(), 4u);
  EXPECT_EQ(edits[0], (outbox::SettingEdit{1'000, "{}", true}));
  EXPECT_EQ(edits[1], (outbox::SettingEdit{2'000, "{\"Food\":1}", true}));
  EXPECT_EQ(edits[2], (outbox::SettingEdit{2'000, std::nullopt, true}));
  EXPECT_FALSE(edits[3].known);
  EXPECT_EQ(ok(outbox::setting_edits(db, "budgets", 2)).size(), 2u);
}

TEST(OutboxTest, ApplyingIsSetOnlyInsideATransaction) {
  DbConnection db = base_db();
  EXPECT_EQ(failure(outbox::set_applying(db, true)),
            "invalid: a partner's changes are only written inside a transaction");
  {
    auto tx = Transaction::begin_joinable_write(db);
    ASSERT_TRUE(tx.has_value());
    ok(outbox::set_applying(db, true));
    ok(db.execute("UPDATE txn SET payee = 'partner' WHERE id = 3"));
    EXPECT_EQ(dump(db, "SELECT count(*) FROM sync_outbox"), std::vector<std::string>{"0"});
    // Dropped without commit, as a stopped apply is: the flag goes with it.
  }
  EXPECT_EQ(dump(db, "SELECT on_, applying FROM sync_state"), std::vector<std::string>{"1|0"});
  EXPECT_FALSE(ok(outbox::clear_stale_applying(db)));
  // A flag an earlier version left committed is cleared once.
  ok(db.execute("UPDATE sync_state SET applying = 1"));
  EXPECT_TRUE(ok(outbox::clear_stale_applying(db)));
  EXPECT_FALSE(ok(outbox::clear_stale_applying(db)));
  ok(outbox::set_sync_on(db, false));
  ok(db.execute("UPDATE txn SET payee = 'off' WHERE id = 3"));
  EXPECT_EQ(dump(db, "SELECT on_, applying, (SELECT count(*) FROM sync_outbox) FROM sync_state"),
            std::vector<std::string>{"0|0|0"});
}

// A rename changes no line's row: what the lines and parts filed under the category send is
// queued by the rename itself, in a household only, and never while a partner's changes are
// written.
TEST(OutboxTest, ARenamedCategoryQueuesItsLinesAndParts) {
  DbConnection db = base_db();
  ok(db.execute_batch(
      std::string("UPDATE txn SET category_id = 1 WHERE id = 3;"
                  "INSERT INTO category(id, name, kind) VALUES (2, 'Rent', 'expense');") +
      kNewLine +
      "(4, 1, '2026-03-03', 'w', 'm', 'q', 'y', -4, 't:4'), "
      "(5, 1, '2026-03-04', 'w', 'm', 'q', 'y', -9, 't:5');"
      "INSERT INTO split(txn_id, category_id, cents) VALUES (4, 1, -2), (4, 1, -1), (4, 2, -1);"
      "UPDATE txn SET category_id = 2 WHERE id = 5;"
      "DELETE FROM sync_outbox;"));
  const auto pending = [&] {
    std::vector<std::string> out;
    for (const auto& change : ok(outbox::read_outbox(db))) {
      std::string fields;
      for (const auto& [field, value] : change.values) {
        fields += " " + field + "=" + fin_json::json_value_to_string(value);
      }
      out.push_back(change.gid + fields);
    }
    return out;
  };
  ok(ledger::rename_category(db, "Food", "Meals"));
  EXPECT_EQ(pending(),
            (std::vector<std::string>{R"(t:3 category="Meals")",
                                      R"(t:4 splits=[{"category":"Meals","cents":-2,"owner":null,)"
                                      R"("side":null},{"category":"Meals","cents":-1,"owner":null,)"
                                      R"("side":null},{"category":"Rent","cents":-1,"owner":null,)"
                                      R"("side":null}])"}));

  ok(db.execute("DELETE FROM sync_outbox"));
  {
    auto tx = Transaction::begin_joinable_write(db);
    ASSERT_TRUE(tx.has_value());
    ok(outbox::set_applying(db, true));
    ok(ledger::rename_category(db, "Meals", "Food"));
    ok(outbox::set_applying(db, false));
    ok(tx->commit());
  }
  ok(outbox::set_sync_on(db, false));
  ok(ledger::rename_category(db, "Food", "Meals"));
  EXPECT_EQ(dump(db, "SELECT count(*) FROM sync_outbox"), std::vector<std::string>{"0"});
  EXPECT_EQ(dump(db, "SELECT name FROM category ORDER BY id"),
            (std::vector<std::string>{"Meals", "Rent"}));
}

TEST(OutboxTest, SyncedValues) {
  DbConnection db = base_db();
  ok(db.execute_batch(
      "INSERT INTO category(id, name, kind) VALUES (2, 'Home', 'expense');"
      "INSERT INTO split(id, txn_id, category_id, cents, side) VALUES (9, 3, 2, -200, 'business'),"
      " (4, 3, 1, -300, NULL);"
      "UPDATE txn SET category_id = 1 WHERE id = 3;"));
  const std::vector<std::string_view> fields = {"splits", "account", "category", "cents"};
  const auto values = ok(synced_field_value(db, "txn", 3, fields));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(fin_json::json_value_to_string(values->at("splits")),
            R"([{"category":"Food","cents":-300,"owner":null,"side":null},)"
            R"({"category":"Home","cents":-200,"owner":null,"side":"business"}])");
  EXPECT_EQ(values->at("account"), fin_json::Value("a:1"));
  EXPECT_EQ(values->at("category"), fin_json::Value("Food"));
  EXPECT_EQ(values->at("cents"), fin_json::Value(std::int64_t{-500}));

  const std::vector<std::string_view> receipt = {"txn"};
  EXPECT_TRUE(ok(synced_field_value(db, "document", 20, receipt))->at("txn").is_null());
  // No row, or a row without its gid yet: none.
  EXPECT_EQ(ok(synced_field_value(db, "txn", 404, fields)), std::nullopt);
  ok(db.execute("UPDATE document SET gid = NULL"));
  EXPECT_EQ(ok(synced_field_value(db, "document", 20, receipt)), std::nullopt);

  struct Refused {
    std::string_view table, field, message;
  };
  const Refused refused[] = {
      {"txn", "netted", "invalid: txn.netted is not synced"},
      {"txn", "payee = 'x'; --", "invalid: txn.payee = 'x'; -- is not synced"},
      {"account", "gid", "invalid: account.gid is not synced"},
      {"split", "cents", "invalid: split is not synced"},
      {"setting", "budgets", "invalid: setting is not synced"},
  };
  for (const auto& r : refused) {
    // A listed field first: the refusal is of the whole call.
    const bool account = r.table == "account";
    const std::vector<std::string_view> one = {account ? "name" : "payee", r.field};
    const std::int64_t id = account ? 1 : 3;
    EXPECT_EQ(failure(synced_field_value(db, r.table, id, one)), r.message);
  }
}

TEST(OutboxTest, ValueConversions) {
  // Column to JSON.
  EXPECT_TRUE(outbox::json_of_sql(Value()).is_null());
  EXPECT_EQ(outbox::json_of_sql(Value(7)), fin_json::Value(std::int64_t{7}));
  EXPECT_EQ(outbox::json_of_sql(Value(2.5)), fin_json::Value(2.5));
  EXPECT_TRUE(outbox::json_of_sql(Value(std::numeric_limits<double>::infinity())).is_null());
  EXPECT_EQ(outbox::json_of_sql(Value(std::string("a\xff"))), fin_json::Value("a\xef\xbf\xbd"));
  EXPECT_TRUE(outbox::json_of_sql(Value(Blob{1, 2})).is_null());
  // JSON to column: the largest unsigned integer does not fit and becomes REAL.
  const auto big = fin_json::json_read_value("18446744073709551615");
  ASSERT_TRUE(big.has_value());
  EXPECT_NE(json_to_sql(*big).if_real(), nullptr);
  EXPECT_EQ(json_to_sql(fin_json::Value(true)), Value(1));

  DbConnection db = base_db();
  auto two = ReusedStatement::prepare(db, "SELECT ?1 + ?2");
  ASSERT_TRUE(two.has_value());
  EXPECT_NE(failure(outbox::query_json_value(*two, 1)).find("Wrong number of parameters"),
            std::string::npos);
  auto none = ReusedStatement::prepare(db, "SELECT payee FROM txn WHERE id = ?1");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(outbox::query_json_value(*none, 404).error().is_no_row());
  EXPECT_TRUE(outbox::txn_account_gid(db, 404).error().is_no_row());
}

}  // namespace
}  // namespace fin_db
