/*
 * Exercises the ledger's reads and writes through a real SQL connection, from accounts, categories
 * and splits to period totals and balances. Tests on LedgerDb write rows with its helpers, call a
 * ledger function, then read the result back through another function or a raw column.
 * TotalsFixture adds a fixed set of accounts and lines, and the expected figures of its tests are
 * sums over that set, so changing one amount in SetUp moves several of them. Failure tests install
 * a trigger called boom and check that the data stayed as it was. Totals are in cents, with
 * spending counted as a positive number except in the daily figures.
 */
#include "fin_db/ledger.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;
using test_support::failure;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Text = std::optional<std::string>;

// The parse result is dereferenced unchecked, so the text must be a real calendar day. A bad day
// such as 2026-02-30 has to be put into the table through SQL instead.
Day day(const char* text) {
  return *fin_core::parse_day(text);
}

// GoogleTest builds a new fixture object for each test, so the connection and the serial start
// afresh and no row carries over. Ids are therefore taken from the helpers' return values, while
// 999 serves as an id that no test reaches.
class LedgerDb : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function returning void, and it leaves only this function: after a failed
  // statement the calling test is marked failed but runs on.
  void exec(const std::string& sql, Params params = {}) {
    auto done = db.execute(sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
  }

  // Both optional arguments stay unset. The kind must be one the schema accepts, or the insert
  // fails and ok() has no id to give.
  std::int64_t account(const char* name, const char* kind) {
    return ok(insert_account(db, name, kind, std::nullopt, std::nullopt));
  }

  // A line written the way an import writes one, with its period keys.
  std::int64_t line(std::int64_t account_id, const char* on, Cents cents, Text category = {},
                    const char* payee = "PAYEE") {
    // The keys are derived from the day, never passed in, so they cannot disagree with it:
    // 2026-01-02 gives 2026-W01, 2026-01, 2026-Q1 and 2026.
    const PeriodKeys keys = period_keys(day(on));
    std::optional<std::int64_t> category_id;
    // Creates the category on first use. Without a category the id stays empty and the column is
    // stored as NULL, which is what makes a line uncategorized.
    if (category) category_id = ok(category_id_or_create(db, *category));
    // The serial gives each line its own dedupe_key (test|1, test|2 and so on), so lines equal in
    // day, cents and payee still differ in their key.
    exec(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, category_id, dedupe_key) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
        {account_id, on, keys.week, keys.month, keys.quarter, keys.year, cents, payee, category_id,
         "test|" + std::to_string(++serial_)});
    // Read straight after the INSERT into txn. The category is created before it, because a later
    // insert into another table would replace this rowid.
    return db.last_insert_rowid();
  }

  // The cast lets one helper read number and text columns alike: a set flag comes back as "1".
  // NULL stays NULL through the cast and becomes an empty optional, distinct from an empty text.
  Text txn_text(std::int64_t id, const std::string& column) {
    // Column names here come from the test's own literals.
    return ok(db.query_row("SELECT CAST(" + column + " AS TEXT) FROM txn WHERE id = ?1", {id},
                           [](const Row& r) { return r.optional_text(0); }));
  }

  std::int64_t count(const std::string& sql) {
    return ok(db.query_row(sql, {}, [](const Row& r) { return r.int64(0); }));
  }

  // Makes every UPDATE or INSERT touching the given row fail, to show that writes of many rows
  // are all or nothing.
  void fail_on(const std::string& table, const std::string& event, std::int64_t id) {
    // A row of split is picked by the line it belongs to, a row of txn by its own id. ABORT undoes
    // only the failing statement, so work done by earlier statements disappears only if the
    // function under test rolls back. The trigger name is fixed: drop it before calling this again
    // in the same test.
    exec("CREATE TEMP TRIGGER boom BEFORE " + event + " ON " + table + " WHEN NEW." +
         (table == "split" ? "txn_id" : "id") + " = " + std::to_string(id) +
         " BEGIN SELECT RAISE(ABORT, 'boom'); END");
  }

  DbConnection db = test_support::memory_db();
  int serial_ = 0;
};

// Week keys take the ISO year, which can differ from the calendar year of the other three keys.
// 2024-12-30 is a Monday whose week holds the first Thursday of 2025, hence 2025-W01 beside
// 2024-12. 2026-02-15 is a Sunday, the last day of its week, so it still belongs to W07.
TEST(PeriodKeysTest, WeekKeyFollowsIsoYear) {
  EXPECT_EQ(period_keys(day("2024-12-30")), (PeriodKeys{"2025-W01", "2024-12", "2024-Q4", "2024"}));
  EXPECT_EQ(period_keys(day("2026-02-15")), (PeriodKeys{"2026-W07", "2026-02", "2026-Q1", "2026"}));
}

// --- Accounts -------------------------------------------------------------------------------

