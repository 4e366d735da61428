#pragma once

// What household sync exchanges of a row: the synced fields of each table and their current
// values as JSON. Only the fixed table and field names of the lists below ever reach the text of
// a statement; row ids and values are always bound.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_core/days.h"
#include "fin_db/connection.h"
#include "fin_db/error.h"
#include "fin_db/ledger.h"
#include "fin_db/row_json.h"
#include "fin_json/value.h"

namespace fin_db {

// Field name to JSON value, in field-name order.
using FieldValues = std::map<std::string, fin_json::Value, std::less<>>;

// The synced fields of each table, in the order an outbox row "*" stands for.
inline constexpr std::array<std::string_view, 18> kSyncedTxnFields{
    "account", "day",      "cents",  "payee",   "memo",        "category",
    "stream",  "pending",  "note",   "tags",    "side",        "owner",
    "side_by", "merchant", "hidden", "private", "external_id", "splits"};
inline constexpr std::array<std::string_view, 10> kSyncedAccountFields{
    "name", "kind",  "institution", "last4", "closed", "opening_cents", "amounts_reversed",
    "side", "owner", "visibility"};
inline constexpr std::array<std::string_view, 6> kSyncedDocumentFields{"name",  "kind",   "year",
                                                                       "added", "fields", "txn"};

// The fixed name and field list of a synced table: txn, account or document. Any other name:
// Invalid "{} is not synced".
struct SyncedTable {
  std::string_view name;
  std::span<const std::string_view> fields;
};
[[nodiscard]] std::expected<SyncedTable, DbError> synced_fields(std::string_view table);

// The current values of the named fields of one row (the row is found by id). None when there is
// no such row or it has no household id yet. A table outside the synced ones is Invalid "{} is
// not synced", a field outside its table's list Invalid "{table}.{field} is not synced", and the
// whole call fails.
//   txn account: its account's gid; txn category: its category's name or null; txn splits: its
//   parts as splits_as_json gives them; document txn: the gid of the line it is the receipt of,
//   or null; any other field: its column through outbox::json_of_sql.
[[nodiscard]] std::expected<std::optional<FieldValues>, DbError> synced_field_value(
    const DbConnection& db, std::string_view table, std::int64_t row_id,
    std::span<const std::string_view> fields);

// The week, month, quarter and year keys of the day, as a partner's line takes them.
[[nodiscard]] inline PeriodKeys sync_period_keys(fin_core::Day day) {
  return period_keys(day);
}

// A partner's day: only a real calendar day written YYYY-MM-DD (ten characters) is one.
[[nodiscard]] std::optional<fin_core::Day> parse_sync_day(std::string_view text);

// A partner's JSON value becomes a column value through json_to_sql (row_json.h).

}  // namespace fin_db
