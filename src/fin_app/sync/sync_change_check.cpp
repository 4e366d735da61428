// Which of a partner's changes can't be kept at all, whatever their stamps: a value of the wrong
// JSON kind for its field, or longer than that field may hold. Such a change is refused alone
// as it is read (a change file never keeps it) and as it is decided.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fin_app/sync/sync.h"

#include "fin_app/app_try.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_db/synced.h"
#include "fin_json/writer.h"
#include "fin_sync/setting_parts.h"
#include "fin_sync/settings.h"

namespace fin_app::sync {
namespace {

using fin_sync::Op;
using fin_sync::OpKind;

bool exchanged_table(std::string_view table) {
  return table == "account" || table == "txn" || table == "document" || table == "setting";
}

// The JSON kinds a row's field takes as this program sends it: a text (or null, where the row
// has none), an amount or year (a number; an amount that is no whole number is refused by the
// weighing of amounts), a flag (true, false or 0 and 1, or null), a line's split parts (a list
// of part objects, or null). A field of no list here is not looked at.
enum class FieldKind : std::uint8_t { text, amount, number, flag, parts };

struct FieldOfKind {
  std::string_view table;
  std::string_view field;
  FieldKind kind;
};

constexpr std::array<FieldOfKind, 34> kFieldKinds{{
    {"txn", "account", FieldKind::text},
    {"txn", "day", FieldKind::text},
    {"txn", "cents", FieldKind::amount},
    {"txn", "payee", FieldKind::text},
    {"txn", "memo", FieldKind::text},
    {"txn", "category", FieldKind::text},
    {"txn", "stream", FieldKind::text},
    {"txn", "pending", FieldKind::flag},
    {"txn", "note", FieldKind::text},
    {"txn", "tags", FieldKind::text},
    {"txn", "side", FieldKind::text},
    {"txn", "owner", FieldKind::text},
    {"txn", "side_by", FieldKind::text},
    {"txn", "merchant", FieldKind::text},
    {"txn", "hidden", FieldKind::flag},
    {"txn", "private", FieldKind::flag},
    {"txn", "external_id", FieldKind::text},
    {"txn", "splits", FieldKind::parts},
    {"account", "name", FieldKind::text},
    {"account", "kind", FieldKind::text},
    {"account", "institution", FieldKind::text},
    {"account", "last4", FieldKind::text},
    {"account", "closed", FieldKind::flag},
    {"account", "opening_cents", FieldKind::amount},
    {"account", "amounts_reversed", FieldKind::flag},
    {"account", "side", FieldKind::text},
    {"account", "owner", FieldKind::text},
    {"account", "visibility", FieldKind::text},
    {"document", "name", FieldKind::text},
    {"document", "kind", FieldKind::text},
    {"document", "year", FieldKind::number},
    {"document", "added", FieldKind::text},
    {"document", "fields", FieldKind::text},
    {"document", "txn", FieldKind::text},
}};

std::optional<FieldKind> kind_of_field(std::string_view table, std::string_view field) {
  for (const auto& known : kFieldKinds) {
    if (known.table == table && known.field == field) return known.kind;
  }
  return std::nullopt;
}

// About how long the value's compact JSON text is (escapes aside), counted no further than past
// `limit`.
std::size_t text_length(const fin_json::Value& value, std::size_t limit) {
  switch (value.kind()) {
    case fin_json::Value::Kind::string:
      return value.as_string().size() + 2;
    case fin_json::Value::Kind::array: {
      std::size_t length = 2;
      for (const auto& item : value.as_array()) {
        length += text_length(item, limit) + 1;
        if (length > limit) break;
      }
      return length;
    }
    case fin_json::Value::Kind::object: {
      std::size_t length = 2;
      for (const auto& [key, item] : value.as_object()) {
        length += key.size() + 4 + text_length(item, limit);
        if (length > limit) break;
      }
      return length;
    }
    default:
      return 24;
  }
}

// The value as a problem line shows it: its text when short, else what it is and how long.
std::string shown_value(const fin_json::Value& value) {
  if (value.is_string() && value.as_string().size() > 40) {
    return fmt::format("a text of {} bytes", value.as_string().size());
  }
  if (value.is_array() || value.is_object()) {
    const std::size_t length = text_length(value, 41);
    if (length > 40) return fmt::format("a value of about {} bytes", length);
  }
  return fin_json::json_value_to_string(value);
}

bool is_number(const fin_json::Value& value) {
  return value.is_integer() || value.kind() == fin_json::Value::Kind::floating;
}

bool is_text_or_null(const fin_json::Value& value) {
  return value.is_string() || value.is_null();
}

// Why the value can't be a field of that kind; none when it can.
std::optional<std::string> wrong_kind(FieldKind kind, const fin_json::Value& value) {
  switch (kind) {
    case FieldKind::text:
      if (is_text_or_null(value)) return std::nullopt;
      return fmt::format("{} is not a text", shown_value(value));
    case FieldKind::amount:
      if (is_number(value)) return std::nullopt;
      return fmt::format("{} is not a whole number of cents", shown_value(value));
    case FieldKind::number:
      if (is_number(value) || value.is_null()) return std::nullopt;
      return fmt::format("{} is not a number", shown_value(value));
    case FieldKind::flag:
      if (value.is_bool() || value.is_integer() || value.is_null()) return std::nullopt;
      return fmt::format("{} is not true or false", shown_value(value));
    case FieldKind::parts: {
      if (value.is_null()) return std::nullopt;
      const auto is_part = [](const fin_json::Value& part) {
        if (!part.is_object()) return false;
        const auto* cents = part.find("cents");
        return (cents == nullptr || is_number(*cents)) &&
               std::ranges::all_of(std::array<std::string_view, 3>{"category", "side", "owner"},
                                   [&](std::string_view key) {
                                     const auto* text = part.find(key);
                                     return text == nullptr || is_text_or_null(*text);
                                   });
      };
      if (value.is_array() && std::ranges::all_of(value.as_array(), is_part)) return std::nullopt;
      return fmt::format("{} is not a list of parts", shown_value(value));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RefusedChange> change_refusal(const Op& op) {
  if (op.schema > 1 || !exchanged_table(op.table) || op.kind != OpKind::set) return std::nullopt;
  std::optional<std::string> why;
  if (op.table == "setting") {
    if (shared_setting_rule(op.gid) == nullptr && !fin_sync::setting_parts::key_of_parts(op.gid)) {
      return std::nullopt;
    }
    const std::size_t length = text_length(op.value, kChangeValueBytes);
    if (length > kChangeValueBytes) {
      why = fmt::format("a value of about {} bytes, more than the {} bytes it may hold", length,
                        kChangeValueBytes);
    }
  } else if (const auto kind = kind_of_field(op.table, op.field)) {
    why = wrong_kind(*kind, op.value);
    if (!why && op.value.is_string() && op.value.as_string().size() > kChangeTextBytes) {
      why = fmt::format("a text of {} bytes, more than the {} bytes it may hold",
                        op.value.as_string().size(), kChangeTextBytes);
    }
    if (!why && *kind == FieldKind::parts) {
      const std::size_t length = text_length(op.value, kChangeValueBytes);
      if (length > kChangeValueBytes) {
        why = fmt::format("a value of about {} bytes, more than the {} bytes it may hold", length,
                          kChangeValueBytes);
      }
    }
  }
  if (!why) return std::nullopt;
  return RefusedChange{op.table, op.gid, op.field, std::move(*why)};
}

RefusedChange oversized_change(const fin_sync::OversizedOp& op) {
  RefusedChange change{
      op.table, op.gid, op.field,
      fmt::format("a change of {} bytes, more than one change may hold", op.bytes)};
  if (change.table.empty() || change.gid.empty()) change.table.clear();
  return change;
}

std::expected<std::string, std::string> refused_change_words(const fin_db::DbConnection& db,
                                                             const RefusedChange& change,
                                                             const fin_db::FieldValues& also) {
  if (change.table.empty()) return change.why;
  if (change.table == "setting") {
    std::string item(change.field);
    std::replace(item.begin(), item.end(), fin_sync::settings::kFieldSeparator, '/');
    return item.empty() ? fmt::format("the setting {}: {}", change.gid, change.why)
                        : fmt::format("the setting {} ({}): {}", change.gid, item, change.why);
  }
  APP_ASSIGN_OR_RETURN(const auto label, row_label(db, change.table, change.gid, also));
  const std::string_view row = change.table == "txn"       ? "line"
                               : change.table == "account" ? "account"
                                                           : "document";
  return fmt::format("{}.{} of the {} ({}): {}", change.table, change.field, row, label,
                     change.why);
}

}  // namespace fin_app::sync