TEST_F(LedgerDb, AccountsByNameFlagsAndOpenings) {
  const std::int64_t checking = account("Checking", "checking");
  // The name alone finds the account; the differing kind is ignored for one that exists.
  EXPECT_EQ(ok(account_id_or_create(db, "Checking", "credit")), checking);
  const std::int64_t card = ok(account_id_or_create(db, "Card", "credit"));
  EXPECT_NE(card, checking);
  const std::int64_t closed =
      ok(insert_account(db, "Old", "savings", std::string("First Bank"), std::string("1234")));
  // An empty institution text counts as none: this account is missing from the institutions read
  // below, while the closed one is listed there.
  ok(insert_account(db, "Blank", "other", std::string(""), std::nullopt));
  exec("UPDATE account SET closed=1 WHERE id=?1", {closed});
  // A kind outside the schema's list is the database's refusal.
  EXPECT_THAT(failure(insert_account(db, "X", "cash", std::nullopt, std::nullopt)),
              ::testing::StartsWith("database error: "));

  auto institutions_by_id = ok(institutions(db));
  EXPECT_THAT(institutions_by_id,
              UnorderedElementsAre(std::pair(closed, std::string("First Bank"))));

  // Three states are kept apart: unset, true and false. Reading an unknown account looks the same
  // as unset, but writing to one fails.
  EXPECT_EQ(ok(amounts_reversed(db, checking)), std::nullopt);
  ok(set_amounts_reversed(db, checking, true));
  ok(set_amounts_reversed(db, card, false));
  EXPECT_EQ(ok(amounts_reversed(db, checking)), std::optional(true));
  EXPECT_EQ(ok(amounts_reversed(db, 999)), std::nullopt);
  EXPECT_EQ(failure(set_amounts_reversed(db, 999, true)), "database error: Query returned no rows");
  EXPECT_EQ(failure(set_opening_cents(db, 999, 5)), "database error: Query returned no rows");
  // Passing no value takes the flag back to unset, so the earlier false must not show up in
  // flags[1].
  ok(set_amounts_reversed(db, card, std::nullopt));

  ok(set_opening_cents(db, checking, 12345));
  auto flags = ok(amounts_reversed_flags(db));
  // Checking, Card and Blank remain; the account of the refused kind was never stored.
  ASSERT_EQ(flags.size(), 3u);  // the closed account is left out
  EXPECT_EQ(flags[0], (ReversedFlag{checking, true}));
  EXPECT_EQ(flags[1], (ReversedFlag{card, std::nullopt}));
  auto openings = ok(opening_balances(db));
  ASSERT_EQ(openings.size(), 3u);
  EXPECT_EQ(openings[0], (OpeningBalance{checking, 12345}));
}

// --- Categories -----------------------------------------------------------------------------

TEST_F(LedgerDb, UpsertCategory) {
  // The name is trimmed before it is stored, so the plain "Pets" finds this row. The second upsert
  // changes the kind and keeps the id, so lines pointing at the category stay attached.
  ok(upsert_category(db, "  Pets  ", "expense"));
  const std::int64_t pets = ok(category_id_or_create(db, "Pets"));
  ok(upsert_category(db, "Pets", "income"));
  EXPECT_EQ(ok(category_id_or_create(db, "Pets")), pets);
  // Kinds are matched by exact case, and a name of spaces and tabs alone is empty once trimmed.
  EXPECT_EQ(failure(upsert_category(db, "Pets", "Income")), "invalid: unknown kind Income");
  EXPECT_EQ(failure(upsert_category(db, " \t ", "expense")), "invalid: name is empty");
  // Lookups by name do not trim.
  EXPECT_NE(ok(category_id_or_create(db, " Pets")), pets);
  // The untrimmed look-up above created a second category, " Pets", with the kind expense. It
  // sorts first because a space comes before any letter.
  auto uses = ok(categories_with_use(db));
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0], (CategoryUse{" Pets", "expense", 0}));
  EXPECT_EQ(uses[1], (CategoryUse{"Pets", "income", 0}));
}

