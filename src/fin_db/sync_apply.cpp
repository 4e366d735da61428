#include "fin_db/sync_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/bulk_insert.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/line_statement.h"
#include "fin_db/migrations.h"
#include "fin_db/reused_statement.h"
#include "fin_db/row_json.h"
#include "fin_db/settings.h"
#include "fin_db/trash.h"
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
  const auto day = parse_sync_day(*text);
  if (!day) return {};
  const PeriodKeys keys = sync_period_keys(*day);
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
      // A blank name would make a category without a name.
      const std::string_view trimmed = name ? fin_core::text::trim(*name) : std::string_view();
      if (trimmed.empty()) continue;
      FIN_ASSIGN_OR_RETURN(const std::int64_t category_id,
                           ledger::category_id_or_create(db, trimmed));
      const fin_json::Value* cents = part.find("cents");
      const fin_json::Value* side = part.find("side");
      const fin_json::Value* owner = part.find("owner");
      // A part of no whole cents is bound as NULL, which the column refuses: the replacement
      // goes whole, rather than a part of an amount nobody gave written as 0.
      FIN_TRY(db.execute(
          "INSERT INTO split(txn_id, category_id, cents, side, owner) VALUES (?1, ?2, ?3, ?4, ?5)",
          {row_id, category_id, cents ? json_as_i64(*cents) : std::nullopt,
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

// The kinds the account table's check takes.
bool is_account_kind(std::string_view kind) {
  constexpr std::array<std::string_view, 8> kKinds{
      "checking", "savings", "credit", "investment", "retirement", "loan", "property", "other"};
  return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

DbError not_synced(std::string_view table, std::string_view field) {
  return DbError::invalid(fmt::format("{}.{} is not synced", table, field));
}

// The fixed name of a table whose rows are synced.
std::expected<std::string_view, DbError> row_table(std::string_view table) {
  FIN_ASSIGN_OR_RETURN(const SyncedTable synced, synced_fields(table));
  return synced.name;
}

std::optional<std::string> text_of(const FieldValues& values, std::string_view field) {
  const auto found = values.find(field);
  if (found == values.end()) return std::nullopt;
  return json_as_text(found->second);
}

// A partner's line keeps the key its gid was made from, so a statement or bank row imported
// here later is known as the same line. A gid of the digest form ("h:") holds no key, and the
// line takes none: the import here knows the line by the gid its own key gives.
std::optional<std::string> dedupe_key_of_gid(std::string_view gid, std::int64_t account_id) {
  if (gid.starts_with("d:")) {
    const std::size_t bar = gid.find('|', 2);
    if (bar == std::string_view::npos) return std::nullopt;
    return fmt::format("{}{}", account_id, gid.substr(bar));
  }
  if (gid.starts_with("x:")) return fmt::format("bank|{}", gid.substr(2));
  return std::nullopt;
}

// The household id of a trash entry, as the trash's index of them reads it (none when the
// entry's text is no JSON).
constexpr std::string_view kTrashGid =
    "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.gid') END";
// The partner's gid of a trash entry that is this computer's copy of a partner's line.
constexpr std::string_view kTrashCopyOf =
    "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.copy_of') END";

// Whether the trash holds no line. A partner's line is checked against the trash several
// times before it is made (each a search through the indexes of the entries' household ids), and
// the trash is most often empty: one look then answers them all.
std::expected<bool, DbError> trash_is_empty(const DbConnection& db) {
  return db.query_row("SELECT NOT EXISTS (SELECT 1 FROM txn_trash)", {},
                      [](const Row& r) { return r.flag(0); });
}

// The trash entry of a private line of the gid deleted here, which make_remote_row puts back.
std::expected<std::optional<std::int64_t>, DbError> private_trash_entry(const DbConnection& db,
                                                                        std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const bool empty, trash_is_empty(db));
  if (empty) return std::optional<std::int64_t>();
  return db.query_optional(fmt::format("SELECT id FROM txn_trash WHERE {} = ?1 AND CASE WHEN "
                                       "json_valid(row_json) THEN json_extract(row_json, "
                                       "'$.private') END = 1",
                                       kTrashGid),
                           {gid}, [](const Row& r) { return r.int64(0); });
}

// A private line deleted here comes back whole from its trash entry, when the trash can put it
// back: the partner holds only placeholders of its texts, so nothing exchanged could make it
// again. None when there is no such entry or it can't come back (the entry then stays, and the
// line is made from what was exchanged, as any other).
std::expected<std::optional<std::int64_t>, DbError> restore_private_line(const DbConnection& db,
                                                                         std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const auto trashed, private_trash_entry(db, gid));
  if (!trashed || !trash::restore(db, *trashed)) return std::optional<std::int64_t>();
  return trashed;
}

std::expected<std::optional<std::int64_t>, DbError> insert_remote_txn(const DbConnection& db,
                                                                      std::string_view gid,
                                                                      const FieldValues& values) {
  using None = std::optional<std::int64_t>;
  FIN_ASSIGN_OR_RETURN(const auto line, check_remote_line(db, gid, values));
  if (!line) return None();
  FIN_ASSIGN_OR_RETURN(const std::int64_t id, next_txn_id(db));
  const PeriodKeys keys = sync_period_keys(line->day);
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t added,
      db.execute(
          "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, "
          "year_key, cents, gid, dedupe_key, payee, memo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
          "?7, ?8, ?9, ?10, ?11, ?12)",
          {id, line->account_id, fin_core::format_day(line->day), keys.week, keys.month,
           keys.quarter, keys.year, line->cents, gid, line->dedupe_key, line->payee, line->memo}));
  if (added == 0) return None();
  return None(id);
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

std::expected<HeldRow, DbError> held_row(const DbConnection& db, std::string_view table,
                                         std::int64_t row_id) {
  const auto select = [](std::span<const std::string_view> columns, std::string_view name,
                         std::string_view splits) {
    return fmt::format("SELECT {}, {} FROM {} WHERE id = ?1", fmt::join(columns, ", "), splits,
                       name);
  };
  static const std::string txn_sql =
      select(kTxnColumns, "txn", "EXISTS (SELECT 1 FROM split WHERE txn_id = ?1)");
  static const std::string account_sql = select(kAccountColumns, "account", "0");
  static const std::string document_sql = select(kDocumentColumns, "document", "0");
  std::span<const std::string_view> columns;
  const std::string* sql = nullptr;
  if (table == "txn") {
    columns = kTxnColumns;
    sql = &txn_sql;
  } else if (table == "account") {
    columns = kAccountColumns;
    sql = &account_sql;
  } else if (table == "document") {
    columns = kDocumentColumns;
    sql = &document_sql;
  } else {
    return std::unexpected(DbError::invalid(fmt::format("{} is not synced", table)));
  }
  HeldRow held;
  FIN_TRY(db.query_optional(*sql, {row_id}, [&](const Row& r) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      held.columns.emplace(std::string(columns[i]), r.value(static_cast<int>(i)));
    }
    held.has_splits = r.flag(static_cast<int>(columns.size()));
    return true;
  }));
  return held;
}

