/*
 * Checks the connection layer by running real SQL against an in-memory engine, from binding and
 * column reading up to transactions. Each test builds its own database with one table, writes rows
 * through execute, and reads them back through the query calls, so a value passes through both
 * binding and a row reader before it is compared. Failures are checked as returned values, mostly
 * by error kind or exact message. The transaction tests then look at the row count and the
 * autocommit state after a scope has closed, because the rollback happens in a destructor.
 */
#include "fin_db/connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_db/try.h"

namespace fin_db {
namespace {

// Uses EXPECT because gtest's ASSERT macros return from the function without a value and so can't
// be used in one that returns a connection.
DbConnection scratch() {
  auto conn = DbConnection::open_in_memory();
  EXPECT_TRUE(conn.has_value());
  // Columns i, s and b have no declared type, so the engine applies no conversion and a value
  // keeps the storage class it was bound with. The reader tests rely on that. As an INTEGER
  // PRIMARY KEY, id is filled in by the engine, counting from 1 in an empty table.
  EXPECT_TRUE(conn->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, i, s, b);").has_value());
  // The connection can't be copied, so it has to be moved out of the expected explicitly.
  return std::move(*conn);
}

// Each column reader against each stored class: what reads, and what fails the query.
TEST(ConnectionTest, ColumnReadersFollowStorageClass) {
  const DbConnection conn = scratch();
  const Blob bytes = {0, 1, 255};
  // Row 1 holds an INTEGER, a TEXT and a BLOB; row 2 below holds two NULLs and an empty blob.
  ASSERT_TRUE(conn.execute("INSERT INTO t(i, s, b) VALUES (?1, ?2, ?3)",
                           {std::int64_t{-7}, "2026-2-5", bytes})
                  .has_value());
  ASSERT_TRUE(conn.execute("INSERT INTO t(i, s, b) VALUES (?1, ?2, ?3)",
                           {std::optional<std::int64_t>(), std::optional<std::string>(), Blob{}})
                  .has_value());

  auto first = [&](auto read) {
    return conn.query_row("SELECT i, s, b FROM t WHERE id = 1", {}, read);
  };
  auto second = [&](auto read) {
    return conn.query_row("SELECT i, s, b FROM t WHERE id = 2", {}, read);
  };

  // An expected equals a plain value only when it holds one, so a query that failed also fails
  // these comparisons.
  EXPECT_EQ(first([](const Row& r) { return r.int64(0); }), -7);
  EXPECT_EQ(first([](const Row& r) { return r.flag(0); }), true);
  EXPECT_EQ(first([](const Row& r) { return r.text(1); }), "2026-2-5");
  // The day is stored without zero padding, and "2026-2-5" still reads as 5 February 2026.
  EXPECT_EQ(first([](const Row& r) { return r.day(1); }),
            fin_core::Day(std::chrono::year(2026), std::chrono::month(2), std::chrono::day(5)));
  EXPECT_EQ(first([](const Row& r) { return r.blob(2); }), bytes);
  // value() unwraps the query's own result first, so a failed query can't pass for a NULL column.
  EXPECT_EQ(second([](const Row& r) { return r.optional_int64(0); }).value(), std::nullopt);
  EXPECT_EQ(second([](const Row& r) { return r.optional_text(1); }).value(), std::nullopt);
  EXPECT_EQ(second([](const Row& r) { return r.blob(2); }), Blob{});  // empty blob stays a blob
  EXPECT_EQ(second([](const Row& r) { return r.value(0); }), Value());
  EXPECT_EQ(first([](const Row& r) { return r.value(0); }), Value(-7));

  // Every reader below casts its result to int, so that results of different column types fit in
  // one table.
  struct Failing {
    const char* what;
    std::expected<int, DbError> result;
    const char* message;
  };
  // A reader runs to its end even after a bad column, since the column call just returns an empty
  // value. The error replaces the result once the reader has returned. The query has three
  // columns, 0 to 2, so 3 is the first index past the end.
  const Failing failing[] = {
      {"null as text", second([](const Row& r) { return static_cast<int>(r.text(1).size()); }),
       "Invalid column type Null at index: 1, name: s"},
      {"null as integer", second([](const Row& r) { return static_cast<int>(r.int64(0)); }),
       "Invalid column type Null at index: 0, name: i"},
      {"text as optional integer",
       first([](const Row& r) { return static_cast<int>(r.optional_int64(1).value_or(0)); }),
       "Invalid column type Text at index: 1, name: s"},
      {"integer as text", first([](const Row& r) { return static_cast<int>(r.text(0).size()); }),
       "Invalid column type Integer at index: 0, name: i"},
      {"index past the end", first([](const Row& r) { return static_cast<int>(r.int64(3)); }),
       "Invalid column index: 3"},
      // The first bad column is the one reported.
      {"first error wins",
       first([](const Row& r) { return static_cast<int>(r.int64(3) + r.int64(1)); }),
       "Invalid column index: 3"},
  };
  for (const auto& f : failing) {
    ASSERT_FALSE(f.result.has_value()) << f.what;
    EXPECT_EQ(f.result.error().kind, DbError::Kind::Sqlite) << f.what;
    EXPECT_EQ(f.result.error().message, f.message) << f.what;
  }

  // The column is still TEXT, so the storage class check passes and it is the parsing of the day
  // that fails.
  ASSERT_TRUE(conn.execute("UPDATE t SET s = 'not a day' WHERE id = 1").has_value());
  auto bad_day = first([](const Row& r) { return r.day(1); });
  ASSERT_FALSE(bad_day.has_value());
  EXPECT_EQ(bad_day.error().kind, DbError::Kind::Sqlite);
}

TEST(ConnectionTest, SingleOptionalAndListQueries) {
  const DbConnection conn = scratch();
  // Inserted out of order, so the sorted list below must come from ORDER BY and not from insertion
  // order.
  for (std::int64_t i : {3, 1, 2}) {
    ASSERT_EQ(conn.execute("INSERT INTO t(i, s) VALUES (?1, ?2)", {i, "n" + std::to_string(i)}), 1);
  }
  auto read_s = [](const Row& r) { return r.text(0); };

  auto missing = conn.query_row("SELECT s FROM t WHERE i = ?1", {9}, read_s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_no_row());
  EXPECT_EQ(missing.error().text(), "database error: Query returned no rows");

  // Only the no-row error becomes an empty optional; other errors are passed on.
  EXPECT_EQ(conn.query_optional("SELECT s FROM t WHERE i = ?1", {9}, read_s).value(), std::nullopt);
  EXPECT_EQ(conn.query_optional("SELECT s FROM t WHERE i = ?1", {2}, read_s).value(),
            std::optional<std::string>("n2"));
  EXPECT_EQ(conn.query_list("SELECT s FROM t ORDER BY i", {}, read_s),
            (std::vector<std::string>{"n1", "n2", "n3"}));
  // For a list, no matching rows is a success with an empty vector, unlike query_row.
  EXPECT_EQ(conn.query_list("SELECT s FROM t WHERE i > ?1", {10}, read_s),
            std::vector<std::string>());

  // A list ends with the error of its first failing row.
  ASSERT_TRUE(conn.execute("UPDATE t SET s = NULL WHERE i = 2").has_value());
  // The row with i = 1 is read successfully before i = 2 fails, yet the whole result is the error
  // and no partial list comes back.
  auto list = conn.query_list("SELECT s FROM t ORDER BY i", {}, read_s);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "Invalid column type Null at index: 0, name: s");