// A merge has to move both the lines filed under the old name and the split parts that use it,
// then remove the old name. Here that is two lines and one part, so the count returned is 3.
TEST_F(LedgerDb, MergeCategories) {
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t first = line(a, "2026-01-02", -100, "Dining");
  line(a, "2026-01-03", -200, "Dining");
  const std::int64_t split_line = line(a, "2026-01-04", -300, "Groceries");
  ok(replace_splits(db, split_line, {{"Dining", -100, std::nullopt}, {"Groceries", -200, {}}}));

  EXPECT_EQ(failure(merge_categories(db, "Dining", "Dining")),
            "invalid: choose two different categories");
  // The names are compared after trimming; otherwise the merge would take a category for its own
  // target.
  EXPECT_EQ(failure(merge_categories(db, "Dining", "  Dining ")),
            "invalid: choose two different categories");
  // With an unknown source nothing moves, and the target must not be created either: Fresh is
  // absent from the names.
  EXPECT_EQ(ok(merge_categories(db, "Nothing", "Fresh")), 0);
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Dining", "Groceries"));

  // A failure part way changes nothing, and leaves no new target behind.
  fail_on("split", "UPDATE", split_line);
  // The trigger stops the write to the split part. Any line already moved and the newly created
  // Eating Out must both be undone, which the next two checks confirm.
  EXPECT_EQ(failure(merge_categories(db, "Dining", "Eating Out")), "database error: boom");
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Dining", "Groceries"));
  EXPECT_EQ(ok(txn_by_id(db, first)).category, Text("Dining"));
  exec("DROP TRIGGER boom");

  EXPECT_EQ(ok(merge_categories(db, "Dining", " Eating Out ")), 3);
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Eating Out", "Groceries"));
  EXPECT_EQ(ok(txn_by_id(db, first)).category, Text("Eating Out"));
  auto uses = ok(categories_with_use(db));
  EXPECT_EQ(uses[0], (CategoryUse{"Eating Out", "expense", 3}));
  // Uses count lines and parts separately: the split line's own category is one use of Groceries
  // and its part is another.
  EXPECT_EQ(uses[1], (CategoryUse{"Groceries", "expense", 2}));
}

TEST_F(LedgerDb, RenameCategory) {
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t id = line(a, "2026-01-02", -100, "Food");
  ok(category_id_or_create(db, "Groceries"));

  // The new name is trimmed before the clash check, so a leading space cannot slip in a near
  // duplicate.
  EXPECT_EQ(failure(rename_category(db, "Food", " Groceries")),
            "invalid: Groceries is already a category");
  EXPECT_EQ(failure(rename_category(db, "Food", "   ")), "invalid: name is empty");
  // Trimmed, this is the category's present name, so it must not be refused as a clash with
  // itself.
  ok(rename_category(db, "Food", "  Food "));
  // Renaming an unknown category succeeds without doing anything, and Other is not created.
  ok(rename_category(db, "Missing", "Other"));
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Food", "Groceries"));

  // Lines hold the category's id, not its name, so the line reads Meals without being rewritten.
  ok(rename_category(db, "Food", " Meals "));
  EXPECT_EQ(ok(txn_by_id(db, id)).category, Text("Meals"));
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Groceries", "Meals"));
}

// --- Lines ----------------------------------------------------------------------------------

TEST_F(LedgerDb, ReadingLines) {
  EXPECT_EQ(ok(first_day(db)), std::nullopt);
  const std::int64_t a = account("Checking", "checking");
  // Inserted first but dated later, so id order and day order are opposite. A read that confused
  // the two would swap the results below.
  const std::int64_t later = line(a, "2026-02-01", -100, "Food", "SHOP");
  const std::int64_t earlier = line(a, "2026-01-15", 250);
  exec("UPDATE txn SET memo='m', stream='Salary' WHERE id=?1", {earlier});

  EXPECT_EQ(ok(txn_by_id(db, earlier)),
            (Txn{earlier, a, day("2026-01-15"), 250, "PAYEE", "m", std::nullopt, "Salary"}));
  EXPECT_EQ(failure(txn_by_id(db, 999)), "not found: transaction 999");
  EXPECT_EQ(ok(first_day(db)), std::optional(day("2026-01-15")));

  // Both end days are included and the lines come in day order. With the ends swapped the range is
  // empty, not an error.
  auto both = ok(txns_between(db, day("2026-01-15"), day("2026-02-01")));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].id, earlier);
  EXPECT_EQ(both[1].category, Text("Food"));
  EXPECT_THAT(ok(txns_between(db, day("2026-02-01"), day("2026-01-15"))), IsEmpty());
  auto uncategorized = ok(uncategorized_txns(db));
  ASSERT_EQ(uncategorized.size(), 1u);
  EXPECT_EQ(uncategorized[0].id, earlier);

  // The newest id among the lines of the days; the later line is the newer one.
  EXPECT_EQ(ok(highest_txn_id(db, day("1900-01-01"), day("2200-01-01"))), earlier);
  EXPECT_EQ(ok(highest_txn_id(db, day("2026-02-01"), day("2026-12-31"))), later);
  // Days without lines give 0, not a failure.
  EXPECT_EQ(ok(highest_txn_id(db, day("2027-01-01"), day("2027-12-31"))), 0);

  // An unreadable stored day ends the whole read.
  exec("UPDATE txn SET day='2026-02-30' WHERE id=?1", {later});
  EXPECT_THAT(failure(txns_between(db, day("1900-01-01"), day("2200-01-01"))),
              ::testing::StartsWith("database error: "));
}

