#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_db/error.h"

namespace fin_db {

class DbConnection;

// How much of an account the partner sees.
class Visibility {
 public:
  enum Value : std::uint8_t { Shared, Balance, Private };

  constexpr Visibility(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // Trimmed and ASCII-lower-cased, then "shared", "balance", "balance only" or "private";
  // otherwise Invalid "unknown visibility {}" with the trimmed, lower-cased text.
  [[nodiscard]] static std::expected<Visibility, DbError> parse(std::string_view text);

  [[nodiscard]] constexpr Value value() const { return value_; }
  // The stored text: "shared", "balance" or "private" (never "balance only").
  [[nodiscard]] std::string_view text() const;

  constexpr bool operator==(const Visibility&) const = default;

 private:
  Value value_;
};

}  // namespace fin_db

namespace fin_db::visibility {

using fin_db::Visibility;

// Ids of the lines hidden from the partner, ascending.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> private_txn_ids(
    const DbConnection& db);
// Whether the line is hidden from the partner; NotFound "No such transaction." without it.
[[nodiscard]] std::expected<bool, DbError> is_txn_private(const DbConnection& db,
                                                          std::int64_t txn_id);
// NotFound "No such transaction." when no line has the id.
[[nodiscard]] std::expected<void, DbError> set_txn_private(const DbConnection& db,
                                                           std::int64_t txn_id, bool is_private);
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, Visibility>, DbError>
account_visibility(const DbConnection& db);
// The accounts kept private, id and name, by id.
[[nodiscard]] std::expected<std::vector<std::pair<std::int64_t, std::string>>, DbError>
private_accounts(const DbConnection& db);
// NotFound "No such account." when no account has the id.
[[nodiscard]] std::expected<void, DbError> set_account_visibility(const DbConnection& db,
                                                                  std::int64_t account_id,
                                                                  Visibility visibility);

}  // namespace fin_db::visibility
