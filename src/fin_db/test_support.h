#pragma once

// For tests of the store and of the modules above it: a connection prepared like the real open
// (foreign keys on, every migration run) on a private, unkeyed in-memory database, so a test does
// not pay for key derivation. Link the fin_db_test_support target.

#include "fin_db/connection.h"

namespace fin_db::test_support {

// Ends the test process with the error text when the database cannot be prepared.
[[nodiscard]] DbConnection memory_db();

}  // namespace fin_db::test_support