TEST_F(LedgerDb, SingleLineEdits) {
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t id = line(a, "2026-01-02", -100, "Food");

  ok(set_category(db, id, "  Pets "));
  EXPECT_EQ(ok(txn_by_id(db, id)).category, Text("Pets"));
  // Food is still listed, with no uses, which puts Pets at index 1.
  EXPECT_EQ(ok(categories_with_use(db))[1], (CategoryUse{"Pets", "expense", 1}));
  // A name that is blank once trimmed clears the category, just as passing no value does.
  ok(set_category(db, id, "   "));
  EXPECT_EQ(ok(txn_by_id(db, id)).category, std::nullopt);
  ok(set_category(db, id, "Food"));
  ok(set_category(db, id, std::nullopt));
  EXPECT_EQ(txn_text(id, "category_id"), std::nullopt);

  ok(set_merchant(db, id, " Corner Shop "));
  EXPECT_EQ(txn_text(id, "merchant"), Text("Corner Shop"));
  ok(set_merchant(db, id, ""));
  EXPECT_EQ(txn_text(id, "merchant"), std::nullopt);  // NULL, not an empty text

  ok(set_note_tags(db, id, " a note ", "x,y"));
  // Notes keep their outer spaces, unlike merchant and category names.
  EXPECT_EQ(txn_text(id, "note"), Text(" a note "));
  ok(set_hidden(db, id, true));
  EXPECT_EQ(txn_text(id, "hidden"), Text("1"));

  // Each single-line edit must report an unknown id rather than quietly change no row.
  for (const auto& missing :
       {failure(set_category(db, 999, "Food")), failure(set_merchant(db, 999, "M")),
        failure(set_note_tags(db, 999, "n", "t")), failure(set_hidden(db, 999, true))}) {
    EXPECT_EQ(missing, "not found: transaction 999");
  }
}

TEST_F(LedgerDb, FlagsOfManyLinesAndIdSets) {
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t one = line(a, "2026-01-02", -100);
  const std::int64_t two = line(a, "2026-01-03", 100);
  const std::int64_t three = line(a, "2026-01-04", 50);

  // The unknown id 999 is passed over here, whereas the single-line edits fail on one.
  ok(set_netted(db, {one, 999, two}, true));
  ok(set_refund(db, {three}, true));
  ok(set_hidden(db, two, true));
  ok(set_note_tags(db, three, "", "gift"));
  ok(set_merchant(db, one, "Cafe"));

  EXPECT_THAT(ok(netted_ids(db)), UnorderedElementsAre(one, two));
  EXPECT_THAT(ok(refund_ids(db)), ElementsAre(three));
  EXPECT_THAT(ok(hidden_ids(db)), UnorderedElementsAre(two));
  // A line appears once either flag is set; the note read below likewise takes line three for its
  // tags alone, with an empty note.
  EXPECT_THAT(ok(netted_refund_flags(db)),
              UnorderedElementsAre(std::pair(one, NettedRefund{true, false}),
                                   std::pair(two, NettedRefund{true, false}),
                                   std::pair(three, NettedRefund{false, true})));
  EXPECT_THAT(ok(notes_and_tags(db)), UnorderedElementsAre(std::pair(three, NoteTags{"", "gift"})));
  EXPECT_THAT(ok(merchant_overrides(db)),
              UnorderedElementsAre(std::pair(one, std::string("Cafe"))));

  // One failing id leaves every id as it was.
  fail_on("txn", "UPDATE OF netted", three);
  // Line one is listed before the failing id, so a loop without a rollback would already have
  // cleared it. Line three was never netted, but the trigger fires whenever the update sets that
  // column, even to the same value.
  EXPECT_EQ(failure(set_netted(db, {one, three}, false)), "database error: boom");
  EXPECT_THAT(ok(netted_ids(db)), UnorderedElementsAre(one, two));
  exec("DROP TRIGGER boom");
  fail_on("txn", "UPDATE OF refund", two);
  EXPECT_EQ(failure(set_refund(db, {three, two}, false)), "database error: boom");
  EXPECT_THAT(ok(refund_ids(db)), ElementsAre(three));
}

