/*
 * Cuts a setting's stored text into named fields and builds the text again from local text and
 * held fields. The empty field name is reserved for a whole text, and both directions depend on
 * it: a non-null whole wins over the local text and other fields, while named fields are merged
 * into the parsed local value.
 */
#include "fin_app/sync/sync_settings.h"

#include <algorithm>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::sync {

using fin_json::Value;
using fin_sync::settings::merge_fields;
using fin_sync::settings::split_value;

FieldMap setting_fields(std::optional<std::string_view> text, const SettingMerge& rule) {
  if (!text) return {};
  if (rule.kind != SettingMerge::Kind::Whole) {
    if (auto value = fin_json::json_read_value(*text)) {
      const bool fits = (rule.kind == SettingMerge::Kind::Keys && value->is_object()) ||
                        (rule.kind == SettingMerge::Kind::Items && value->is_array());
      if (fits) {
        auto fields = split_value(*value, rule);
        // An object such as {"":1} could yield the reserved empty name, so it travels whole
        // instead of being mistaken for one.
        if (!fields.empty() && !fields.contains(std::string_view())) return fields;
      }
    }
  }
  FieldMap whole;
  whole.emplace(std::string(), Value(*text));
  return whole;
}

std::optional<std::string> merged_setting_text(std::optional<std::string_view> local,
                                               const FieldMap& fields, const SettingMerge& rule) {
  if (const auto whole = fields.find(std::string_view()); whole != fields.end()) {
    if (!whole->second.is_null()) {
      // Returned unquoted, undoing the wrapping in setting_fields, so spacing like [ "2026-01" ]
      // survives.
      if (whole->second.is_string()) return std::string(whole->second.as_string());
      return fin_json::json_value_to_string(whole->second);
    }
    const bool others = std::any_of(fields.begin(), fields.end(),
                                    [](const auto& field) { return !field.second.is_null(); });
    if (!others) return std::nullopt;
    // Otherwise the null whole beside the fields is passed over by the merge.
  }
  std::optional<Value> local_value;
  if (local) {
    // Local text that is no JSON leaves local_value empty and counts as absent below.
    if (auto read = fin_json::json_read_value(*local)) local_value = std::move(*read);
  }
  const Value merged = merge_fields(local_value ? &*local_value : nullptr, fields, rule);
  if (merged.is_null()) {
    if (!local_value) return std::nullopt;
    return std::string("null");
  }
  const bool empty = (merged.is_array() && merged.as_array().empty()) ||
                     (merged.is_object() && merged.as_object().empty());
  // With Car nulled, local [{"name":"Car"}] gives "[]", but without a readable local value nothing
  // is stored.
  if (empty && !local_value) return std::nullopt;
  return fin_json::json_value_to_string(merged);
}

const fin_sync::settings::SettingMerge* shared_setting_rule(std::string_view key) {
  for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
    if (setting.key == key) return &setting.merge;
  }
  return nullptr;
}

}  // namespace fin_app::sync