bool holds_field(const HeldRow& held, std::string_view table, std::string_view field,
                 const fin_json::Value& value) {
  if (held.columns.empty()) return false;  // no such row
  if (table == "txn" && field == "splits") {
    if (held.has_splits) return false;
    if (!value.is_array()) return true;
    // apply_splits writes a part for each object naming a category that is not blank.
    return std::none_of(value.as_array().begin(), value.as_array().end(),
                        [](const fin_json::Value& part) {
                          if (!part.is_object()) return false;
                          const fin_json::Value* category = part.find("category");
                          const auto name = category ? json_as_text(*category) : std::nullopt;
                          return name && !fin_core::text::trim(*name).empty();
                        });
  }
  const auto column = held.columns.find(field);
  if (column == held.columns.end()) return false;
  const Value bound = json_to_sql_value(value);
  if (bound.if_real() != nullptr || column->second.if_real() != nullptr) return false;
  return bound == column->second;
}

namespace {

constexpr std::string_view kForgetExchanges =
    "DELETE FROM sync_outbox; DELETE FROM sync_field; DELETE FROM sync_tomb; "
    "DELETE FROM sync_conflict; DELETE FROM sync_cursor; DELETE FROM sync_origin; "
    "DELETE FROM sync_rowless; DELETE FROM sync_mark; ";

}  // namespace

std::expected<void, DbError> reset_sync(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  // Off first, so that nothing below is captured.
  FIN_TRY(db.execute("UPDATE sync_state SET on_ = 0, applying = 0 WHERE k = 1"));
  FIN_TRY(db.execute_batch(
      fmt::format("{}DELETE FROM setting WHERE key LIKE 'sync.%';", kForgetExchanges)));
  return tx.commit();
}

std::expected<void, DbError> leave_sync(const DbConnection& db, std::string_view left) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute("UPDATE sync_state SET on_ = 0, applying = 0 WHERE k = 1"));
  // The rows' changes go out again from the rows themselves when this computer comes back; its
  // deletes and withdrawals not sent yet have no row to go out from, and wait for then.
  FIN_TRY(
      db.execute_batch("DELETE FROM sync_outbox WHERE del = 0 OR gid IS NULL; "
                       "DELETE FROM sync_conflict; DELETE FROM setting WHERE key LIKE 'sync.%';"));
  FIN_TRY(settings::set(db, "sync.left", left));
  return tx.commit();
}

std::expected<void, DbError> forget_exchanges(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute_batch(
      fmt::format("{}DELETE FROM setting WHERE key LIKE 'sync.%' AND key <> 'sync.device';",
                  kForgetExchanges)));
  return tx.commit();
}

std::expected<bool, DbError> forget_household(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute_batch(
      "DELETE FROM sync_outbox; DELETE FROM sync_conflict; DELETE FROM sync_cursor; "
      "DELETE FROM setting WHERE key LIKE 'sync.%' AND key <> 'sync.device';"));
  FIN_ASSIGN_OR_RETURN(const bool kept, db.query_row("SELECT EXISTS(SELECT 1 FROM sync_field)", {},
                                                     [](const Row& r) { return r.flag(0); }));
  FIN_TRY(tx.commit());
  return kept;
}

std::expected<void, DbError> forget_field_states(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_joinable_write(db));
  FIN_TRY(
      db.execute_batch("DELETE FROM sync_field; DELETE FROM sync_tomb; DELETE FROM sync_rowless;"));
  return tx.commit();
}

std::expected<std::optional<std::int64_t>, DbError> insert_remote_row(const DbConnection& db,
                                                                      std::string_view table,
                                                                      std::string_view gid,
                                                                      const FieldValues& values) {
  FIN_ASSIGN_OR_RETURN(const auto made, make_remote_row(db, table, gid, values));
  if (!made) return std::nullopt;
  return made->id;
}

bool made_with_field(std::string_view table, std::string_view field, const fin_json::Value& value) {
  if (table != "txn") return false;
  // The account and the day are read from the values as the insert read them, and so are the
  // payee's and memo's texts.
  if (field == "account" || field == "day") return true;
  if (field == "payee" || field == "memo") return value.is_string();
  using Kind = fin_json::Value::Kind;
  if (field == "cents") {
    return value.kind() == Kind::negative_integer ||
           (value.kind() == Kind::unsigned_integer &&
            value.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX));
  }
  if (field == "category") {
    const auto text = json_as_text(value);
    return !text || fin_core::text::trim(*text).empty();
  }
  return false;
}

std::expected<std::optional<RemoteRow>, DbError> make_remote_row(const DbConnection& db,
                                                                 std::string_view table,
                                                                 std::string_view gid,
                                                                 const FieldValues& values) {
  std::optional<std::int64_t> id;
  if (table == "txn") {
    // The line is this computer's own again, not the partner's.
    FIN_ASSIGN_OR_RETURN(const auto restored, restore_private_line(db, gid));
    if (restored) return RemoteRow{*restored, true};
    FIN_ASSIGN_OR_RETURN(id, insert_remote_txn(db, gid, values));
  } else if (table == "account") {
    // A kind the store doesn't know is refused on its own when the field is written: the
    // account is made all the same.
    auto kind = text_of(values, "kind").value_or("other");
    if (!is_account_kind(kind)) kind = "other";
    FIN_TRY(db.execute("INSERT INTO account(name, kind, gid) VALUES (?1, ?2, ?3)",
                       {text_of(values, "name").value_or("Shared account"), kind, gid}));
    id = db.last_insert_rowid();
  } else if (table == "document") {
    FIN_TRY(db.execute(
        "INSERT INTO document(name, kind, added, size, content, gid) "
        "VALUES (?1, ?2, ?3, 0, X'', ?4)",
        {text_of(values, "name").value_or("Document"), text_of(values, "kind").value_or("Other"),
         text_of(values, "added").value_or(""), gid}));
    id = db.last_insert_rowid();
  } else {
    return std::unexpected(DbError::invalid(fmt::format("{} is not synced", table)));
  }
  if (!id) return std::nullopt;
  FIN_TRY(db.execute("INSERT OR IGNORE INTO sync_origin(tbl, gid) VALUES (?1, ?2)", {table, gid}));
  return RemoteRow{*id, false};
}

std::expected<bool, DbError> trash_partners_copy(const DbConnection& db, std::int64_t row_id,
                                                 std::string_view gid, std::string_view today) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_joinable_write(db));
  FIN_TRY(db.execute(fmt::format("DELETE FROM txn_trash WHERE {} = ?1", kTrashCopyOf), {gid}));
  // No household ids at all: put back, the line and its parts take new ones of their own.
  FIN_TRY(db.execute(
      "UPDATE txn SET gid = NULL, dedupe_key = NULL, external_id = NULL WHERE id = ?1", {row_id}));
  FIN_TRY(db.execute("UPDATE split SET gid = NULL WHERE txn_id = ?1", {row_id}));
  const std::vector<std::int64_t> one{row_id};
  FIN_ASSIGN_OR_RETURN(const auto moved, delete_txn_to_trash(db, one, today));
  // Not a column: a restore passes over it.
  FIN_TRY(
      db.execute("UPDATE txn_trash SET row_json = json_set(row_json, '$.copy_of', ?2) WHERE "
                 "id = ?1 AND json_valid(row_json)",
                 {row_id, gid}));
  FIN_TRY(tx.commit());
  return moved > 0;
}

