// Which of a partner's changes can't be kept at all, whatever their stamps: a value outside the
// kind of its field (of the wrong JSON kind, or outside what the field holds: a flag of 5, a day
// that is no day), or longer than that field may hold. Such a change is refused alone
// as it is read (a change file never keeps it) and as it is decided.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fin_app/sync/sync_change_check.h"

#include "fin_app/app_try.h"
#include "fin_app/books/splits.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/reader.h"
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

// The kinds of value a row's field takes as this program sends it: a text (or null, where the
// row has none), an amount (a number; an amount that is no whole number is refused by the
// weighing of amounts), a day (a real calendar day, as apply_field and a new line read it), a
// year (a whole one, or null), a flag (true, false or 0 and 1, or null), an account's
// visibility (one of its three words), a line's split parts (a list of part objects, or null).
// No text holds a NUL: the store would keep it, and a person reads such a text cut short. A
// field of no list here is not looked at.
enum class FieldKind : std::uint8_t { text, amount, day, year, flag, visibility, parts };

struct FieldOfKind {
  std::string_view table;
  std::string_view field;
  FieldKind kind;
};

constexpr std::array<FieldOfKind, 34> kFieldKinds{{
    {"txn", "account", FieldKind::text},
    {"txn", "day", FieldKind::day},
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
    {"account", "visibility", FieldKind::visibility},
    {"document", "name", FieldKind::text},
    {"document", "kind", FieldKind::text},
    {"document", "year", FieldKind::year},
    {"document", "added", FieldKind::day},
    {"document", "fields", FieldKind::text},
    {"document", "txn", FieldKind::text},
}};

// The years a document may be of: those a day's four digits write.
constexpr std::int64_t kFirstYear = 1;
constexpr std::int64_t kLastYear = 9999;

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

bool holds_nul(const fin_json::Value& value) {
  return value.is_string() && value.as_string().find('\0') != std::string::npos;
}

// Why the value can't be a text; none when it can (null included).
std::optional<std::string> not_text(const fin_json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return fmt::format("{} is not a text", shown_value(value));
  if (holds_nul(value)) return fmt::format("{} holds a NUL character", shown_value(value));
  return std::nullopt;
}

// Why one part of a line's split can't be kept, the parts counted from 1; none when it can. Its
// cents are a whole number of cents that a line's amount can hold, never left out (a part of no
// amount would be written as 0).
std::optional<std::string> wrong_part(const fin_json::Value& part, std::size_t place) {
  const auto* cents = part.find("cents");
  if (cents == nullptr) return fmt::format("its part {} has no cents", place);
  if (!fin_db::json_as_i64(*cents) || cents->is_string() || cents->is_bool()) {
    return fmt::format("{} in its part {} is not a whole number of cents", shown_value(*cents),
                       place);
  }
  for (const std::string_view key : {"category", "side", "owner"}) {
    const auto* text = part.find(key);
    if (text == nullptr) continue;
    if (auto why = not_text(*text))
      return fmt::format("the {} of its part {}: {}", key, place, *why);
  }
  return std::nullopt;
}

// Why the value can't be a field of that kind; none when it can.
std::optional<std::string> wrong_kind(FieldKind kind, const fin_json::Value& value) {
  switch (kind) {
    case FieldKind::text:
      return not_text(value);
    case FieldKind::amount:
      if (is_number(value)) return std::nullopt;
      return fmt::format("{} is not a whole number of cents", shown_value(value));
    case FieldKind::day:
      if (value.is_string() && fin_db::parse_sync_day(value.as_string())) return std::nullopt;
      return fmt::format("{} is not a day", shown_value(value));
    case FieldKind::year: {
      if (value.is_null()) return std::nullopt;
      const auto year = value.is_integer() ? fin_db::json_as_i64(value) : std::nullopt;
      if (year && *year >= kFirstYear && *year <= kLastYear) return std::nullopt;
      return fmt::format("{} is not a year from {} to {}", shown_value(value), kFirstYear,
                         kLastYear);
    }
    case FieldKind::flag: {
      if (value.is_bool() || value.is_null()) return std::nullopt;
      const auto number = value.is_integer() ? fin_db::json_as_i64(value) : std::nullopt;
      if (number == 0 || number == 1) return std::nullopt;
      return fmt::format("{} is not true or false", shown_value(value));
    }
    case FieldKind::visibility:
      if (value.is_string() && (value.as_string() == "shared" || value.as_string() == "balance" ||
                                value.as_string() == "private")) {
        return std::nullopt;
      }
      return fmt::format("{} is not shared, balance or private", shown_value(value));
    case FieldKind::parts: {
      if (value.is_null()) return std::nullopt;
      if (!value.is_array() || !std::ranges::all_of(value.as_array(), [](const auto& part) {
            return part.is_object();
          })) {
        return fmt::format("{} is not a list of parts", shown_value(value));
      }
      std::size_t place = 0;
      for (const auto& part : value.as_array()) {
        if (auto why = wrong_part(part, ++place)) return why;
      }
      return std::nullopt;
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

std::optional<std::string> unkept_value(const fin_sync::OpFront& front) {
  const std::string_view value = front.value;
  if (front.schema > 1 || !exchanged_table(front.table) || value.empty()) return std::nullopt;
  if (value.front() != '[' && value.front() != '{') return std::nullopt;
  const auto kind = kind_of_field(front.table, front.field);
  if (front.table == "setting" ? shared_setting_rule(front.gid) == nullptr : !kind) {
    return std::nullopt;
  }
  if (value.size() > kChangeValueBytes) {
    return fmt::format("a value of about {} bytes, more than the {} bytes it may hold",
                       value.size(), kChangeValueBytes);
  }
  if (kind != FieldKind::parts || value.front() != '[') return std::nullopt;
  // Counted without a tree: a list of more parts is never read into one.
  fin_json::JsonTextReader reader(value);
  if (!reader.open()) return std::nullopt;
  bool first = true;
  for (std::size_t parts = 0;; ++parts) {
    const auto more = reader.next_element(first);
    if (!more || !*more) return std::nullopt;
    if (parts == kMostSplitParts) {
      return fmt::format("a list of more than {} parts, more than a split may have",
                         kMostSplitParts);
    }
    if (!reader.skip_value()) return std::nullopt;
  }
}

RefusedChange unkept_change(const fin_sync::UnkeptOp& op) {
  RefusedChange change{op.table, op.gid, op.field, op.why};
  if (!exchanged_table(change.table) || change.gid.empty()) change.table.clear();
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
