#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// WebKitGTK links plain libsqlite3 with the same symbols; the books must only ever be written by
// SQLCipher 4, so the test binary checks which engine it got.
TEST(EngineTest, LinkedEngineIsSqlCipher4) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const std::string version = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(version.substr(0, 2), "4.") << version;
}

}  // namespace
