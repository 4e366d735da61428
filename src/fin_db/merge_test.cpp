/*
 * Checks merging against an in-memory database: which row's fields win, when split parts move and
 * how they are evened out, and what happens to receipts and missing rows. Each test builds its
 * rows with add(), runs merge_txn_details and compares rows dumped as text with '|' between
 * columns.
 */
#include "fin_db/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/connection.h"
#include "fin_db/test_support.h"

namespace fin_db {
namespace {

using test_support::dump;
using test_support::failure;
using test_support::ok;

// GoogleTest builds a new fixture for each test, so each starts with its own database holding just
// this account and these categories. The ids 1, 7 and 8 are written out in the SQL of the tests.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec(
        "INSERT INTO category(id, name, kind) VALUES (7, 'Groceries', 'expense'), "
        "(8, 'Home', 'expense')");
  }

  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    // A failed ASSERT returns from this helper only; the test that called it carries on with the
    // failure recorded.
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // A row with the given user work; its id.
  std::int64_t add(fin_core::Cents cents, const std::string& work) {
    // The row count makes each dedupe_key differ, as the column is unique: 'k0', then 'k1'. This
    // holds as long as rows are not deleted singly between calls.
    exec(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "dedupe_key) VALUES (1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', ?1, "
        "'k' || (SELECT count(*) FROM txn))",
        {cents});
    const std::int64_t id = db.last_insert_rowid();
    // The work is pasted in as the SET list, so it must be valid SQL; only the id is bound.
    if (!work.empty()) exec("UPDATE txn SET " + work + " WHERE id = ?1", {id});
    return id;
  }

  // Moving a part changes its txn_id and not its id, so the parts keep the order they were
  // inserted in.
  std::vector<std::string> splits() {
    return dump(db, "SELECT txn_id, category_id, cents FROM split ORDER BY id");
  }

  DbConnection db = test_support::memory_db();
};

TEST_F(MergeTest, TheKeptRowsOwnWorkWinsAndTheOtherFillsTheGaps) {
  const std::string full =
      "category_id = 8, side = 'business', side_by = 'rule', owner = 'joint', note = 'theirs', "
      "tags = 'b', refund = 1, netted = 1";
  struct Case {
    const char* name;
    std::string kept;
    std::string expected;  // category|side|side_by|owner|note|tags|refund|netted
  };
  // '~' is how the dump shows NULL. The second case still ends in 1|1 because the flags take the
  // larger value, max(0, 1), and do not follow the rule that the kept row wins.
  const std::vector<Case> cases = {
      {"kept has nothing", "", "8|business|rule|joint|theirs|b|1|1"},
      {"kept has everything",
       "category_id = 7, side = 'personal', side_by = 'refund', owner = 'me', note = 'mine', "
       "tags = 'a'",
       "7|personal|refund|me|mine|a|1|1"},
      // A side set by hand has no source; the other row's source must not come with it.
      {"kept side set by hand", "side = 'personal'", "8|personal|~|joint|theirs|b|1|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, so its rows get the keys 'k0' and 'k1' again.
    exec("DELETE FROM txn");
    const std::int64_t kept = add(-1000, c.kept);
    const std::int64_t other = add(-1000, full);
    ok(merge_txn_details(db, kept, other));
    EXPECT_EQ(dump(db,
                   "SELECT category_id, side, side_by, owner, note, tags, refund, netted "
                   "FROM txn WHERE id = " +
                       std::to_string(kept)),
              std::vector<std::string>{c.expected});
  }
}

TEST_F(MergeTest, SplitsMoveOnlyIntoAnUnsplitRowAndAddUpToItsAmount) {
  // The parts of the other row add up to -3000; the kept row is -3300. Equal parts: the lower id
  // takes the difference.
  const std::int64_t kept = add(-3300, "");
  const std::int64_t other = add(-3000, "");
  exec("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 7, -1500), (?1, 8, -1500)",
       {other});
  ok(merge_txn_details(db, kept, other));
  const std::string k = std::to_string(kept);
  EXPECT_EQ(splits(), (std::vector<std::string>{k + "|7|-1800", k + "|8|-1500"}));

  // A row that has parts of its own keeps them; the other row's stay where they are.
  const std::int64_t third = add(-500, "");
  exec("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, 7, -500)", {third});
  // The kept row now has two parts, so none move and the evening out is skipped; otherwise the
  // total would no longer be -3300.
  ok(merge_txn_details(db, kept, third));
  EXPECT_EQ(splits(), (std::vector<std::string>{k + "|7|-1800", k + "|8|-1500",
                                                std::to_string(third) + "|7|-500"}));
}

TEST_F(MergeTest, ReceiptsMoveAndAMissingRowIsAnError) {
  const std::int64_t kept = add(-1000, "");
  const std::int64_t other = add(-1000, "note = 'theirs'");
  // The receipt link refers to a document, so one has to exist first.
  exec(
      "INSERT INTO document(id, name, kind, added, size, content) "
      "VALUES (1, 'receipt.pdf', 'receipt', '2026-03-05', 1, x'00')");
  exec("INSERT INTO receipt_link(document_id, txn_id) VALUES (1, ?1)", {other});
  ok(merge_txn_details(db, kept, other));
  EXPECT_EQ(dump(db, "SELECT txn_id FROM receipt_link"),
            std::vector<std::string>{std::to_string(kept)});

  // No row has the id 999. The message names both ids because the update's count of 0 does not
  // tell which row is missing.
  EXPECT_EQ(failure(merge_txn_details(db, kept, 999)),
            "not found: transaction " + std::to_string(kept) + " or transaction 999");
  // The note arrived with the first merge, and the failed one leaves it as it was.
  EXPECT_EQ(dump(db, "SELECT note FROM txn WHERE id = " + std::to_string(kept)),
            std::vector<std::string>{"theirs"});
}

}  // namespace
}  // namespace fin_db
