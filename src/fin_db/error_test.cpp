/*
 * Checks the prefix each kind of error puts before its message, and how the no-row error is told
 * from others.
 */
#include "fin_db/error.h"

#include <gtest/gtest.h>

namespace fin_db {
namespace {

TEST(DbErrorTest, TextForms) {
  struct Case {
    DbError error;
    const char* text;
  };
  const Case cases[] = {
      {DbError::not_found("transaction 42"), "not found: transaction 42"},
      {DbError::invalid("name is empty"), "invalid: name is empty"},
      {DbError::no_row(), "database error: Query returned no rows"},
      {DbError::sqlite("UNIQUE constraint failed: txn.dedupe_key", 2067),
       "database error: UNIQUE constraint failed: txn.dedupe_key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_error_text(c.error), c.text);
  }
  EXPECT_TRUE(DbError::no_row().is_no_row());
  // The code decides, not the wording: the same message under code 1 is an ordinary engine error.
  EXPECT_FALSE(DbError::sqlite(std::string(kNoRowMessage), 1).is_no_row());
}

}  // namespace
}  // namespace fin_db