TEST_F(LedgerDb, SplitParts) {
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t id = line(a, "2026-01-02", -1000, "Food");
  const std::int64_t other = line(a, "2026-01-03", -500);

  // The part name is trimmed too: " Food " joins the line's existing Food, so only Household is
  // new.
  ok(replace_splits(db, id, {{" Food ", -600, Side::Business}, {"Household", -400, std::nullopt}}));
  ok(replace_splits(db, other, {{"Food", -500, Side::Personal}}));
  EXPECT_THAT(ok(category_names(db)), ElementsAre("Food", "Household"));
  EXPECT_THAT(ok(split_categories(db)),
              UnorderedElementsAre(
                  std::pair(id, std::vector<CategoryCents>{{"Food", -600}, {"Household", -400}}),
                  std::pair(other, std::vector<CategoryCents>{{"Food", -500}})));
  auto with_side = ok(splits_with_side(db));
  EXPECT_THAT(with_side[id], ElementsAre(SplitPart{"Food", -600, Side::Business},
                                         SplitPart{"Household", -400, std::nullopt}));

  // A failing part leaves the old parts whole.
  fail_on("split", "INSERT", id);
  EXPECT_EQ(failure(replace_splits(db, id, {{"Food", -1000, std::nullopt}})),
            "database error: boom");
  EXPECT_EQ(ok(split_categories(db))[id].size(), 2u);
  exec("DROP TRIGGER boom");

  // An empty list removes the split, and the line then drops out of the result instead of
  // appearing with no parts.
  ok(replace_splits(db, id, {}));
  EXPECT_THAT(ok(split_categories(db)), UnorderedElementsAre(::testing::Key(other)));

  // A stored side that is neither personal nor business fails the whole read.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE split SET side='both' WHERE txn_id=?1", {other});
  EXPECT_EQ(failure(splits_with_side(db)), "invalid: unknown side both");
}

