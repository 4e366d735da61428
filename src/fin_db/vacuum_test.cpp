/*
 * Runs vacuum_into first against a path already taken, then against a new one, and reads the copy
 * back.
 */
#include "fin_db/vacuum.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "fin_core/test_folder.h"
#include "fin_db/test_support.h"

namespace fin_db {
namespace {

using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using test_support::dump;
using test_support::failure;
using test_support::memory_db;
using test_support::ok;

TEST(VacuumTest, CopiesTheWholeDatabaseIntoANewFileOnly) {
  const DbConnection db = memory_db();
  ok(db.execute("INSERT INTO setting(key, value) VALUES ('a', 'b')"));
  TestFolder dir;

  write_file(dir / "taken", "mine");
  EXPECT_EQ(failure(vacuum_into(db, dir / "taken")),
            "invalid: " + (dir / "taken").string() + " already exists");
  // The refusal must come before the engine touches the file, so its content is unchanged.
  EXPECT_EQ(read_file(dir / "taken"), "mine");

  // The quote in the name would end an SQL literal; it works because the path is bound as a
  // parameter.
  ok(vacuum_into(db, dir / "copy's.db"));
  auto copy = DbConnection::open((dir / "copy's.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(dump(*copy, "SELECT key, value FROM setting WHERE key = 'a'"),
            std::vector<std::string>{"a|b"});
}

}  // namespace
}  // namespace fin_db
