/*
 * Checks the parsers of sides, side sources, visibilities and owners, and the functions that store
 * these values on accounts, transactions and split parts. The parser tests run tables of inputs
 * through outcome and compare one text for each. The store tests share a fixture that fills an
 * in-memory database with plain SQL. They call the store functions, then check the result through
 * the matching read function or by reading the raw column with stored, which also shows how a
 * value is kept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/owners.h"
#include "fin_db/sides.h"
#include "fin_db/test_support.h"
#include "fin_db/visibility.h"

namespace fin_db {
namespace {

using test_support::failure;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Text = std::optional<std::string>;

// What a parser gave: the value's text, or the error's text.
template <typename T>
std::string outcome(const std::expected<T, DbError>& result) {
  // Error texts begin with their kind, as in "invalid: ", so a table can hold both outcomes in one
  // string without mixing them up.
  if (!result) return result.error().text();
  return std::string(result->text());
}

struct ParseCase {
  std::string input;
  std::string expected;
};

// Only the ends are trimmed: " Personal Use " is looked up as "personal use" and refused. An empty
// input leaves a message that ends in a space.
TEST(SideParse, TrimsAndFoldsAsciiCase) {
  for (const ParseCase& c : std::vector<ParseCase>{
           {"personal", "personal"},
           {"  Business \t", "business"},
           {"\u00a0PERSONAL\u2003", "personal"},  // Unicode white space
           {"biz", "invalid: unknown side biz"},
           {" Personal Use ", "invalid: unknown side personal use"},
           {"", "invalid: unknown side "},
       }) {
    EXPECT_EQ(outcome(Side::parse(c.input)), c.expected) << c.input;
  }
}

// The input is neither trimmed nor folded. The refused " rule" shows two spaces in its message,
// one from the message and one from the input.
TEST(SideSourceParse, ExactTextOnly) {
  for (const ParseCase& c : std::vector<ParseCase>{
           {"rule", "rule"},
           {"refund", "refund"},
           {"Rule", "invalid: unknown side source Rule"},
           {" rule", "invalid: unknown side source  rule"},
       }) {
    EXPECT_EQ(outcome(SideSource::parse(c.input)), c.expected) << c.input;
  }
}

// "balance only" is a second spelling of balance and reads back as the short text. It needs
// exactly one inner space; two are refused.
TEST(VisibilityParse, AcceptsBalanceOnly) {
  for (const ParseCase& c : std::vector<ParseCase>{
           {"shared", "shared"},
           {" Balance Only ", "balance"},
           {"BALANCE", "balance"},
           {"Private", "private"},
           {"balance  only", "invalid: unknown visibility balance  only"},
           {" Hidden ", "invalid: unknown visibility hidden"},
       }) {
    EXPECT_EQ(outcome(Visibility::parse(c.input)), c.expected) << c.input;
  }
}

// Case is ignored for the word joint alone; a person id keeps its case. Unlike the side's error,
// the owner's repeats the input untrimmed, so " ana maria " shows two spaces after "owner".
TEST(OwnerParse, JointOrPersonId) {
  // Pins the length limit from both sides: 64 characters are accepted and 65 refused.
  const std::string longest(64, 'a');
  for (const ParseCase& c : std::vector<ParseCase>{
           {"  JOINT ", "joint"},
           {"Joint", "joint"},
           {"Alex-2", "Alex-2"},
           {" p_1 ", "p_1"},
           {longest, longest},
           {longest + "a", "invalid: unknown owner " + longest + "a"},
           {"", "invalid: unknown owner "},
           {"   ", "invalid: unknown owner    "},
           {" ana maria ", "invalid: unknown owner  ana maria "},
           {"jo\u00efnt", "invalid: unknown owner jo\u00efnt"},
       }) {
    EXPECT_EQ(outcome(Owner::parse(c.input)), c.expected) << c.input;
  }
  EXPECT_TRUE(Owner::parse("joint")->is_joint());
  EXPECT_EQ(Owner::parse("Alex-2")->person_id(), "Alex-2");
  // Person ids compare byte for byte.
  EXPECT_NE(*Owner::parse("P-1"), *Owner::parse("p-1"));
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No side, owner or visibility is given here, so the tests also see what an untouched account
    // reads as.
    exec("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
    exec("INSERT INTO account(id, name, kind, side) VALUES (2, 'Biz', 'credit', 'business')");
    exec("INSERT INTO category(id, name, kind) VALUES (7, 'Food', 'expense')");
    for (const std::int64_t id : {10, 11, 12}) {
      exec(
          "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, "
          "cents) VALUES (?1, 1, '2026-03-02', '2026-W10', '2026-03', '2026-Q1', '2026', -900)",
          {id});
    }
    for (const std::int64_t id : {100, 101, 102}) {
      exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (?1, 10, 7, -300)", {id});
    }
  }

  // ASSERT needs a function returning void, and a failure leaves only exec: the calling test is
  // marked failed but goes on.
  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // Column names here come from the test's own literals.
  Text stored(const std::string& table, const std::string& column, std::int64_t id) {
    // A NULL column comes back as nullopt, which keeps a cleared value apart from an empty text.
    return ok(db.query_row("SELECT " + column + " FROM " + table + " WHERE id = ?1", {id},
                           [](const Row& r) { return r.optional_text(0); }));
  }

  DbConnection db = test_support::memory_db();
};

TEST_F(StoreTest, Sides) {
  // Account 1 was inserted without a side and reads as personal.
  EXPECT_THAT(
      ok(sides::account_sides(db)),
      UnorderedElementsAre(std::pair(1, Side(Side::Personal)), std::pair(2, Side(Side::Business))));
  ok(sides::set_txn_side_by(db, 10, Side::Business, SideSource::Rule));
  ok(sides::set_txn_side(db, 11, Side::Personal));
  EXPECT_THAT(ok(sides::txn_sides(db)), UnorderedElementsAre(std::pair(10, Side(Side::Business)),
                                                             std::pair(11, Side(Side::Personal))));
  EXPECT_THAT(ok(sides::txn_side_sources(db)),
              UnorderedElementsAre(std::pair(10, SideSource(SideSource::Rule))));

  // The user's "no side" clears the rule's mark too.
  ok(sides::set_txn_side(db, 10, std::nullopt));
  EXPECT_EQ(stored("txn", "side", 10), std::nullopt);
  EXPECT_EQ(stored("txn", "side_by", 10), std::nullopt);
  // The source passed here must not be stored, because there is no side for it to explain.
  ok(sides::set_txn_side_by(db, 11, std::nullopt, SideSource::Refund));
  EXPECT_EQ(stored("txn", "side_by", 11), std::nullopt);
  ok(sides::set_txn_side_by(db, 11, Side::Business, SideSource::Refund));
  EXPECT_EQ(stored("txn", "side_by", 11), Text("refund"));

  ok(sides::set_account_side(db, 1, Side::Business));
  EXPECT_EQ(stored("account", "side", 1), Text("business"));

  // The fixture has no id 99. An update that finds no row must be an error rather than a silent
  // success.
  EXPECT_EQ(failure(sides::set_txn_side(db, 99, Side::Personal)), "not found: transaction 99");
  EXPECT_EQ(failure(sides::set_txn_side_by(db, 99, Side::Personal, SideSource::Rule)),
            "not found: transaction 99");
  EXPECT_EQ(failure(sides::set_account_side(db, 99, Side::Personal)), "not found: account 99");
}

TEST_F(StoreTest, Visibility) {
  // Lines are marked out of order and 12 is unmarked again, so the expected 10, 11 checks both the
  // id order and the removal.
  ok(visibility::set_txn_private(db, 12, true));
  ok(visibility::set_txn_private(db, 10, true));
  ok(visibility::set_txn_private(db, 12, false));
  ok(visibility::set_txn_private(db, 11, true));
  EXPECT_THAT(ok(visibility::private_txn_ids(db)), ElementsAre(10, 11));

  ok(visibility::set_account_visibility(db, 2, *Visibility::parse("balance only")));
  EXPECT_EQ(stored("account", "visibility", 2), Text("balance"));
  // Account 1 was never given a visibility and reads as shared.
  EXPECT_THAT(ok(visibility::account_visibility(db)),
              UnorderedElementsAre(std::pair(1, Visibility(Visibility::Shared)),
                                   std::pair(2, Visibility(Visibility::Balance))));

  EXPECT_EQ(failure(visibility::set_txn_private(db, 99, true)), "not found: No such transaction.");
  EXPECT_EQ(failure(visibility::set_account_visibility(db, 99, Visibility::Private)),
            "not found: No such account.");
}

TEST_F(StoreTest, OwnersAreStoredPerTable) {
  const Owner alex = *Owner::parse("Alex-2");
  // Plants the text "joint", which set_account_owner doesn't write. The read must take it the same
  // as account 1's unset owner: both are joint.
  exec("UPDATE account SET owner='joint' WHERE id=2");
  EXPECT_THAT(ok(owners::account_owners(db)),
              UnorderedElementsAre(std::pair(1, Owner::joint()), std::pair(2, Owner::joint())));

  ok(owners::set_account_owner(db, 2, alex));
  EXPECT_EQ(stored("account", "owner", 2), Text("Alex-2"));
  // For an account, joint is stored as NULL, so setting it erases the person's id.
  ok(owners::set_account_owner(db, 2, Owner::joint()));
  EXPECT_EQ(stored("account", "owner", 2), std::nullopt);

  // For a line, joint is stored as text, because NULL there already means that the line has no
  // owner of its own.
  ok(owners::set_txn_owner(db, 10, Owner::joint()));
  ok(owners::set_txn_owner(db, 11, alex));
  EXPECT_EQ(stored("txn", "owner", 10), Text("joint"));
  EXPECT_THAT(ok(owners::txn_owners(db)),
              UnorderedElementsAre(std::pair(10, Owner::joint()), std::pair(11, alex)));
  ok(owners::set_txn_owner(db, 11, std::nullopt));
  EXPECT_EQ(stored("txn", "owner", 11), std::nullopt);

  EXPECT_EQ(failure(owners::set_txn_owner(db, 99, alex)), "not found: transaction 99");
  EXPECT_EQ(failure(owners::set_account_owner(db, 99, alex)), "not found: account 99");

  // A stored owner that no longer parses fails the whole read.
  exec("UPDATE txn SET owner='ana maria' WHERE id=12");
  EXPECT_EQ(failure(owners::txn_owners(db)), "invalid: unknown owner ana maria");
}

TEST_F(StoreTest, SplitOwners) {
  const Owner alex = *Owner::parse("Alex-2");
  exec("INSERT INTO split(id, txn_id, category_id, cents) VALUES (103, 11, 7, -900)");
  // Owners go to the parts by position, in id order: the second entry lands on part 101.
  ok(owners::set_split_owners(db, 10, {std::nullopt, alex, std::nullopt}));
  EXPECT_THAT(ok(owners::split_owners(db)),
              UnorderedElementsAre(std::pair(
                  10, std::vector<std::optional<Owner>>{std::nullopt, alex, std::nullopt})));

  // The count must match, and nothing is written when it does not.
  EXPECT_EQ(failure(owners::set_split_owners(db, 10, {Owner::joint(), Owner::joint()})),
            "invalid: transaction 10 has 3 split parts, not 2");
  // Both refused entries were joint, so part 100 would now read "joint" if anything had been
  // written before the count was checked.
  EXPECT_EQ(stored("split", "owner", 100), std::nullopt);
  EXPECT_EQ(stored("split", "owner", 101), Text("Alex-2"));

  // A failure part way leaves every part as it was.
  exec(
      "CREATE TEMP TRIGGER boom BEFORE UPDATE OF owner ON split WHEN NEW.id = 102 "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  EXPECT_EQ(failure(owners::set_split_owners(db, 10, {Owner::joint(), std::nullopt, alex})),
            "database error: boom");
  // The trigger refuses only part 102, the last one. A write that goes through the parts in order
  // has changed 100 and 101 by then, and both must be rolled back.
  EXPECT_EQ(stored("split", "owner", 100), std::nullopt);
  EXPECT_EQ(stored("split", "owner", 101), Text("Alex-2"));
  // Without this, the next write would fail on part 102 again.
  exec("DROP TRIGGER boom");

  // The list replaces all the owners at once: its second entry is empty, so part 101 loses Alex-2,
  // as the last check shows.
  ok(owners::set_split_owners(db, 10, {Owner::joint(), std::nullopt, std::nullopt}));
  EXPECT_EQ(stored("split", "owner", 100), Text("joint"));
  ok(owners::set_split_owners(db, 12, {}));  // no parts, no owners
  EXPECT_EQ(failure(owners::set_split_owners(db, 12, {alex})),
            "invalid: transaction 12 has 0 split parts, not 1");

  // Sets a side on the middle part alone, so a side read from the wrong part would show.
  exec("UPDATE split SET side='business' WHERE id=101");
  // Parts come in id order, each with its category's name, cents, side and owner. Side and owner
  // are the stored texts, and nullopt where the column is NULL.
  EXPECT_THAT(ok(owners::stored_split_parts(db, 10)),
              ElementsAre(owners::StoredSplitPart{"Food", -300, std::nullopt, "joint"},
                          owners::StoredSplitPart{"Food", -300, "business", std::nullopt},
                          owners::StoredSplitPart{"Food", -300, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace fin_db