  // A reader with its own checks.
  auto checked = conn.query_row("SELECT i FROM t WHERE i = 3", {},
                                [](const Row& r) -> std::expected<int, DbError> {
                                  if (r.int64(0) == 3)
                                    return std::unexpected(DbError::invalid("three"));
                                  return 0;
                                });
  // The reader's expected is unwrapped into the query's own, so its error sits directly in the
  // result and not one level down.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "invalid: three");
}

TEST(ConnectionTest, ExecuteAndBindErrors) {
  const DbConnection conn = scratch();
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO t(i) VALUES (1); INSERT INTO t(i) VALUES (2);").has_value());
  // There is no WHERE, so both rows change and the count is 2. An UPDATE leaves the last insert
  // rowid alone, so it is still that of the second INSERT.
  EXPECT_EQ(conn.execute("UPDATE t SET s = ?1", {"x"}), 2);
  EXPECT_EQ(conn.last_insert_rowid(), 2);

  // Text with NUL bytes and large integers survive the round trip.
  const std::string with_nul("a\0b", 3);
  // Values go by parameter number, not by where they stand in the text: 1 is ?1 although ?1 comes
  // last. The string is built with an explicit length because a plain literal would end at the
  // NUL.
  ASSERT_EQ(conn.execute("UPDATE t SET s = ?2, i = ?3 WHERE id = ?1",
                         {1, with_nul, std::int64_t{INT64_MIN}}),
            1);
  EXPECT_EQ(
      conn.query_row("SELECT s FROM t WHERE id = 1", {}, [](const Row& r) { return r.text(0); }),
      with_nul);
  EXPECT_EQ(
      conn.query_row("SELECT i FROM t WHERE id = 1", {}, [](const Row& r) { return r.int64(0); }),
      INT64_MIN);
  EXPECT_EQ(conn.query_row("SELECT ?1 = 1", {true}, [](const Row& r) { return r.flag(0); }), true);

  auto wrong_count = conn.execute("UPDATE t SET s = ?1 WHERE id = ?2", {"x"});
  ASSERT_FALSE(wrong_count.has_value());
  EXPECT_EQ(wrong_count.error().kind, DbError::Kind::Sqlite);

  // A second statement would silently not run; it is refused instead.
  auto two = conn.execute("DELETE FROM t; DELETE FROM setting");
  ASSERT_FALSE(two.has_value());
  // Both rows are still there, so the first DELETE did not run either: the text is refused before
  // anything executes.
  EXPECT_EQ(conn.query_row("SELECT count(*) FROM t", {}, [](const Row& r) { return r.int64(0); }),
            2);
  // A comment and whitespace after the semicolon don't count as a second statement. Matching no
  // row is a success too.
  EXPECT_TRUE(conn.execute("DELETE FROM t WHERE id = 9; -- nothing else\n").has_value());

  auto bad = conn.execute("INSERT INTO nope VALUES (1)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "database error: no such table: nope");

  auto batch = conn.execute_batch("INSERT INTO t(i) VALUES (3); INSERT INTO nope VALUES (1);");
  ASSERT_FALSE(batch.has_value());
  // The batch opens no transaction of its own, so the INSERT before the failing statement stays: 2
  // rows become 3.
  EXPECT_EQ(conn.query_row("SELECT count(*) FROM t", {}, [](const Row& r) { return r.int64(0); }),
            3);
}

TEST(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  const DbConnection conn = scratch();
  auto count = [&] {
    return conn.query_row("SELECT count(*) FROM t", {}, [](const Row& r) { return r.int64(0); })
        .value();
  };
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.has_value());
    EXPECT_FALSE(conn.is_autocommit());
    ASSERT_TRUE(conn.execute("INSERT INTO t(i) VALUES (1)").has_value());
  }
  // The transaction object was dropped at the brace above without a commit, which rolled the
  // insert back.
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count(), 0);

  // An early return through FIN_TRY leaves no transaction open.
  auto step = [&]() -> std::expected<void, DbError> {
    FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    FIN_TRY(conn.execute("INSERT INTO t(i) VALUES (1)"));
    // Fails after a row has already been written, so the count of 0 below shows that the write was
    // undone, not just that nothing ran.
    FIN_TRY(conn.execute("INSERT INTO nope VALUES (1)"));
    return tx.commit();
  };
  EXPECT_FALSE(step().has_value());
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count(), 0);

  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.execute("INSERT INTO t(i) VALUES (1)").has_value());
    // A nested BEGIN is an error, not a silent join.
    EXPECT_FALSE(Transaction::begin(conn).has_value());
    // The refused nested begin must leave the outer transaction open and usable, or this commit
    // would fail.
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(count(), 1);
}