// The parts of listed lines, whether their ids lie close (one walk over their span) or far
// apart (a look-up each): only the listed lines' parts, each line's in split order, and a bad
// side of a line not listed fails nothing.
TEST_F(LedgerDb, SplitPartsOfListedLines) {
  const std::int64_t a = account("Checking", "checking");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(line(a, "2026-01-02", -1000 - i));
  for (const std::int64_t id : ids) {
    // Every third id gets no split, so the lists below mix split and whole lines. A line's parts
    // add up to minus its id (id 4 has -1 and -3), so parts handed to the wrong line are noticed.
    // B is stored before A to tell split order from name order.
    if (id % 3 != 0)
      ok(replace_splits(db, id, {{"B", -1, Side::Business}, {"A", 1 - id, std::nullopt}}));
  }
  exec("PRAGMA ignore_check_constraints = ON");
  // This line sits between listed neighbours in the first case, so a walk over the span passes its
  // bad side and has to ignore it.
  exec("UPDATE split SET side='both' WHERE txn_id=?1", {ids[4]});
  struct Case {
    const char* name;
    std::vector<std::int64_t> listed;
  };
  const std::vector<Case> cases = {
      {"close together", {ids[1], ids[2], ids[3], ids[5], ids[6]}},
      {"close, newest first", {ids[9], ids[8], ids[7], ids[6], ids[5]}},
      {"far apart", {ids[0], ids[39]}},
      {"one", {ids[7]}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unordered_map<std::int64_t, std::vector<SplitPart>> want;
    // Lines without a split must have no entry at all, not an empty one.
    for (const std::int64_t id : c.listed) {
      if (id % 3 != 0) {
        want[id] = {{"B", -1, Side::Business}, {"A", 1 - id, std::nullopt}};
      }
    }
    EXPECT_EQ(ok(splits_with_side_of(db, c.listed)), want);
  }
  EXPECT_EQ(failure(splits_with_side_of(db, std::vector<std::int64_t>{ids[3], ids[4], ids[5]})),
            "invalid: unknown side both");
}

// --- Balances and totals --------------------------------------------------------------------

// A few accounts and a dozen lines over January and March 2026; February stays empty.
class TotalsFixture : public LedgerDb {
 protected:
  // Runs before each TotalsFixture test. January counts 300000 in and 38999 out: 5000 - 2000 +
  // 6000 + 20000 + 9000 + 999, the last from the closed account. Transfers, hidden lines and
  // netted lines stay out.
  void SetUp() override {
    checking = account("Checking", "checking");
    card = account("Biz Card", "credit");
    const std::int64_t savings = account("Old Savings", "savings");
    brokerage = account("Brokerage", "investment");
    ok(sides_set_business(card));
    exec("UPDATE account SET closed=1 WHERE id=?1", {savings});
    ok(set_opening_cents(db, checking, 100000));
    ok(set_opening_cents(db, brokerage, 5000));

    line(checking, "2026-01-05", 300000, "Salary");
    line(checking, "2026-01-10", -5000, "Groceries");
    const std::int64_t refund = line(checking, "2026-01-12", 2000, "Groceries");
    // The flag makes this positive amount lower the spending on Groceries instead of counting as
    // money in.
    ok(set_refund(db, {refund}, true));
    line(checking, "2026-01-15", -100000, "Transfer");
    ok(set_hidden(db, line(checking, "2026-01-20", -4000, "Dining"), true));
    ok(set_netted(db, {line(checking, "2026-01-21", -7000, "Dining")}, true));
    split_line = line(checking, "2026-01-25", -10000, "Dining");
    ok(replace_splits(db, split_line, {{"Groceries", -6000, {}}, {"Transfer", -4000, {}}}));
    line(card, "2026-01-08", -20000, "Office");
    ok(replace_splits(db, line(card, "2026-01-09", -9000),
                      {{"Office", -5000, {}}, {"Dining", -4000, Side::Personal}}));
    line(savings, "2026-01-03", -999, "Groceries");

    exec("UPDATE txn SET side='business' WHERE id=?1",
         {line(checking, "2026-03-03", -1500, "Dining")});
    line(checking, "2026-03-10", -800);
    // A money-in line with one money-out part.
    ok(replace_splits(db, line(checking, "2026-03-15", 5000, "Salary"),
                      {{"Salary", 6000, {}}, {"Dining", -1000, {}}}));
    // Part side first, then the line's, then the account's.
    const std::int64_t mixed = line(card, "2026-03-20", -3000);
    // Office has no side of its own and takes the line's personal, although the card is a business
    // account. Dining keeps its own business side. The line so gives 2000 to personal and 1000 to
    // business.
    exec("UPDATE txn SET side='personal' WHERE id=?1", {mixed});
    ok(replace_splits(db, mixed, {{"Office", -2000, {}}, {"Dining", -1000, Side::Business}}));
  }

  // Drops the row result of execute, leaving a void result that ok() can check.
  std::expected<void, DbError> sides_set_business(std::int64_t account_id) {
    auto done = db.execute("UPDATE account SET side='business' WHERE id=?1", {account_id});
    if (!done) return std::unexpected(done.error());
    return {};
  }

  std::int64_t checking = 0;
  std::int64_t card = 0;
  std::int64_t brokerage = 0;
  std::int64_t split_line = 0;  // January: Groceries -6000 and Transfer -4000
};

// Balances include hidden, netted and transfer lines, which the totals leave out. Checking: 100000
// opening + 176000 in January + 2700 in March = 278700. Brokerage has no lines and shows its
// opening amount alone.
TEST_F(TotalsFixture, BalancesCountEveryLineOfOpenAccounts) {
  EXPECT_THAT(ok(account_balances(db)),
              ElementsAre(AccountBalance{checking, "Checking", "checking", 278700},
                          AccountBalance{card, "Biz Card", "credit", -32000},
                          AccountBalance{brokerage, "Brokerage", "investment", 5000}));
}

// The figures of a period are money in, money out, net and the number of lines. The range is
// widened to whole periods: 2026-01-15 still takes in the salary of 5 January. A line split over
// both sides counts once for each, so January has 2 business and 6 personal lines but 7 in all.
TEST_F(TotalsFixture, TotalsByPeriod) {
  struct Case {
    const char* name;
    const char* first;
    const char* last;
    Grain grain;
    std::optional<Side> side;
    std::vector<CashFlowPeriod> expected;
  };
  // A month without lines inside the range still gets a row of zeros, so the series has no gap.
  const CashFlowPeriod feb{"2026-02", 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"all sides, months widened",
       "2026-01-15",
       "2026-03-03",
       Grain::Month,
       std::nullopt,
       {{"2026-01", 300000, 38999, 261001, 7}, feb, {"2026-03", 6000, 6300, -300, 4}}},
      {"business",
       "2026-01-01",
       "2026-03-31",
       Grain::Month,
       Side::Business,
       {{"2026-01", 0, 25000, -25000, 2}, feb, {"2026-03", 0, 2500, -2500, 2}}},
      {"personal",
       "2026-01-31",
       "2026-03-01",
       Grain::Month,
       Side::Personal,
       {{"2026-01", 300000, 13999, 286001, 6}, feb, {"2026-03", 6000, 3800, 2200, 3}}},
      {"quarter",
       "2026-02-10",
       "2026-02-10",
       Grain::Quarter,
       std::nullopt,
       {{"2026-Q1", 306000, 45299, 260701, 11}}},
      {"empty year", "2025-06-01", "2025-06-01", Grain::Year, std::nullopt, {{"2025", 0, 0, 0, 0}}},
      // A week holding only a refund and a transfer: the refund alone makes spending negative.
      {"week of the refund",
       "2026-01-12",
       "2026-01-12",
       Grain::Week,
       std::nullopt,
       {{"2026-W03", 0, -2000, 2000, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(totals_by_period(db, day(c.first), day(c.last), c.grain, c.side)), c.expected);
  }
  // Must agree with the general function when no side is given. The first case has to keep these
  // dates and no side, as it is reused here.
  EXPECT_EQ(ok(totals_by_period_all_sides(db, day("2026-01-15"), day("2026-03-03"), Grain::Month)),
            cases[0].expected);
}

// Amounts come largest first, and the flow is decided by the whole line, not by its parts. In
// March the -1000 Dining part of the 5000 line therefore lowers money in, and Dining out is 1500 +
// 1000 = 2500. The period totals count that same part as spending.
TEST_F(TotalsFixture, CategoryTotals) {
  struct Case {
    const char* name;
    Period period;
    Flow flow;
    std::optional<Side> side;
    std::vector<CategoryAmount> expected;
  };
  const Period january = Period::start_of(Grain::Month, day("2026-01-01"));
  const Period march = Period::start_of(Grain::Month, day("2026-03-01"));
  const std::vector<Case> cases = {
      {"january out",
       january,
       Flow::MoneyOut,
       std::nullopt,
       {{"Office", 25000}, {"Groceries", 9999}, {"Dining", 4000}}},
      {"january in", january, Flow::MoneyIn, std::nullopt, {{"Salary", 300000}}},
      {"january out, personal",
       january,
       Flow::MoneyOut,
       Side::Personal,
       {{"Groceries", 9999}, {"Dining", 4000}}},
      // The money-out part of a money-in line follows its line.
      {"march out",
       march,
       Flow::MoneyOut,
       std::nullopt,
       {{"Dining", 2500}, {"Office", 2000}, {"Uncategorized", 800}}},
      {"march in", march, Flow::MoneyIn, std::nullopt, {{"Salary", 6000}, {"Dining", -1000}}},
      {"march out, business", march, Flow::MoneyOut, Side::Business, {{"Dining", 2500}}},
      {"quarter out, business",
       Period::start_of(Grain::Quarter, day("2026-02-01")),
       Flow::MoneyOut,
       Side::Business,
       {{"Office", 25000}, {"Dining", 2500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(category_totals(db, c.period, c.flow, c.side)), c.expected);
  }
  EXPECT_EQ(ok(category_totals_all_sides(db, january, Flow::MoneyOut)), cases[0].expected);
}

// Hiding or netting a split line takes all of its parts out of every total, not its balance.
TEST_F(TotalsFixture, HiddenOrNettedSplitLineLeavesEveryTotal) {
  const Period january = Period::start_of(Grain::Month, day("2026-01-01"));
  struct Flag {
    const char* name;
    // One signature for both setters: set_netted takes a list of ids, so its wrapper passes a list
    // of one. The lambdas capture nothing, which lets them convert to a plain function pointer.
    std::expected<void, DbError> (*set)(const DbConnection&, std::int64_t, bool);
  };
  const std::vector<Flag> flags = {
      {"hidden",
       [](const DbConnection& c, std::int64_t id, bool on) { return set_hidden(c, id, on); }},
      {"netted",
       [](const DbConnection& c, std::int64_t id, bool on) { return set_netted(c, {id}, on); }},
  };
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.name);
    ok(flag.set(db, split_line, true));
    // Spending falls by 6000, from 38999 to 32999, because the Transfer part never counted.
    // Groceries drops to 3999 and so moves below Dining.
    EXPECT_EQ(ok(totals_by_period_all_sides(db, january.first, january.first, Grain::Month)),
              (std::vector<CashFlowPeriod>{{"2026-01", 300000, 32999, 267001, 6}}));
    EXPECT_EQ(
        ok(category_totals_all_sides(db, january, Flow::MoneyOut)),
        (std::vector<CategoryAmount>{{"Office", 25000}, {"Dining", 4000}, {"Groceries", 3999}}));
    // The split line is the only one of that day, so the day disappears rather than showing zero.
    auto days = ok(daily_spending(db, day("2026-01-25"), day("2026-01-25")));
    EXPECT_THAT(days, IsEmpty());
    EXPECT_EQ(ok(account_balances(db))[0].balance, 278700);
    // Cleared again so that the next flag starts from the same figures.
    ok(flag.set(db, split_line, false));
  }
}

// A total past the range of cents reads as the end of the range it passes, never as a wrapped
// number nor as a failure: a line at the least amount, whose spending has no 64-bit opposite;
// sums that pass 64 bits over a month of kept day totals, within one kept day, or in a read of
// the lines themselves (one side); and an account whose lines add up past the range.
TEST_F(LedgerDb, TotalsPastTheRangeReadAsItsEnds) {
  constexpr Cents kMax = std::numeric_limits<Cents>::max();
  constexpr Cents kMin = std::numeric_limits<Cents>::min();
  const std::int64_t a = account("Checking", "checking");
  const std::int64_t b = account("Savings", "savings");
  line(a, "2026-05-02", kMin, "Big");
  const Period may = Period::start_of(Grain::Month, day("2026-05-01"));
  // The spending would be 9223372036854775808, one more than kMax, and reads as kMax. The net is
  // kMin itself, which fits.
  EXPECT_EQ(ok(totals_by_period_all_sides(db, may.first, may.first, Grain::Month)),
            (std::vector<CashFlowPeriod>{{"2026-05", 0, kMax, kMin, 1}}));
  EXPECT_EQ(ok(category_totals_all_sides(db, may, Flow::MoneyOut)),
            (std::vector<CategoryAmount>{{"Big", kMax}}));
  line(a, "2026-05-02", -1, "Big");  // a plain sum of the day overflows now
  EXPECT_THAT(ok(daily_spending(db, may.first, may.last_day())),
              ElementsAre(DaySpending{"2026-05-02", kMin}));

  line(a, "2026-06-01", kMax, "Pay");
  line(b, "2026-06-02", kMax, "Pay");
  line(a, "2026-06-03", -5, "Shop");
  line(a, "2026-07-01", kMax, "Pay");
  line(b, "2026-07-01", kMax, "Pay");
  // June's net is kMax + kMax - 5, still past the range, so it reads as kMax. Once a figure is
  // held at an end, in minus out need not equal the net shown.
  const std::vector<CashFlowPeriod> summer = {{"2026-06", kMax, 5, kMax, 3},
                                              {"2026-07", kMax, 0, kMax, 2}};
  // Neither account has a side set, and their lines count as personal, so both reads must give the
  // same figures.
  for (const std::optional<Side> side :
       {std::optional<Side>(), std::optional<Side>(Side::Personal)}) {
    SCOPED_TRACE(side ? side->text() : "every side");
    EXPECT_EQ(ok(totals_by_period(db, day("2026-06-01"), day("2026-07-31"), Grain::Month, side)),
              summer);
    EXPECT_EQ(ok(category_totals(db, Period::start_of(Grain::Month, day("2026-07-01")),
                                 Flow::MoneyIn, side)),
              (std::vector<CategoryAmount>{{"Pay", kMax}}));
  }
  EXPECT_EQ(ok(line_totals_by_period(db, day("2026-06-01"), day("2026-07-31"), Grain::Month, {})),
            summer);
  // June alone is read from its kept days, each of them exact.
  EXPECT_EQ(ok(totals_by_period_all_sides(db, day("2026-06-10"), day("2026-06-10"), Grain::Month)),
            std::vector<CashFlowPeriod>{summer[0]});
  // The month sums stay exact: the net worth carries them on from month to month.
  for (const auto& sums : {ok(month_sums_between(db, day("2026-05-01"), day("2026-07-31"))),
                           ok(line_month_sums_between(db, day("2026-05-01"), day("2026-07-31")))}) {
    std::vector<std::string> texts;
    // Compared as text because these sums do not fit in Cents: June is 2 * 9223372036854775807 -
    // 5.
    for (const MonthSum& m : sums) texts.push_back(fmt::format("{} {}", m.month, m.cents));
    EXPECT_THAT(texts, ElementsAre("2026-05 -9223372036854775809", "2026-06 18446744073709551609",
                                   "2026-07 18446744073709551614"));
  }
  const auto june = ok(month_sums_between(db, day("2026-06-01"), day("2026-06-30")));
  ASSERT_EQ(june.size(), 1u);
  EXPECT_EQ(fmt::format("{}", june[0].cents), "18446744073709551609");
  // Only the final sum is held to the range. For Checking, kMin + kMax is -1, then -1 and -5 make
  // -7, and the second kMax gives kMax - 7. Holding each step to the range would lose the 1 and
  // end at kMax - 6.
  EXPECT_THAT(ok(account_balances(db)),
              ElementsAre(AccountBalance{a, "Checking", "checking", kMax - 7},
                          AccountBalance{b, "Savings", "savings", kMax}));
  EXPECT_EQ(ok(open_account_balance(db, b)), (AccountBalance{b, "Savings", "savings", kMax}));
  // The exact balance keeps the full sum, twice kMax, where the two reads above stop at kMax.
  EXPECT_EQ(fmt::format("{}", ok(exact_balance(db, b))), "18446744073709551614");
}

// Here spending is negative and a refund positive, the reverse of the period totals. The salary
// day is listed with 0, since money in is not spending, while the days holding only a transfer, a
// hidden line or a netted line are missing. On the 25th just the Groceries part of the split
// counts, -6000 of -10000.
TEST_F(TotalsFixture, DailySpendingKeepsItsSign) {
  EXPECT_THAT(ok(daily_spending(db, day("2026-01-01"), day("2026-01-31"))),
              ElementsAre(DaySpending{"2026-01-03", -999}, DaySpending{"2026-01-05", 0},
                          DaySpending{"2026-01-08", -20000}, DaySpending{"2026-01-09", -9000},
                          DaySpending{"2026-01-10", -5000}, DaySpending{"2026-01-12", 2000},
                          DaySpending{"2026-01-25", -6000}));
}

}  // namespace
}  // namespace fin_db::ledger
