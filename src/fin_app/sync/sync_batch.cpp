/*
 * Turns the compact record of what a partner batch touched back into field names, ranks tables and
 * fields for writing, and judges from the stamps whether a kept row outlives its deletion. A
 * touched row's bits are places in its table's synced list, so they mean nothing without the
 * table's name. Apart from one process-wide switch, the functions keep no state between calls.
 */
#include "fin_app/sync/sync_batch.h"

#include <algorithm>
#include <utility>

#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_core/text.h"
#include "fin_json/reader.h"

namespace fin_app::sync {

namespace {

bool earlier_version = false;

}  // namespace

bool as_earlier_version() {
  return earlier_version;
}

}  // namespace fin_app::sync

namespace fin_app::testing {

void set_as_earlier_version(bool earlier) {
  sync::earlier_version = earlier;
}

}  // namespace fin_app::testing

namespace fin_app::take_in {

// The number leads each RowKey, so walking the touched rows' map follows this order; an unlisted
// table gets no number.
std::optional<int> table_order(std::string_view table) {
  if (table == "account") return 0;
  if (table == "txn") return 1;
  if (table == "document") return 2;
  if (table == "setting") return 3;
  return std::nullopt;
}

std::span<const std::string_view> field_list(std::string_view table) {
  const auto synced = fin_db::synced_fields(table);
  if (!synced) return {};
  return synced->fields;
}

// Bit i stands for the list's place i: bits 5 (binary 101) give the fields at places 0 and 2. Bits
// past the list's end are ignored, and a table without a list gives an empty set.
std::set<std::string> fields_of_bits(std::string_view table, std::int64_t bits) {
  std::set<std::string> fields;
  const auto list = field_list(table);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if ((bits >> i) & 1) fields.emplace(list[i]);
  }
  return fields;
}

std::set<std::string> names_of(std::string_view table, const TouchedFields& touched) {
  std::set<std::string> fields = fields_of_bits(table, touched.bits);
  fields.insert(touched.others.begin(), touched.others.end());
  return fields;
}

std::unexpected<SyncApplyFailure> store_failure(std::string text) {
  return std::unexpected(SyncApplyFailure{std::move(text), false});
}

fin_json::Value as_stored(const fin_json::Value& value, std::string_view text) {
  if (value.is_null() || value.is_bool() || value.is_integer() ||
      (value.is_string() && fin_core::text::is_valid_utf8(value.as_string()))) {
    return value;
  }
  // Text that cannot be read back becomes null rather than a failure.
  auto stored = fin_json::json_read_value(text);
  return stored ? std::move(*stored) : fin_json::Value();
}

fin_db::FieldValues values_of(const KeptRow& row) {
  fin_db::FieldValues values;
  for (const auto& [field, kept] : row.fields) values.emplace_hint(values.end(), field, kept.value);
  return values;
}

bool kept_alive(const KeptRow& row) {
  const auto tomb = sync::parse_hlc_text(row.tomb);
  // With no delete stamp any readable one lives (a row's dozen fields are not all read).
  if (!tomb) {
    return std::any_of(row.fields.begin(), row.fields.end(), [](const auto& field) {
      return sync::parse_hlc_text(field.second.at).has_value();
    });
  }
  // Unreadable field stamps are skipped; if none can be read, the delete stamp wins.
  std::optional<Hlc> newest;
  for (const auto& [field, kept] : row.fields) {
    auto stamp = sync::parse_hlc_text(kept.at);
    if (stamp && (!newest || *newest < *stamp)) newest = std::move(stamp);
  }
  return newest && *tomb < *newest;
}

// A value that does not read as a whole number counts as false, as zero does.
bool truthy(const fin_json::Value& value) {
  return fin_db::json_as_i64(value).value_or(0) != 0;
}

// Each key is listed once, in order of first change.
void note_changed(SyncApplyReport& report, const std::string& key) {
  if (std::find(report.settings_changed.begin(), report.settings_changed.end(), key) ==
      report.settings_changed.end()) {
    report.settings_changed.push_back(key);
  }
}

std::vector<std::string_view> in_write_order(std::vector<std::string_view> fields) {
  // Stability keeps the other fields in their given order: private, a, b becomes a, b, private.
  std::stable_partition(fields.begin(), fields.end(),
                        [](std::string_view field) { return field != "private"; });
  return fields;
}

}  // namespace fin_app::take_in