// A step that writes straight into the open change (no savepoint) is kept with it; one that
// stops part way cannot undo its writes, so the change's commit refuses and nothing stays.
TEST(ConnectionTest, StepsWithoutSavepointsAreKeptOrDroppedWithTheChange) {
  const DbConnection conn = scratch();
  auto count = [&] {
    return conn.query_row("SELECT count(*) FROM t", {}, [](const Row& r) { return r.int64(0); })
        .value();
  };
  // A step that keeps itself whole. Its begin_write opens a real transaction, a savepoint or
  // neither, depending on what is open on the connection when it is called.
  const auto step = [&](bool fails) -> std::expected<void, DbError> {
    FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(conn));
    FIN_TRY(conn.execute("INSERT INTO t(i) VALUES (1)"));
    if (fails) FIN_TRY(conn.execute("INSERT INTO nope VALUES (1)"));
    return tx.commit();
  };
  struct Case {
    bool unguarded;
    bool step_fails;
    bool kept;       // the change's commit succeeds
    int rows_after;  // the change's own row and the step's
  };
  // With the guard, a failed step leaves its row behind, commit refuses and 0 rows remain. Without
  // it, the savepoint undoes only the step's row, so the change's own row is kept and the count is
  // 1.
  const Case cases[] = {
      {true, false, true, 2},
      {true, true, false, 0},
      // With savepoints a failed step goes alone and the rest of the change stays.
      {false, true, true, 1},
      {false, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unguarded " << c.unguarded << " fails " << c.step_fails);
    ASSERT_TRUE(conn.execute("DELETE FROM t").has_value());
    {
      auto outer = Transaction::begin_joinable_write(conn);
      ASSERT_TRUE(outer.has_value());
      ASSERT_TRUE(conn.execute("INSERT INTO t(i) VALUES (0)").has_value());
      {
        // The optional lets the guard exist only in the cases that ask for it, and the inner block
        // ends it before the outer commit.
        std::optional<StepsWithoutSavepoints> unguarded;
        if (c.unguarded) unguarded.emplace(conn);
        EXPECT_EQ(step(c.step_fails).has_value(), !c.step_fails);
      }
      const auto committed = outer->commit();
      EXPECT_EQ(committed.has_value(), c.kept);
    }
    // Checked after the block, because a refused commit leaves the rollback to the outer object's
    // destructor.
    EXPECT_TRUE(conn.is_autocommit());
    EXPECT_EQ(count(), c.rows_after);
  }
  // With no change open, a step is its own transaction as ever.
  ASSERT_TRUE(conn.execute("DELETE FROM t").has_value());
  {
    // There is no joinable transaction to join, so the failing step rolls back its own row and the
    // next one commits: 1 row in all.
    const StepsWithoutSavepoints unguarded(conn);
    EXPECT_FALSE(step(true).has_value());
    EXPECT_TRUE(step(false).has_value());
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count(), 1);
}

TEST(ConnectionTest, MovedConnectionKeepsOneOwner) {
  DbConnection a = scratch();
  DbConnection b = std::move(a);
  EXPECT_FALSE(a.is_open());
  EXPECT_TRUE(b.is_open());
  // The moved-from connection has a null handle, and using it gives an error result.
  EXPECT_FALSE(a.execute("SELECT 1").has_value());
  EXPECT_TRUE(b.execute("INSERT INTO t(i) VALUES (1)").has_value());
  EXPECT_FALSE(DbConnection::open(std::string_view("a\0b", 3), 0).has_value());
}

}  // namespace
}  // namespace fin_db