std::expected<void, DbError> forget_partners_copy(const DbConnection& db, std::string_view gid) {
  FIN_TRY(db.execute(fmt::format("DELETE FROM txn_trash WHERE {} = ?1", kTrashCopyOf), {gid}));
  return {};
}

std::expected<bool, DbError> private_line_in_trash(const DbConnection& db, std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const auto trashed, private_trash_entry(db, gid));
  return trashed.has_value();
}

std::expected<std::optional<RemoteLine>, DbError> check_remote_line(const DbConnection& db,
                                                                    std::string_view gid,
                                                                    const FieldValues& values) {
  using None = std::optional<RemoteLine>;
  const auto account_gid = text_of(values, "account");
  if (!account_gid) return None();
  FIN_ASSIGN_OR_RETURN(const auto account, row_of_gid(db, "account", *account_gid));
  if (!account) return None();
  const auto day_text = text_of(values, "day");
  const auto day = day_text ? parse_sync_day(*day_text) : std::nullopt;
  if (!day) return None();
  const auto cents_value = values.find("cents");
  const auto cents = cents_value == values.end() ? std::nullopt : json_as_i64(cents_value->second);
  if (!cents) return None();
  auto dedupe_key = dedupe_key_of_gid(gid, *account);
  FIN_ASSIGN_OR_RETURN(const bool trash_empty, trash_is_empty(db));
  // The trash trigger drops a line whose key another deleted line holds: that entry stays.
  if (!trash_empty && dedupe_key) {
    FIN_ASSIGN_OR_RETURN(
        const bool held,
        db.query_row(fmt::format("SELECT EXISTS (SELECT 1 FROM txn_trash WHERE dedupe_key = ?1 "
                                 "AND coalesce({}, '') <> ?2)",
                                 kTrashGid),
                     {*dedupe_key, gid}, [](const Row& r) { return r.int64(0) != 0; }));
    if (held) return None();
  } else if (!trash_empty && gid.starts_with("h:")) {
    // A digest gid names no key, but a deleted line here whose key gives that gid is the same
    // statement line, deleted under another gid: it stays out as well. Such a key begins with
    // the account, the day and the amount the line came with.
    const std::string from = fmt::format("{}|{}|{}|", *account, fin_core::format_day(*day), *cents);
    const std::string to = from.substr(0, from.size() - 1) + "}";
    FIN_ASSIGN_OR_RETURN(
        const auto keys,
        db.query_list(fmt::format("SELECT dedupe_key FROM txn_trash WHERE dedupe_key >= ?1 AND "
                                  "dedupe_key < ?2 AND coalesce({}, '') <> ?3",
                                  kTrashGid),
                      {from, to, gid}, [](const Row& r) { return r.text(0); }));
    // The trash entry may be of a line made before this store's upgrade, under the id an
    // earlier version gave its key, and the partner may be of either version.
    for (const std::string& key : keys) {
      if (line_gid(*account_gid, key) == gid || earlier_line_gid(*account_gid, key) == gid) {
        return None();
      }
    }
  }
  // A key another line here already holds (a statement line both computers imported, one of
  // them on an earlier version whose id for it held the key) would fail the insert: the line is
  // made without one.
  if (dedupe_key) {
    FIN_ASSIGN_OR_RETURN(const bool used,
                         db.query_row("SELECT EXISTS (SELECT 1 FROM txn WHERE dedupe_key = ?1)",
                                      {*dedupe_key}, [](const Row& r) { return r.flag(0); }));
    if (used) dedupe_key.reset();
  }
  // A line deleted here that a partner's later edit brings back leaves the trash: its entry
  // would drop the insert, and the edit would wait for ever. So does a copy kept here of the
  // partner's line, once the line itself is here. The line is made under a new row id, so the
  // history kept with the entry goes with it: nothing would show it again, it holds the texts
  // the line had (a partner's it may no longer show), and a line given that id later would
  // show it as its own.
  if (!trash_empty) {
    FIN_TRY(db.execute(
        fmt::format("DELETE FROM txn_history WHERE txn_id IN (SELECT id FROM txn_trash WHERE {} = "
                    "?1 OR {} = ?1) AND txn_id NOT IN (SELECT id FROM txn)",
                    kTrashGid, kTrashCopyOf),
        {gid}));
    FIN_TRY(db.execute(
        fmt::format("DELETE FROM txn_trash WHERE {} = ?1 OR {} = ?1", kTrashGid, kTrashCopyOf),
        {gid}));
  }
  // The texts go in with the line (see made_with_field): written after it, each would note the
  // line again for the steps that follow a write, which its insert noted already.
  const auto plain_text = [&](std::string_view field) {
    const auto found = values.find(field);
    return found != values.end() && found->second.is_string()
               ? std::string(found->second.as_string())
               : std::string();
  };
  return RemoteLine{
      std::string(gid),     *account, *day, *cents, plain_text("payee"), plain_text("memo"),
      std::move(dedupe_key)};
}

std::expected<bool, DbError> makes_remote_lines_at_once(const DbConnection& db) {
  return ledger::bulk::replaces_insert_triggers(db);
}

std::expected<std::vector<std::int64_t>, DbError> make_remote_lines(
    const DbConnection& db, std::span<const RemoteLine> lines) {
  std::vector<std::int64_t> ids;
  if (lines.empty()) return ids;
  std::vector<ledger::NewTxn> rows;
  rows.reserve(lines.size());
  for (const RemoteLine& line : lines) {
    rows.push_back(ledger::NewTxn{line.account_id, line.day, line.cents, line.payee, line.memo,
                                  std::nullopt, std::nullopt});
  }
  std::vector<ledger::bulk::NewLine> news;
  news.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    news.push_back(ledger::bulk::NewLine{
        &rows[i], lines[i].dedupe_key ? std::string_view(*lines[i].dedupe_key) : std::string_view(),
        std::nullopt, lines[i].gid});
  }
  FIN_ASSIGN_OR_RETURN(const std::int64_t first_id, next_txn_id(db));
  ledger::bulk::DayTexts days;
  FIN_ASSIGN_OR_RETURN(const std::size_t written,
                       ledger::bulk::insert_lines(db, news, first_id, days));
  // Checked lines are all taken: one the store left out would be lost without a word.
  if (written != lines.size()) {
    return std::unexpected(
        DbError::invalid(fmt::format("{} of the partner's {} new lines could not be made",
                                     lines.size() - written, lines.size())));
  }
  fin_json::Value::Array gids;
  gids.reserve(lines.size());
  for (const RemoteLine& line : lines) gids.emplace_back(line.gid);
  FIN_TRY(db.execute(
      "INSERT OR IGNORE INTO sync_origin(tbl, gid) SELECT 'txn', value FROM json_each(?1)",
      {fin_json::json_value_to_string(fin_json::Value(std::move(gids)))}));
  ids.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ids.push_back(first_id + static_cast<std::int64_t>(i));
  }
  return ids;
}

