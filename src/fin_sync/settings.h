#pragma once

// The household settings that travel between the computers of a household, and how each one is
// cut into fields and put back together. A field travels as its own change with its own stamp,
// so two computers that edit different keys or items of one setting both keep both edits.
//
// Field names: the empty name holds the whole setting; "key" a key of an object; "key" US "sub"
// a key of the object held under key; "key" US "id" an item of a list held under key whose
// rule names it; "id" an item of a list setting. US is the unit separator U+001F. A field whose
// value is null stands for something that was there before and is gone.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_json/value.h"

namespace fin_sync::settings {

inline constexpr char kFieldSeparator = '\x1f';

// Field name to value, in byte order of the names (the same type as fin_db::FieldValues).
using FieldMap = std::map<std::string, fin_json::Value, std::less<>>;

// A key of a Keys setting whose list value is cut into items named by their id field.
struct KeyedList {
  std::string_view key;
  std::string_view id_field;
};

// The rule of one shared setting.
struct SettingMerge {
  enum class Kind { Whole, Keys, Items };

  Kind kind = Kind::Whole;
  std::span<const KeyedList> lists;  // Keys
  std::string_view id_field;         // Items

  [[nodiscard]] static constexpr SettingMerge whole() { return {}; }
  [[nodiscard]] static constexpr SettingMerge keys(std::span<const KeyedList> lists = {}) {
    return {Kind::Keys, lists, {}};
  }
  [[nodiscard]] static constexpr SettingMerge items(std::string_view id_field) {
    return {Kind::Items, {}, id_field};
  }
  // The id field of a key that this Keys rule lists.
  [[nodiscard]] std::optional<std::string_view> list_id_field(std::string_view key) const;
};

struct SyncedSetting {
  std::string_view key;
  SettingMerge merge;
};

inline constexpr std::array<KeyedList, 1> kHouseholdLists{{{"people", "id"}}};

// The shared settings, in the order their keys are registered for capture. Every other setting
// stays on its computer. "accounts.balance_only" lists, by gid, the accounts each computer
// shares with the partner as their balance only (the partner keeps them as they are given).
inline constexpr std::array<SyncedSetting, 30> SYNCED_SETTINGS{{
    {"household", SettingMerge::keys(kHouseholdLists)},
    {"budgets", SettingMerge::keys()},
    {"budgets.business", SettingMerge::keys()},
    {"budgets.owners", SettingMerge::keys()},
    {"budget.kinds", SettingMerge::keys()},
    {"user_rules", SettingMerge::items("contains")},
    {"split_rules", SettingMerge::keys()},
    {"smart_rules", SettingMerge::items("id")},
    {"side_rules", SettingMerge::whole()},
    {"categories.hidden", SettingMerge::whole()},
    {"categories.groups", SettingMerge::keys()},
    {"categories.aliases", SettingMerge::keys()},
    {"goals", SettingMerge::items("name")},
    {"debt_terms", SettingMerge::keys()},
    {"scenarios", SettingMerge::items("name")},
    {"watch_lists", SettingMerge::items("name")},
    {"investments.holdings", SettingMerge::whole()},
    {"closed_months", SettingMerge::whole()},
    {"cancel_marks", SettingMerge::whole()},
    {"account_groups", SettingMerge::keys()},
    {"spending.needs", SettingMerge::keys()},
    {"biller_names", SettingMerge::keys()},
    {"schedule_c_map", SettingMerge::keys()},
    {"business_enabled", SettingMerge::whole()},
    {"prior_year_tax", SettingMerge::whole()},
    {"estimated_payments", SettingMerge::whole()},
    {"withholding", SettingMerge::whole()},
    {"option_grants", SettingMerge::whole()},
    {"refine.kept", SettingMerge::whole()},
    {"accounts.balance_only", SettingMerge::keys()},
}};

// The id text of an item: a string id itself, a number, boolean, array or object id its compact
// JSON text; none when the item is no object or its id field is missing or null.
[[nodiscard]] std::optional<std::string> item_id_text(const fin_json::Value& item,
                                                      std::string_view id_field);

// When every item has an id text, adds one field per item (prefix + id text; of two items with
// one id text the later one stays) and gives true; otherwise adds nothing and gives false.
bool keyed_fields(std::string_view prefix, const fin_json::Value::Array& items,
                  std::string_view id_field, FieldMap& fields);

// The fields of a value under the rule; a value of another shape is the empty-named field.
[[nodiscard]] FieldMap split_value(const fin_json::Value& value, const SettingMerge& rule);

// The fields of `now` that are new or differ from `old` (in now's order), then every field of
// `old` that `now` lacks as null (in old's order) unless it was null already.
[[nodiscard]] std::vector<std::pair<std::string, fin_json::Value>> changed_fields(
    const FieldMap& now, const FieldMap& old);

// Replaces, removes (value null) or appends the first item whose id text is `id`.
void put_keyed_item(fin_json::Value::Array& list, std::string_view id_field, std::string_view id,
                    const fin_json::Value& value);

// The local value with the fields put into it under the rule. A null empty-named field beside
// fields that hold values is passed over: the setting went from whole text to fields. So is a
// null inner key or item of a key that the fields hold whole, or that has no object (list) to
// remove it from. An inner object left empty by a removal goes with it: an empty inner object
// never travels, so the other computer no longer has the key.
[[nodiscard]] fin_json::Value merge_fields(const fin_json::Value* local, const FieldMap& fields,
                                           const SettingMerge& rule);

}  // namespace fin_sync::settings
