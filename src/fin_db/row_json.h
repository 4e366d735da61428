#pragma once

// Rows as self-describing JSON objects and back. The trash keeps a deleted line, its split parts
// and its receipt links this way: every member is named after its column, so a snapshot taken
// before a migration still restores into the migrated table (members of dropped columns are
// ignored, columns added since take their defaults).
//
// Stored value to JSON: NULL null; INTEGER integer; REAL number, not finite as null; TEXT string
// with invalid UTF-8 replaced by U+FFFD; BLOB lower-case hex text. Members are ordered by name.
// JSON to bound value: see json_to_sql_value.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/error.h"
#include "fin_json/value.h"

namespace fin_db {

// The tables whose rows are snapshotted, and the columns they are picked by. Only these names
// ever reach the text of the statements below.
enum class SnapshotTable : std::uint8_t { txn, split, receipt_link };
enum class SnapshotKey : std::uint8_t { id, txn_id };

// One stored value as JSON, by its storage class (the table at the top of this file).
[[nodiscard]] fin_json::Value sql_value_to_json(const Value& value);

// The value to bind for a JSON value; never fails. null: NULL; true/false: 1/0; an integer in
// the signed 64-bit range: INTEGER; an unsigned one above it: REAL (its nearest double); any
// other number: REAL; a string: TEXT; an array or object: TEXT of its compact JSON.
[[nodiscard]] Value json_to_sql_value(const fin_json::Value& value);
inline constexpr auto& json_to_sql = json_to_sql_value;

// A JSON column (kept, lost, value of the sync tables) of the current row: its TEXT read as JSON,
// text that is no JSON giving null. A column of another class fails the query (connection.h).
[[nodiscard]] fin_json::Value json_column(const Row& row, int index);

// Every row of the table whose key column equals key, one object each, in the engine's order.
[[nodiscard]] std::expected<std::vector<fin_json::Value>, DbError> rows_as_json(
    const DbConnection& db, SnapshotTable table, SnapshotKey key_column, std::int64_t key);

// Inserts one snapshot object as a new row, filling the table's columns that the object names
// (exact, case-sensitive names); other members are ignored. Not an object: Invalid "a deleted row
// could not be read", and nothing is written. Whatever the engine refuses (an id that is taken,
// a foreign key that no longer holds, a check) is its error. Runs in the caller's transaction.
[[nodiscard]] std::expected<void, DbError> insert_json_row(const DbConnection& db,
                                                           SnapshotTable table,
                                                           const fin_json::Value& row);

namespace trash {

// The values to bind for the named members of a snapshot object, one per name in the names'
// order, each as json_to_sql_value gives it. Every name must be a member: a snapshot that is no
// object, or a name it lacks, is the caller's fault and ends the program.
[[nodiscard]] std::vector<Value> json_row_values(const std::vector<std::string>& names,
                                                 const fin_json::Value& snapshot);

}  // namespace trash

}  // namespace fin_db