std::expected<void, DbError> queue_resend(const DbConnection& db, std::string_view table,
                                          std::int64_t row_id) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  FIN_TRY(db.execute(
      "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) VALUES (?1, ?2, NULL, '*', 0, "
      "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER))",
      {name, row_id}));
  return {};
}

std::expected<void, DbError> queue_withdrawal(const DbConnection& db, std::string_view table,
                                              std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  FIN_TRY(db.execute(
      "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) VALUES (?1, NULL, ?2, '', 1, "
      "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER))",
      {name, gid}));
  return {};
}

std::expected<void, DbError> queue_setting(const DbConnection& db, std::string_view key) {
  FIN_TRY(db.execute(
      "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) VALUES ('setting', NULL, ?1, '*', "
      "0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER))",
      {key}));
  return {};
}

std::expected<void, DbError> delete_row(const DbConnection& db, std::string_view table,
                                        std::int64_t row_id) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  // An account's lines still here leave with it (the store's cascade), and so does their
  // history, as below.
  if (table == "account") {
    FIN_TRY(db.execute(
        "DELETE FROM txn_history WHERE txn_id IN (SELECT id FROM txn WHERE account_id = ?1)",
        {row_id}));
  }
  FIN_TRY(db.execute(fmt::format("DELETE FROM {} WHERE id = ?1", name), {row_id}));
  // A line that leaves without going to the trash takes its history with it: nothing shows
  // those rows again, and they hold its texts (a partner's, of a line withdrawn from here).
  if (table == "txn") {
    FIN_TRY(
        db.execute("DELETE FROM txn_history WHERE txn_id = ?1 AND txn_id NOT IN (SELECT id "
                   "FROM txn_trash)",
                   {row_id}));
  }
  return {};
}

std::expected<std::vector<std::string>, DbError> gids_without_row(const DbConnection& db,
                                                                  std::string_view table) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  // Only the gids the store noted as possibly without a row: each batch asks, and the kept
  // fields of a household's whole history are too many to go over each time.
  return db.query_list(
      fmt::format("SELECT w.gid FROM sync_rowless w WHERE w.tbl = ?1 "
                  "AND NOT EXISTS (SELECT 1 FROM {} t WHERE t.gid = w.gid) "
                  "AND EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = ?1 AND f.gid = w.gid) "
                  "ORDER BY w.gid",
                  name),
      {name}, [](const Row& r) { return r.text(0); });
}

std::expected<void, DbError> each_gid_without_row(
    const DbConnection& db, std::string_view table,
    const std::function<bool(const std::string& gid)>& each) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.prepare(fmt::format("SELECT w.gid FROM sync_rowless w WHERE w.tbl = ?1 "
                             "AND NOT EXISTS (SELECT 1 FROM {} t WHERE t.gid = w.gid) "
                             "AND EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = ?1 AND "
                             "f.gid = w.gid) ORDER BY w.gid",
                             name),
                 {name}));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, rows.step());
    if (!more) return {};
    const Row& r = rows.row();
    const std::string gid = r.text(0);
    if (r.error()) return std::unexpected(*r.error());
    if (!each(gid)) return {};
  }
}

std::expected<void, DbError> note_rowless(const DbConnection& db, std::string_view table,
                                          const std::vector<std::string>& waiting,
                                          const std::vector<std::string>& gone) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, row_table(table));
  const auto as_list = [](const std::vector<std::string>& gids) {
    return fin_json::json_value_to_string(
        fin_json::Value(std::vector<fin_json::Value>(gids.begin(), gids.end())));
  };
  if (!waiting.empty()) {
    FIN_TRY(db.execute(
        "INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT ?1, value FROM json_each(?2)",
        {name, as_list(waiting)}));
  }
  FIN_TRY(db.execute(
      fmt::format("DELETE FROM sync_rowless WHERE tbl = ?1 AND (gid IN (SELECT value FROM "
                  "json_each(?2)) OR EXISTS (SELECT 1 FROM {} t WHERE t.gid = sync_rowless.gid) "
                  "OR NOT EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = ?1 AND f.gid = "
                  "sync_rowless.gid))",
                  name),
      {name, as_list(gone)}));
  return {};
}

std::expected<void, DbError> apply_setting(const DbConnection& db, std::string_view key,
                                           const std::optional<std::string>& value) {
  if (!value) {
    FIN_TRY(db.execute("DELETE FROM setting WHERE key = ?1", {key}));
    return {};
  }
  FIN_TRY(
      db.execute("INSERT INTO setting(key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 {key, *value}));
  return {};
}

std::expected<std::optional<std::string>, DbError> field_clock(const DbConnection& db,
                                                               std::string_view tbl,
                                                               std::string_view gid,
                                                               std::string_view field) {
  return db.query_optional("SELECT at FROM sync_field WHERE tbl = ?1 AND gid = ?2 AND field = ?3",
                           {tbl, gid, field}, [](const Row& r) { return r.text(0); });
}

std::expected<std::vector<std::pair<std::string, std::string>>, DbError> field_clocks(
    const DbConnection& db, std::string_view tbl, std::string_view gid) {
  return db.query_list(
      "SELECT field, at FROM sync_field WHERE tbl = ?1 AND gid = ?2 ORDER BY field", {tbl, gid},
      [](const Row& r) { return std::pair(r.text(0), r.text(1)); });
}

std::expected<void, DbError> put_field(const DbConnection& db, std::string_view tbl,
                                       std::string_view gid, std::string_view field,
                                       std::string_view at, const fin_json::Value& value) {
  FIN_TRY(db.execute(
      "INSERT INTO sync_field(tbl, gid, field, at, value) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(tbl, gid, field) DO UPDATE SET at = excluded.at, value = excluded.value",
      {tbl, gid, field, at, fin_json::json_value_to_string(value)}));
  return {};
}

std::expected<FieldValues, DbError> field_values(const DbConnection& db, std::string_view tbl,
                                                 std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT field, value FROM sync_field WHERE tbl = ?1 AND gid = ?2", {tbl, gid},
                    [](const Row& r) { return std::pair(r.text(0), json_column(r, 1)); }));
  FieldValues values;
  for (auto& [field, value] : rows) values.insert_or_assign(std::move(field), std::move(value));
  return values;
}

KeptFields::iterator KeptFields::place_of(std::string_view field) {
  return std::lower_bound(
      fields_.begin(), fields_.end(), field,
      [](const value_type& kept, std::string_view name) { return kept.first < name; });
}

