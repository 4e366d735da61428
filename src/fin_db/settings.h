#pragma once

// The setting table: one text value per key. Values are opaque here; each feature reads and
// writes the JSON of its own keys.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_db/error.h"

namespace fin_db {
class DbConnection;
}

namespace fin_db::settings {

// The value, or none when the key is absent (a present empty value is the empty text).
[[nodiscard]] std::expected<std::optional<std::string>, DbError> get(const DbConnection& conn,
                                                                     std::string_view key);
// Inserts the key or replaces its value.
[[nodiscard]] std::expected<void, DbError> set(const DbConnection& conn, std::string_view key,
                                               std::string_view value);
// Removes the key; an absent key is no error. (`delete` is a C++ keyword.)
[[nodiscard]] std::expected<void, DbError> delete_key(const DbConnection& conn,
                                                      std::string_view key);
// Replaces the value only while it still equals `expected`: true when replaced, false when the
// key is absent or holds another value (then nothing changes).
[[nodiscard]] std::expected<bool, DbError> compare_and_set(const DbConnection& conn,
                                                           std::string_view key,
                                                           std::string_view expected,
                                                           std::string_view value);
// Stores the value unless the key exists; returns the value now stored (the earlier one wins).
[[nodiscard]] std::expected<std::string, DbError> insert_if_absent(const DbConnection& conn,
                                                                   std::string_view key,
                                                                   std::string_view value);
// Every (key, value) whose key begins with exactly `prefix` (no pattern characters), by key.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, DbError> list_prefix(
    const DbConnection& conn, std::string_view prefix);
// Erases the books and every setting not named (byte for byte) in `keep`, all or nothing.
// Categories, the history author and the household-sync tables stay.
[[nodiscard]] std::expected<void, DbError> wipe_user_data(const DbConnection& conn,
                                                          const std::vector<std::string>& keep);

}  // namespace fin_db::settings
