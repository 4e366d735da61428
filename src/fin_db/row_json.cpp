/*
 * Turns table rows into JSON objects keyed by column name, and such objects back into rows.
 * rows_as_json reads with SELECT * and converts each value through sql_value_to_json.
 * insert_json_row goes the other way: it matches the members against the table's present columns,
 * builds an INSERT from the matches and binds values made by json_to_sql_value. Table and key
 * names come from fixed enumerators, because SQL cannot bind an identifier as a parameter.
 */
#include "fin_db/row_json.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "fin_core/fatal.h"
#include "fin_core/hex.h"
#include "fin_core/text.h"
#include "fin_db/try.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

std::string_view table_name(SnapshotTable table) {
  switch (table) {
    case SnapshotTable::txn:
      return "txn";
    case SnapshotTable::split:
      return "split";
    case SnapshotTable::receipt_link:
      return "receipt_link";
  }
  return "txn";  // not reached: every enumerator is handled above
}

std::string_view key_name(SnapshotKey key) {
  switch (key) {
    case SnapshotKey::id:
      return "id";
    case SnapshotKey::txn_id:
      return "txn_id";
  }
  return "id";  // not reached
}

}  // namespace

fin_json::Value sql_value_to_json(const Value& value) {
  struct Convert {
    fin_json::Value operator()(const Value::Null&) const { return nullptr; }
    fin_json::Value operator()(std::int64_t i) const { return i; }
    fin_json::Value operator()(double d) const {
      // JSON has no notation for infinity or NaN, so both become null and are bound back as NULL.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    fin_json::Value operator()(const std::string& s) const {
      if (fin_core::text::is_valid_utf8(s)) return s;
      return fin_core::text::to_valid_utf8(s);
    }
    fin_json::Value operator()(const Blob& b) const {
      // The hex text carries no mark of having been a blob, so the way back binds it as TEXT:
      // bytes 00 AB 7F become "00ab7f" and stay that string.
      std::string hex;
      fin_core::push_hex(b, hex);
      return hex;
    }
  };
  return std::visit(Convert{}, value.data());
}

Value json_to_sql_value(const fin_json::Value& value) {
  using Kind = fin_json::Value::Kind;
  switch (value.kind()) {
    case Kind::null:
      return Value();
    case Kind::boolean:
      return Value(value.as_bool() ? 1 : 0);
    case Kind::unsigned_integer: {
      // The reader holds every integer of zero or more as unsigned; those that fit are integers.
      const std::uint64_t u = value.as_unsigned();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      // Above INT64_MAX a cast to signed would turn negative. As a double, 18446744073709551615 is
      // rounded to 2^64, so the exact integer is lost but its size is kept.
      return Value(static_cast<double>(u));
    }
    case Kind::negative_integer:
      return Value(value.as_negative());
    case Kind::floating:
      return Value(value.as_floating());
    case Kind::string:
      return Value(value.as_string());
    case Kind::array:
    case Kind::object:
      return Value(fin_json::json_value_to_string(value));
  }
  return Value();  // not reached
}

fin_json::Value json_column(const Row& row, int index) {
  const std::string_view text = row.text_view(index);
  // This null is not the result the caller sees: the error stays on the row and fails the
  // surrounding query. Text that does not parse, below, gives a null that is a normal result.
  if (row.error()) return nullptr;
  auto parsed = fin_json::json_read_value(text);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

std::expected<std::vector<fin_json::Value>, DbError> rows_as_json(const DbConnection& db,
                                                                  SnapshotTable table,
                                                                  SnapshotKey key_column,
                                                                  std::int64_t key) {
  const std::string sql =
      fmt::format("SELECT * FROM {} WHERE {} = ?1", table_name(table), key_name(key_column));
  return db.query_list(sql, {key}, [](const Row& r) {
    fin_json::Value::Object object;
    const int count = r.column_count();
    for (int i = 0; i < count; ++i) {
      // A later column of the same name replaces an earlier one.
      object[r.column_name(i)] = sql_value_to_json(r.value(i));
    }
    return fin_json::Value(std::move(object));
  });
}

namespace trash {

std::vector<Value> json_row_values(const std::vector<std::string>& names,
                                   const fin_json::Value& snapshot) {
  // A wrong shape ends the program here instead of returning an error, so callers must check the
  // snapshot first, as insert_json_row does.
  if (!snapshot.is_object()) fin_core::fatal("json_row_values: the snapshot is not an object");
  std::vector<Value> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    const fin_json::Value* member = snapshot.find(name);
    if (member == nullptr) {
      fin_core::fatal(fmt::format("json_row_values: the snapshot has no member {}", name));
    }
    values.push_back(json_to_sql_value(*member));
  }
  return values;
}

}  // namespace trash

std::expected<void, DbError> insert_json_row(const DbConnection& db, SnapshotTable table,
                                             const fin_json::Value& row) {
  if (!row.is_object()) return std::unexpected(DbError::invalid("a deleted row could not be read"));
  const std::string_view name = table_name(table);

  // Column 1 of each table_info row is the column's name. Reading the names at each call lets an
  // old snapshot fit the table as it is now.
  FIN_ASSIGN_OR_RETURN(const std::vector<std::string> columns,
                       db.query_list(fmt::format("PRAGMA table_info({})", name), {},
                                     [](const Row& r) { return r.text(1); }));

  // Only names the database itself reports for the table reach the statement text; the
  // snapshot picks which of them are filled, and every value is bound.
  std::vector<std::string> names;
  std::string column_list;
  std::string placeholders;
  for (const auto& [member, value] : row.as_object()) {
    bool is_column = false;
    for (const std::string& column : columns) {
      if (column == member) {
        is_column = true;
        break;
      }
    }
    // A skipped member leaves no gap in the numbering, since placeholders count the accepted
    // names. With members cents, id and old_column, where the last is no column, the lists become
    // "cents,id" and "?1,?2".
    if (!is_column) continue;
    if (!names.empty()) {
      column_list += ',';
      placeholders += ',';
    }
    names.emplace_back(std::string_view(member));
    column_list += names.back();
    placeholders += fmt::format("?{}", names.size());
  }
  // Each name was taken from the row's own members, so the fatal checks in json_row_values cannot
  // fire here. The values come back in the order of names, which is the order of the placeholders.
  const std::vector<Value> values = trash::json_row_values(names, row);

  // When no member matches a column, both lists are empty and SQLite rejects the statement as a
  // syntax error, which is returned like its other refusals.
  FIN_TRY(db.execute(
      fmt::format("INSERT INTO {} ({}) VALUES ({})", name, column_list, placeholders), values));
  return {};
}

}  // namespace fin_db