KeptFields::iterator KeptFields::find(std::string_view field) {
  const auto place = place_of(field);
  return place != fields_.end() && place->first == field ? place : fields_.end();
}

KeptFields::const_iterator KeptFields::find(std::string_view field) const {
  return const_cast<KeptFields&>(*this).find(field);
}

const KeptField& KeptFields::at(std::string_view field) const {
  const auto found = find(field);
  if (found == end()) throw std::out_of_range("KeptFields::at");
  return found->second;
}

std::pair<KeptFields::iterator, bool> KeptFields::insert_or_assign(std::string_view field,
                                                                   KeptField kept) {
  // A row's fields mostly come in their order, or once each: the place is mostly the end.
  if (fields_.empty()) fields_.reserve(8);
  auto place = fields_.end();
  if (!fields_.empty() && !(fields_.back().first < field)) {
    place = place_of(field);
    if (place->first == field) {
      place->second = std::move(kept);
      return {place, false};
    }
  }
  return {fields_.emplace(place, std::string(field), std::move(kept)), true};
}

std::expected<std::map<std::string, KeptRow, std::less<>>, DbError> kept_rows(
    const DbConnection& db, std::string_view tbl, const std::vector<std::string>& gids) {
  std::map<std::string, KeptRow, std::less<>> kept;
  if (gids.empty()) return kept;
  // The gids travel as one JSON array, bound like any value, and are looked up one by one
  // through the keys of the two tables.
  std::vector<fin_json::Value> list;
  list.reserve(gids.size());
  for (const auto& gid : gids) {
    kept.try_emplace(gid);
    list.emplace_back(gid);
  }
  const std::string named = fin_json::json_value_to_string(fin_json::Value(std::move(list)));
  // Read straight into the rows: a row's fields come one after another (a snapshot reads back
  // a dozen for each of a million lines).
  FIN_ASSIGN_OR_RETURN(
      auto fields,
      db.prepare("SELECT gid, field, at, value FROM sync_field WHERE tbl = ?1 AND gid IN "
                 "(SELECT value FROM json_each(?2))",
                 {tbl, named}));
  auto row = kept.end();
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, fields.step());
    if (!more) break;
    const Row& r = fields.row();
    const std::string_view gid = r.text_view(0);
    std::string field = r.text(1);
    std::string at = r.text(2);
    fin_json::Value value = json_column(r, 3);
    if (r.error()) return std::unexpected(*r.error());
    if (row == kept.end() || row->first != gid) {
      row = kept.find(gid);
      if (row == kept.end()) row = kept.try_emplace(std::string(gid)).first;
    }
    row->second.fields.insert_or_assign(std::move(field),
                                        KeptField{std::move(at), std::move(value)});
  }
  FIN_ASSIGN_OR_RETURN(auto tombs, db.query_list("SELECT gid, at FROM sync_tomb WHERE tbl = ?1 AND "
                                                 "gid IN (SELECT value FROM json_each(?2))",
                                                 {tbl, named}, [](const Row& r) {
                                                   return std::pair(r.text(0), r.text(1));
                                                 }));
  for (auto& [gid, at] : tombs) kept[gid].tomb = std::move(at);
  return kept;
}

std::expected<void, DbError> forget_fields(const DbConnection& db, std::string_view tbl,
                                           std::string_view gid) {
  FIN_TRY(db.execute("DELETE FROM sync_field WHERE tbl = ?1 AND gid = ?2", {tbl, gid}));
  return {};
}

std::expected<SyncStates, DbError> all_field_states(const DbConnection& db) {
  SyncStates states;
  FIN_TRY(each_field_state(
      db,
      [&](const SyncField& field) {
        states.fields.push_back(field);
        return true;
      },
      [&](const SyncTomb& tomb) {
        states.tombs.push_back(tomb);
        return true;
      }));
  return states;
}

std::expected<void, DbError> each_field_state(const DbConnection& db,
                                              const std::function<bool(const SyncField&)>& field,
                                              const std::function<bool(const SyncTomb&)>& tomb) {
  // One read over both tables, so that the states handed on are of one moment (a caller's
  // transaction is one already).
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    FIN_ASSIGN_OR_RETURN(auto begun, Transaction::begin(db));
    tx.emplace(std::move(begun));
  }
  const auto done = [&]() -> std::expected<void, DbError> {
    if (tx) return tx->commit();
    return {};
  };
  {
    FIN_ASSIGN_OR_RETURN(
        auto fields,
        db.prepare("SELECT tbl, gid, field, at, value FROM sync_field ORDER BY tbl, gid, field"));
    SyncField state;
    for (;;) {
      FIN_ASSIGN_OR_RETURN(const bool more, fields.step());
      if (!more) break;
      const Row& r = fields.row();
      state = SyncField{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
      if (r.error()) return std::unexpected(*r.error());
      if (!field(state)) return done();
    }
  }
  FIN_ASSIGN_OR_RETURN(auto tombs,
                       db.prepare("SELECT tbl, gid, at FROM sync_tomb ORDER BY tbl, gid"));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, tombs.step());
    if (!more) break;
    const Row& r = tombs.row();
    SyncTomb state{r.text(0), r.text(1), r.text(2)};
    if (r.error()) return std::unexpected(*r.error());
    if (!tomb(state)) break;
  }
  return done();
}

namespace {

// The triggers on sync_field that a write while a partner's (or the sending pass's) changes are
// being applied leaves without effect: they note gids without a row only while nothing is
// being applied. Both are made by the latest step that made the table.
constexpr std::array<std::string_view, 2> kFieldTriggers = {"sync_rowless_field_ins",
                                                            "sync_rowless_field_upd"};
constexpr int kFieldTriggersStep = 35;

// Whether a write to sync_field now runs no trigger that does anything: the changes are being
// applied, and the table's only triggers are the known ones as their step made them (a
// temporary one, or one changed since, would act).
std::expected<bool, DbError> field_triggers_idle(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      const bool applying,
      db.query_row("SELECT EXISTS (SELECT 1 FROM sync_state WHERE k = 1 AND applying = 1)", {},
                   [](const Row& r) { return r.flag(0); }));
  if (!applying) return false;
  struct Stored {
    std::string name;
    std::string sql;
  };
  FIN_ASSIGN_OR_RETURN(
      const auto stored,
      db.query_list("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = "
                    "'sync_field' COLLATE NOCASE UNION ALL SELECT name, '' FROM "
                    "sqlite_temp_schema WHERE type = 'trigger' AND tbl_name = 'sync_field' "
                    "COLLATE NOCASE",
                    {}, [](const Row& r) {
                      return Stored{r.text(0), r.text(1)};
                    }));
  if (stored.size() != kFieldTriggers.size()) return false;
  const std::string_view step = migrations::MIGRATIONS[kFieldTriggersStep - 1];
  return std::ranges::all_of(stored, [&](const Stored& trigger) {
    return std::ranges::find(kFieldTriggers, trigger.name) != kFieldTriggers.end() &&
           !trigger.sql.empty() && step.find(trigger.sql) != std::string_view::npos;
  });
}

