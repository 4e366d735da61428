#include "fin_db/sync_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/row_json.h"
#include "fin_db/try.h"
#include "fin_json/writer.h"

namespace fin_db {

std::optional<std::string> json_as_text(const fin_json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.as_string();
  return fin_json::json_value_to_string(value);
}

std::optional<std::int64_t> json_as_i64(const fin_json::Value& value) {
  using Kind = fin_json::Value::Kind;
  switch (value.kind()) {
    case Kind::boolean:
      return value.as_bool() ? 1 : 0;
    case Kind::unsigned_integer:
      if (value.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value.as_unsigned());
    case Kind::negative_integer:
      return value.as_negative();
    case Kind::string: {
      std::string_view text = value.as_string();
      // One optional sign, then digits only; from_chars takes a "-" but no "+".
      std::string_view digits = text;
      if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        digits = text;
      } else if (!text.empty() && text.front() == '-') {
        digits = text.substr(1);
      }
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      std::int64_t number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return number;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace fin_db

namespace fin_db::sync_apply {
namespace {

// The columns a synced field writes as it comes, per table. These names are the only ones that
// reach statement text.
constexpr std::array<std::string_view, 14> kTxnColumns{
    "cents", "payee", "memo",    "stream",   "pending", "note",    "tags",
    "side",  "owner", "side_by", "merchant", "hidden",  "private", "external_id"};
constexpr std::array<std::string_view, 10> kAccountColumns{
    "name", "kind",  "institution", "last4", "closed", "opening_cents", "amounts_reversed",
    "side", "owner", "visibility"};
constexpr std::array<std::string_view, 5> kDocumentColumns{"name", "kind", "year", "added",
                                                           "fields"};

template <std::size_t N>
std::optional<std::string_view> listed(const std::array<std::string_view, N>& names,
                                       std::string_view field) {
  const auto found = std::find(names.begin(), names.end(), field);
  if (found == names.end()) return std::nullopt;
  return *found;
}

std::expected<void, DbError> set_column(const DbConnection& db, std::string_view table,
                                        std::string_view column, std::int64_t row_id,
                                        const fin_json::Value& value) {
  FIN_TRY(db.execute(fmt::format("UPDATE {} SET {} = ?2 WHERE id = ?1", table, column),
                     {row_id, json_to_sql_value(value)}));
  return {};
}

std::expected<void, DbError> apply_day(const DbConnection& db, std::int64_t row_id,
                                       const fin_json::Value& value) {
  const auto text = json_as_text(value);
  if (!text) return {};
  const auto day = fin_core::parse_day(*text);
  if (!day) return {};
  const PeriodKeys keys = period_keys(*day);
  FIN_TRY(db.execute(
      "UPDATE txn SET day = ?2, week_key = ?3, month_key = ?4, quarter_key = ?5, year_key = ?6 "
      "WHERE id = ?1",
      {row_id, fin_core::format_day(*day), keys.week, keys.month, keys.quarter, keys.year}));
  return {};
}

std::expected<void, DbError> apply_account(const DbConnection& db, std::int64_t row_id,
                                           const fin_json::Value& value) {
  const auto gid = json_as_text(value);
  if (!gid) return {};
  FIN_ASSIGN_OR_RETURN(const auto account, row_of_gid(db, "account", *gid));
  if (!account) return {};
  FIN_TRY(db.execute("UPDATE txn SET account_id = ?2 WHERE id = ?1", {row_id, *account}));
  return {};
}

std::expected<void, DbError> apply_category(const DbConnection& db, std::int64_t row_id,
                                            const fin_json::Value& value) {
  const auto text = json_as_text(value);
  const std::string_view name = text ? fin_core::text::trim(*text) : std::string_view();
  if (name.empty()) {
    FIN_TRY(db.execute("UPDATE txn SET category_id = NULL WHERE id = ?1", {row_id}));
    return {};
  }
  FIN_ASSIGN_OR_RETURN(const std::int64_t category, ledger::category_id_or_create(db, name));
  FIN_TRY(db.execute("UPDATE txn SET category_id = ?2 WHERE id = ?1", {row_id, category}));
  return {};
}

std::expected<void, DbError> apply_splits(const DbConnection& db, std::int64_t row_id,
                                          const fin_json::Value& value) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute("DELETE FROM split WHERE txn_id = ?1", {row_id}));
  if (value.is_array()) {
    for (const fin_json::Value& part : value.as_array()) {
      if (!part.is_object()) continue;
      const fin_json::Value* category = part.find("category");
      const auto name = category ? json_as_text(*category) : std::nullopt;
      if (!name) continue;
      FIN_ASSIGN_OR_RETURN(const std::int64_t category_id,
                           ledger::category_id_or_create(db, fin_core::text::trim(*name)));
      const fin_json::Value* cents = part.find("cents");
      const fin_json::Value* side = part.find("side");
      const fin_json::Value* owner = part.find("owner");
      FIN_TRY(db.execute(
          "INSERT INTO split(txn_id, category_id, cents, side, owner) VALUES (?1, ?2, ?3, ?4, ?5)",
          {row_id, category_id, (cents ? json_as_i64(*cents) : std::nullopt).value_or(0),
           side ? json_as_text(*side) : std::nullopt,
           owner ? json_as_text(*owner) : std::nullopt}));
    }
  }
  return tx.commit();
}

std::expected<void, DbError> apply_receipt(const DbConnection& db, std::int64_t document_id,
                                           const fin_json::Value& value) {
  const auto gid = json_as_text(value);
  std::optional<std::int64_t> txn;
  if (gid) {
    FIN_ASSIGN_OR_RETURN(txn, row_of_gid(db, "txn", *gid));
  }
  if (!txn) {
    FIN_TRY(db.execute("DELETE FROM receipt_link WHERE document_id = ?1", {document_id}));
    return {};
  }
  FIN_TRY(db.execute("INSERT OR REPLACE INTO receipt_link(document_id, txn_id) VALUES (?1, ?2)",
                     {document_id, *txn}));
  return {};
}

DbError not_synced(std::string_view table, std::string_view field) {
  return DbError::invalid(fmt::format("{}.{} is not synced", table, field));
}

}  // namespace

std::expected<void, DbError> apply_field(const DbConnection& db, std::string_view table,
                                         std::int64_t row_id, std::string_view field,
                                         const fin_json::Value& value) {
  if (table == "txn") {
    if (field == "day") return apply_day(db, row_id, value);
    if (field == "account") return apply_account(db, row_id, value);
    if (field == "category") return apply_category(db, row_id, value);
    if (field == "splits") return apply_splits(db, row_id, value);
    if (const auto column = listed(kTxnColumns, field)) {
      return set_column(db, "txn", *column, row_id, value);
    }
  } else if (table == "account") {
    if (const auto column = listed(kAccountColumns, field)) {
      return set_column(db, "account", *column, row_id, value);
    }
  } else if (table == "document") {
    if (field == "txn") return apply_receipt(db, row_id, value);
    if (const auto column = listed(kDocumentColumns, field)) {
      return set_column(db, "document", *column, row_id, value);
    }
  }
  return std::unexpected(not_synced(table, field));
}

std::expected<std::vector<SyncConflict>, DbError> open_conflicts(const DbConnection& db) {
  return db.query_list(
      "SELECT id, tbl, gid, field, kept, lost FROM sync_conflict WHERE settled = 0 ORDER BY id", {},
      [](const Row& r) {
        return SyncConflict{r.int64(0), r.text(1),         r.text(2),
                            r.text(3),  json_column(r, 4), json_column(r, 5)};
      });
}

std::expected<void, DbError> settle_conflict(const DbConnection& db, std::int64_t id) {
  FIN_TRY(db.execute("UPDATE sync_conflict SET settled = 1 WHERE id = ?1", {id}));
  return {};
}

}  // namespace fin_db::sync_apply
