#pragma once

// For tests of the store and of the modules above it: a connection prepared like the real open
// (foreign keys on, every migration run) on a private, unkeyed in-memory database, so a test does
// not pay for key derivation, and the helpers the store's tests share for reading results and
// rows. Link the fin_db_test_support target.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/error.h"

namespace fin_db::test_support {

// Ends the test process with the error text when the database cannot be prepared.
[[nodiscard]] DbConnection memory_db();

// The value of a store call that must succeed; a failure is reported and gives an empty value.
template <typename T>
T ok(std::expected<T, DbError> result) {
  if (result) return std::move(*result);
  ADD_FAILURE() << result.error().text();
  return T();
}

inline void ok(const std::expected<void, DbError>& result) {
  if (!result) ADD_FAILURE() << result.error().text();
}

// The error text of a call that must fail.
template <typename T>
std::string failure(const std::expected<T, DbError>& result) {
  if (result) return "(succeeded)";
  return result.error().text();
}

// The query's rows as "a|b|c" lines, NULL as "~".
[[nodiscard]] std::vector<std::string> dump(const DbConnection& conn, const std::string& sql);

// The first column of the query's one row as a number; -1 when it cannot be read.
[[nodiscard]] std::int64_t count_of(const DbConnection& db, std::string_view sql);

// A random line of the store (0 when it holds none).
[[nodiscard]] std::int64_t some_line(const DbConnection& db, std::mt19937_64& rng);

// Makes the store's own random values from now on (the household ids of new rows, for one)
// follow the seed, in the whole process, so that a seeded run can be repeated.
void seed_store_randomness(std::uint32_t seed);

}  // namespace fin_db::test_support