// Switches the connection's triggers off while it lives. Statements prepared meanwhile are
// compiled without them; the engine compiles every statement again when the setting changes.
class TriggersOff {
 public:
  explicit TriggersOff(const DbConnection& db) : db_(db) {
    off_ = sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) == SQLITE_OK;
  }
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;
  ~TriggersOff() { (void)restore(); }

  [[nodiscard]] bool off() const { return off_; }
  [[nodiscard]] std::expected<void, DbError> restore() {
    if (!off_) return {};
    off_ = false;
    if (sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr) != SQLITE_OK) {
      return std::unexpected(
          DbError::sqlite("the store's triggers could not be switched on", SQLITE_ERROR));
    }
    return {};
  }

 private:
  const DbConnection& db_;
  bool off_ = false;
};

}  // namespace

namespace {

// The triggers on txn that watch a line's category, each with the upgrade step that wrote its
// stored text, and what each does when a line just made (no category, no split parts, neither
// netted nor a refund) is given one that is here, other than "Transfer", while a partner's batch
// is applied: the history entry, the note for the steps that follow a write (4 | 2), and
// nothing else (nothing is captured for sending then, the day totals count the line alike, and
// a filed line waits for no pairing).
struct CategoryTrigger {
  std::string_view name;
  std::size_t step;
};
constexpr std::array<CategoryTrigger, 7> kCategoryTriggers = {{
    {"txn_history_category", 21},
    {"sync_txn_upd", 24},
    {"follow_up_txn_upd", 30},
    {"follow_up_txn_unfiled", 34},
    {"day_total_txn_upd_before", 38},
    {"day_total_txn_upd_after", 38},
    {"day_total_txn_category", 38},
}};

// Whether a trigger's text has it run when a line's category changes: an update trigger of
// every column, or of a list that names the category.
bool watches_category(std::string sql) {
  std::transform(sql.begin(), sql.end(), sql.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (char& c : sql) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  // Its head, up to the table it is on: the body may update other tables.
  const std::string_view head = std::string_view(sql).substr(0, sql.find(" ON "));
  if (head.find(" UPDATE") == std::string_view::npos) return false;
  return head.find(" OF ") == std::string_view::npos ||
         head.find("CATEGORY_ID") != std::string_view::npos;
}

// Whether file_made_lines may do the triggers' work here (see kCategoryTriggers).
std::expected<bool, DbError> files_made_lines_at_once(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      const bool quiet,
      db.query_row("SELECT EXISTS (SELECT 1 FROM sync_state WHERE k = 1 AND applying = 1)", {},
                   [](const Row& r) { return r.flag(0); }));
  if (!quiet) return false;
  struct Stored {
    std::string name;
    std::string sql;
  };
  const auto read = [](const Row& r) { return Stored{r.text(0), r.text(1)}; };
  // A temporary trigger would still run while the others are off.
  FIN_ASSIGN_OR_RETURN(const auto temporary,
                       db.query_list("SELECT name, sql FROM sqlite_temp_schema WHERE type = "
                                     "'trigger' AND tbl_name = 'txn' COLLATE NOCASE",
                                     {}, read));
  if (!temporary.empty()) return false;
  FIN_ASSIGN_OR_RETURN(
      const auto stored,
      db.query_list("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND "
                    "tbl_name = 'txn' COLLATE NOCASE",
                    {}, read));
  std::size_t known = 0;
  for (const Stored& trigger : stored) {
    const auto found = std::ranges::find(kCategoryTriggers, trigger.name, &CategoryTrigger::name);
    if (found == kCategoryTriggers.end()) {
      if (watches_category(trigger.sql)) return false;
      continue;
    }
    if (migrations::MIGRATIONS[found->step - 1].find(trigger.sql) == std::string_view::npos) {
      return false;
    }
    ++known;
  }
  return known == kCategoryTriggers.size();
}

}  // namespace

