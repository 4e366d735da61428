#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "fin_core/days.h"
#include "fin_db/error.h"

namespace fin_db {

class DbConnection;

// Personal or business money. A line without a side of its own takes its account's side.
class Side {
 public:
  enum Value : std::uint8_t { Personal, Business };

  constexpr Side(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // Trimmed of white space and ASCII-lower-cased, then "personal" or "business";
  // otherwise Invalid "unknown side {}" with the trimmed, lower-cased text.
  [[nodiscard]] static std::expected<Side, DbError> parse(std::string_view text);

  [[nodiscard]] constexpr Value value() const { return value_; }
  // "personal" or "business": the stored and JSON text.
  [[nodiscard]] std::string_view text() const;

  constexpr bool operator==(const Side&) const = default;

 private:
  Value value_;
};

// Who set a line's own side when the user did not: a side rule or the refund classifier.
class SideSource {
 public:
  enum Value : std::uint8_t { Rule, Refund };

  constexpr SideSource(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // Exactly "rule" or "refund"; otherwise Invalid "unknown side source {}" with the text.
  [[nodiscard]] static std::expected<SideSource, DbError> parse(std::string_view text);

  [[nodiscard]] constexpr Value value() const { return value_; }
  [[nodiscard]] std::string_view text() const;

  constexpr bool operator==(const SideSource&) const = default;

 private:
  Value value_;
};

}  // namespace fin_db

namespace fin_db::sides {

using fin_db::Side;
using fin_db::SideSource;

// Every account's side.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, Side>, DbError> account_sides(
    const DbConnection& db);
// Lines with a side of their own.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, Side>, DbError> txn_sides(
    const DbConnection& db);
// Lines whose own side was set automatically; a line with a side and no entry here was set by
// hand.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, SideSource>, DbError> txn_side_sources(
    const DbConnection& db);

// The user's choice: no side sends the line back to its account's side. NotFound
// "transaction {}" when no line has the id.
[[nodiscard]] std::expected<void, DbError> set_txn_side(const DbConnection& db, std::int64_t txn_id,
                                                        std::optional<Side> side);
// An automatic choice, remembered with its source; no side clears both.
[[nodiscard]] std::expected<void, DbError> set_txn_side_by(const DbConnection& db,
                                                           std::int64_t txn_id,
                                                           std::optional<Side> side,
                                                           SideSource source);
// Whether any line holds a side a rule set.
[[nodiscard]] std::expected<bool, DbError> any_rule_side(const DbConnection& db);
// Whether a line of the account (none: of any account) from `first` to `last` holds one.
[[nodiscard]] std::expected<bool, DbError> any_rule_side_between(
    const DbConnection& db, std::optional<std::int64_t> account_id, fin_core::Day first,
    fin_core::Day last);
// NotFound "account {}" when no account has the id.
[[nodiscard]] std::expected<void, DbError> set_account_side(const DbConnection& db,
                                                            std::int64_t account_id, Side side);

}  // namespace fin_db::sides