std::expected<std::optional<std::int64_t>, DbError> made_line_category(
    const DbConnection& db, const fin_json::Value& value) {
  using None = std::optional<std::int64_t>;
  const auto text = json_as_text(value);
  const std::string_view name = text ? fin_core::text::trim(*text) : std::string_view();
  if (name.empty() || name == "Transfer") return None();
  return db.query_optional("SELECT id FROM category WHERE name = ?1", {name},
                           [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> file_made_lines(
    const DbConnection& db, std::span<const std::pair<std::int64_t, std::int64_t>> lines) {
  if (lines.empty()) return {};
  constexpr std::string_view kFile = "UPDATE txn SET category_id = ?2 WHERE id = ?1";
  FIN_ASSIGN_OR_RETURN(const bool at_once, files_made_lines_at_once(db));
  if (!at_once) {
    for (const auto& [line, category] : lines) FIN_TRY(db.execute(kFile, {line, category}));
    return {};
  }
  // The lines and their categories as one list, [[line, category], ...], each statement going
  // over it in its order.
  std::string list = "[";
  for (const auto& [line, category] : lines) {
    fmt::format_to(std::back_inserter(list), "{}[{},{}]", list.size() > 1 ? "," : "", line,
                   category);
  }
  list += ']';
  {
    TriggersOff off(db);
    if (!off.off()) {
      return std::unexpected(DbError::sqlite("the store's triggers could not be switched off",
                                             SQLITE_ERROR));
    }
    FIN_TRY(db.execute(
        "UPDATE txn SET category_id = json_extract(j.value, '$[1]') FROM json_each(?1) AS j "
        "WHERE txn.id = json_extract(j.value, '$[0]')",
        {list}));
    FIN_TRY(off.restore());
  }
  // What txn_history_category and follow_up_txn_upd write for each, in the lines' order.
  FIN_TRY(db.execute(
      "INSERT INTO txn_history(txn_id, at, field, before, after, who) "
      "SELECT json_extract(value, '$[0]'), datetime('now','localtime'), 'category', NULL, "
      "json_extract(value, '$[1]'), coalesce((SELECT who FROM history_actor WHERE k = 1), "
      "'you') FROM json_each(?1) ORDER BY key",
      {list}));
  FIN_TRY(db.execute(
      "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) "
      "SELECT t.id, t.account_id, t.day, t.day, 6 FROM json_each(?1) AS j "
      "JOIN txn AS t ON t.id = json_extract(j.value, '$[0]') ORDER BY j.key",
      {list}));
  return {};
}

std::expected<void, DbError> put_fields(const DbConnection& db,
                                        std::span<const FieldWrite> writes) {
  if (writes.empty()) return {};
  // The triggers that would do nothing are not run for each value at all.
  std::optional<TriggersOff> off;
  FIN_ASSIGN_OR_RETURN(const bool idle, field_triggers_idle(db));
  if (idle) off.emplace(db);
  {
    FIN_ASSIGN_OR_RETURN(
        LineStatement statement,
        LineStatement::prepare(
            db,
            "INSERT INTO sync_field(tbl, gid, field, at, value) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(tbl, gid, field) DO UPDATE SET at = excluded.at, value = excluded.value"));
    // In the order of the table's key, so that the writes go to its pages one after another; of
    // two writes of one field the later one is written last.
    std::vector<std::uint32_t> order(writes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      const FieldWrite& a = writes[x];
      const FieldWrite& b = writes[y];
      return std::tie(a.table, a.gid, a.field, x) < std::tie(b.table, b.gid, b.field, y);
    });
    for (const std::uint32_t i : order) {
      const FieldWrite& write = writes[i];
      FIN_TRY(statement.bind(write.table, write.gid, write.field, write.at, write.value));
      FIN_TRY(statement.run());
    }
  }
  if (off) FIN_TRY(off->restore());
  return {};
}

namespace {

template <typename Write>
std::expected<void, DbError> put_in_order(const DbConnection& db, std::span<const Write> writes) {
  constexpr std::size_t kRows = 64;
  const auto sql = [](std::size_t rows) {
    std::string text = "INSERT INTO sync_field(tbl, gid, field, at, value) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
      fmt::format_to(std::back_inserter(text), "{}(?{}, ?{}, ?{}, ?{}, ?{})", i == 0 ? "" : ", ",
                     5 * i + 1, 5 * i + 2, 5 * i + 3, 5 * i + 4, 5 * i + 5);
    }
    return text +
           " ON CONFLICT(tbl, gid, field) DO UPDATE SET at = excluded.at, value = excluded.value";
  };
  static const std::string many = sql(kRows);
  // The triggers that would do nothing are not run for each value; switching them costs every
  // statement of the connection its compiling again, which only many writes are worth.
  constexpr std::size_t kTriggersOffFrom = 1'024;
  std::optional<TriggersOff> off;
  if (writes.size() >= kTriggersOffFrom) {
    FIN_ASSIGN_OR_RETURN(const bool idle, field_triggers_idle(db));
    if (idle) off.emplace(db);
  }
  {
    // Full groups bind their texts where they lie: a snapshot writes a dozen states for each
    // of a million lines, and copying each of their five texts twice more costs more than the
    // write. The statement is compiled once a call; a few writes take the connection's kept one.
    std::optional<LineStatement> full;
    std::array<std::string_view, 5 * kRows> texts;
    std::vector<Value> params;
    for (std::size_t from = 0; from < writes.size(); from += kRows) {
      const std::size_t rows = std::min(kRows, writes.size() - from);
      const auto group = writes.subspan(from, rows);
      if (rows < kRows) {
        params.clear();
        for (const Write& write : group) {
          params.emplace_back(write.table);
          params.emplace_back(write.gid);
          params.emplace_back(write.field);
          params.emplace_back(write.at);
          params.emplace_back(write.value);
        }
        FIN_TRY(db.execute(sql(rows), params));
        continue;
      }
      if (!full) {
        FIN_ASSIGN_OR_RETURN(auto made, LineStatement::prepare(db, many));
        full.emplace(std::move(made));
      }
      std::size_t i = 0;
      for (const Write& write : group) {
        texts[i++] = write.table;
        texts[i++] = write.gid;
        texts[i++] = write.field;
        texts[i++] = write.at;
        texts[i++] = write.value;
      }
      FIN_TRY(full->bind_texts(texts));
      FIN_TRY(full->run());
    }
  }
  if (off) FIN_TRY(off->restore());
  return {};
}

}  // namespace

std::expected<void, DbError> put_fields_in_order(const DbConnection& db,
                                                 std::span<const FieldWrite> writes) {
  return put_in_order(db, writes);
}

std::expected<void, DbError> put_fields_in_order(const DbConnection& db,
                                                 std::span<const FieldWriteView> writes) {
  return put_in_order(db, writes);
}

std::expected<void, DbError> put_tombs(const DbConnection& db, std::span<const SyncTomb> tombs) {
  if (tombs.empty()) return {};
  FIN_ASSIGN_OR_RETURN(ReusedStatement statement,
                       ReusedStatement::prepare(db,
                                                "INSERT INTO sync_tomb(tbl, gid, at) VALUES (?1, "
                                                "?2, ?3) ON CONFLICT(tbl, gid) DO UPDATE SET at = "
                                                "excluded.at"));
  for (const SyncTomb& tomb : tombs) FIN_TRY(statement.run({tomb.table, tomb.gid, tomb.at}));
  return {};
}

std::expected<void, DbError> forget_rows(const DbConnection& db, std::string_view tbl,
                                         std::span<const std::string> gids) {
  if (gids.empty()) return {};
  fin_json::Value::Array list;
  list.reserve(gids.size());
  for (const std::string& gid : gids) list.emplace_back(gid);
  FIN_TRY(db.execute(
      "DELETE FROM sync_field WHERE tbl = ?1 AND gid IN (SELECT value FROM json_each(?2))",
      {tbl, fin_json::json_value_to_string(fin_json::Value(std::move(list)))}));
  return {};
}

std::expected<void, DbError> put_tomb(const DbConnection& db, std::string_view tbl,
                                      std::string_view gid, std::string_view at) {
  FIN_TRY(
      db.execute("INSERT INTO sync_tomb(tbl, gid, at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(tbl, gid) DO UPDATE SET at = excluded.at",
                 {tbl, gid, at}));
  return {};
}

std::expected<std::optional<std::string>, DbError> tomb_clock(const DbConnection& db,
                                                              std::string_view tbl,
                                                              std::string_view gid) {
  return db.query_optional("SELECT at FROM sync_tomb WHERE tbl = ?1 AND gid = ?2", {tbl, gid},
                           [](const Row& r) { return r.text(0); });
}

std::expected<void, DbError> record_conflict(const DbConnection& db, std::string_view tbl,
                                             std::string_view gid, std::string_view field,
                                             const fin_json::Value& kept,
                                             const fin_json::Value& lost, std::string_view lost_at,
                                             std::string_view at) {
  FIN_TRY(
      db.execute("INSERT INTO sync_conflict(tbl, gid, field, kept, lost, lost_at, at, settled) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
                 {tbl, gid, field, fin_json::json_value_to_string(kept),
                  fin_json::json_value_to_string(lost), lost_at, at}));
  return {};
}

std::expected<std::vector<SyncConflict>, DbError> open_conflicts(const DbConnection& db) {
  return db.query_list(
      "SELECT id, tbl, gid, field, kept, lost FROM sync_conflict WHERE settled = 0 ORDER BY id", {},
      [](const Row& r) {
        return SyncConflict{r.int64(0),        r.text(1),         r.text(2), r.text(3),
                            json_column(r, 4), json_column(r, 5), {}};
      });
}

std::expected<void, DbError> settle_conflict(const DbConnection& db, std::int64_t id) {
  FIN_TRY(db.execute("UPDATE sync_conflict SET settled = 1 WHERE id = ?1", {id}));
  return {};
}

std::expected<std::int64_t, DbError> device_cursor(const DbConnection& db,
                                                   std::string_view device) {
  FIN_ASSIGN_OR_RETURN(const auto seq,
                       db.query_optional("SELECT seq FROM sync_cursor WHERE device = ?1", {device},
                                         [](const Row& r) { return r.int64(0); }));
  return seq.value_or(0);
}

std::expected<void, DbError> advance_cursor(const DbConnection& db, std::string_view device,
                                            std::int64_t seq) {
  FIN_TRY(
      db.execute("INSERT INTO sync_cursor(device, seq) VALUES (?1, ?2) "
                 "ON CONFLICT(device) DO UPDATE SET seq = max(seq, excluded.seq)",
                 {device, seq}));
  return {};
}

std::expected<bool, DbError> is_partner_origin(const DbConnection& db, std::string_view tbl,
                                               std::string_view gid) {
  return db.query_row("SELECT EXISTS(SELECT 1 FROM sync_origin WHERE tbl = ?1 AND gid = ?2)",
                      {tbl, gid}, [](const Row& r) { return r.flag(0); });
}

std::expected<std::optional<TxnPrivacy>, DbError> txn_privacy_by_gid(const DbConnection& db,
                                                                     std::string_view gid) {
  return db.query_optional("SELECT id, account_id, private FROM txn WHERE gid = ?1", {gid},
                           [](const Row& r) {
                             return TxnPrivacy{r.int64(0), r.int64(1), r.flag(2)};
                           });
}

std::expected<std::map<std::string, MarkedLine, std::less<>>, DbError> marked_lines_of_gids(
    const DbConnection& db, const std::vector<std::string>& gids) {
  std::map<std::string, MarkedLine, std::less<>> lines;
  if (gids.empty()) return lines;
  std::vector<fin_json::Value> list(gids.begin(), gids.end());
  FIN_ASSIGN_OR_RETURN(
      auto found,
      db.query_list(
          "SELECT t.gid, t.id, t.account_id, t.private, EXISTS (SELECT 1 FROM sync_mark "
          "m WHERE m.gid = t.gid) FROM txn t WHERE t.gid IN "
          "(SELECT value FROM json_each(?1))",
          {fin_json::json_value_to_string(fin_json::Value(std::move(list)))}, [](const Row& r) {
            return std::pair(r.text(0),
                             MarkedLine{TxnPrivacy{r.int64(1), r.int64(2), r.flag(3)}, r.flag(4)});
          }));
  for (auto& [gid, line] : found) lines.insert_or_assign(std::move(gid), line);
  return lines;
}

std::expected<bool, DbError> is_partners_mark(const DbConnection& db, std::string_view gid) {
  return db.query_row("SELECT EXISTS (SELECT 1 FROM sync_mark WHERE gid = ?1)", {gid},
                      [](const Row& r) { return r.flag(0); });
}

std::expected<std::vector<RowGid>, DbError> partners_marked_lines(const DbConnection& db,
                                                                  std::string_view placeholder) {
  return db.query_list(
      "SELECT t.id, t.gid FROM txn t JOIN sync_mark m ON m.gid = t.gid WHERE t.private = 1 "
      "OR t.payee = ?1 ORDER BY t.id",
      {placeholder}, [](const Row& r) {
        return RowGid{r.int64(0), r.text(1)};
      });
}

std::expected<void, DbError> note_partners_mark(const DbConnection& db, std::string_view gid,
                                                bool partners) {
  FIN_TRY(db.execute(partners ? "INSERT OR IGNORE INTO sync_mark(gid) VALUES (?1)"
                              : "DELETE FROM sync_mark WHERE gid = ?1",
                     {gid}));
  return {};
}

std::expected<std::vector<RowGid>, DbError> txn_gids_of_account(const DbConnection& db,
                                                                std::int64_t account_id) {
  return db.query_list(
      "SELECT id, gid FROM txn WHERE account_id = ?1 AND gid IS NOT NULL ORDER BY id", {account_id},
      [](const Row& r) {
        return RowGid{r.int64(0), r.text(1)};
      });
}

std::expected<std::vector<RowGid>, DbError> txn_gids_of_account(const DbConnection& db,
                                                                std::int64_t account_id,
                                                                std::int64_t after,
                                                                std::int64_t limit) {
  return db.query_list(
      "SELECT id, gid FROM txn WHERE account_id = ?1 AND gid IS NOT NULL AND id > ?2 ORDER BY id "
      "LIMIT ?3",
      {account_id, after, limit}, [](const Row& r) {
        return RowGid{r.int64(0), r.text(1)};
      });
}

namespace {
constexpr std::string_view kUnsharedLine =
    "(t.private = 1 OR t.account_id IN (SELECT id FROM account WHERE visibility <> 'shared'))";
}  // namespace

std::expected<std::vector<UnsharedLine>, DbError> unshared_lines(const DbConnection& db) {
  return db.query_list(
      fmt::format("SELECT t.id, t.payee, t.merchant FROM txn t WHERE {} ORDER BY t.id",
                  kUnsharedLine),
      {}, [](const Row& r) {
        return UnsharedLine{r.int64(0), r.text(1), r.optional_text(2)};
      });
}

std::expected<std::vector<std::int64_t>, DbError> unshared_receipts(const DbConnection& db) {
  return db.query_list(
      fmt::format("SELECT DISTINCT r.document_id FROM receipt_link r JOIN txn t ON t.id = "
                  "r.txn_id WHERE {} ORDER BY r.document_id",
                  kUnsharedLine),
      {}, [](const Row& r) { return r.int64(0); });
}

std::expected<std::vector<RowGid>, DbError> receipt_docs_of_account(const DbConnection& db,
                                                                    std::int64_t account_id) {
  return db.query_list(
      "SELECT DISTINCT d.id, d.gid FROM document d JOIN receipt_link r ON r.document_id = d.id "
      "JOIN txn t ON t.id = r.txn_id WHERE t.account_id = ?1 AND d.gid IS NOT NULL "
      "ORDER BY d.id",
      {account_id}, [](const Row& r) {
        return RowGid{r.int64(0), r.text(1)};
      });
}

std::expected<std::vector<RowGid>, DbError> receipt_docs_of_account(const DbConnection& db,
                                                                    std::int64_t account_id,
                                                                    std::int64_t after,
                                                                    std::int64_t limit) {
  return db.query_list(
      "SELECT DISTINCT d.id, d.gid FROM document d JOIN receipt_link r ON r.document_id = d.id "
      "JOIN txn t ON t.id = r.txn_id WHERE t.account_id = ?1 AND d.gid IS NOT NULL AND d.id > ?2 "
      "ORDER BY d.id LIMIT ?3",
      {account_id, after, limit}, [](const Row& r) {
        return RowGid{r.int64(0), r.text(1)};
      });
}

}  // namespace fin_db::sync_apply
