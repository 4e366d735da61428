#pragma once

// A shared setting as the parts it travels in between computers of this version. A part is what
// one act changes on its own: a key or inner key of an object, one element of a list that is a
// set (a closed month, a hidden category, a rollover category), one item of a list of items
// under its household id, or an item's place in a list whose order shows. Each part travels as
// its own change under the setting gid "<key>#parts", which an earlier version doesn't share and
// so only counts and drops; the fields it always read keep going out under the key itself
// (fin_sync::settings). A change to one part never undoes a change to another made elsewhere.
//
// Part names: the empty name holds the whole text (a setting that is one thing, or a text of
// another shape); "key" and "key" US "sub" as the fields of fin_sync::settings; "key" US
// "element" an element of a set held under key; "element" an element of a set setting; "hid"
// an item of an item list, its value the item without this computer's own number of it (and
// without a household id of this version's own); "place" US "hid" the item's place, a text that
// sorts where the item stands. An element's value is the element; null stands for what is gone.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_json/value.h"
#include "fin_sync/settings.h"

namespace fin_sync::setting_parts {

using settings::FieldMap;
using settings::KeyedList;
using settings::kFieldSeparator;

// The setting gid the parts of a shared setting travel under, and the setting key of such a gid.
inline constexpr std::string_view kPartsSuffix = "#parts";
[[nodiscard]] std::string parts_gid(std::string_view key);
[[nodiscard]] std::optional<std::string_view> key_of_parts(std::string_view gid);

// The name of an item's place.
inline constexpr std::string_view kPlace = "place";
// Whether a part's name is that of an item's place.
[[nodiscard]] bool is_place(std::string_view name);

// How a shared setting is cut into parts.
struct PartRule {
  enum class Kind { Whole, Keys, Set, Items };

  Kind kind = Kind::Whole;
  // Keys: the lists cut into items by an id (as fin_sync::settings cuts them), and the keys
  // whose list is a set.
  std::span<const KeyedList> lists;
  std::span<const std::string_view> sets;
  // Set: whether the list is kept sorted.
  bool sorted = false;
  // Items: the member holding an item's household id; the member holding this computer's own
  // number of it (left out of the part); the member that names an item still without a household
  // id; whether the household id is a member of this version's own (left out of the fields an
  // earlier version reads); whether the order travels.
  std::string_view hid_field;
  std::string_view number_field;
  std::string_view name_field;
  bool own_hid = false;
  bool ordered = false;

  [[nodiscard]] static constexpr PartRule whole() { return {}; }
  [[nodiscard]] static constexpr PartRule keys(std::span<const KeyedList> lists = {},
                                               std::span<const std::string_view> sets = {}) {
    PartRule rule;
    rule.kind = Kind::Keys;
    rule.lists = lists;
    rule.sets = sets;
    return rule;
  }
  [[nodiscard]] static constexpr PartRule set(bool sorted = false) {
    PartRule rule;
    rule.kind = Kind::Set;
    rule.sorted = sorted;
    return rule;
  }
  // Items known by a member of their own.
  [[nodiscard]] static constexpr PartRule items(std::string_view hid_field) {
    PartRule rule;
    rule.kind = Kind::Items;
    rule.hid_field = hid_field;
    return rule;
  }
  // Items given a household id of this version's own, in an order that travels.
  [[nodiscard]] static constexpr PartRule ordered_items(std::string_view hid_field,
                                                        std::string_view number_field,
                                                        std::string_view name_field) {
    PartRule rule = items(hid_field);
    rule.number_field = number_field;
    rule.name_field = name_field;
    rule.own_hid = true;
    rule.ordered = true;
    return rule;
  }
};

struct SharedParts {
  std::string_view key;
  PartRule rule;
};

inline constexpr std::array<std::string_view, 1> kRolloverSets{"rollover"};

// The rule of every shared setting, the keys of fin_sync::settings::SYNCED_SETTINGS in its order.
// A smart rule is known by "gid" beside its number "id"; a watch list by "gid" beside its name;
// a goal by its own "id". Until an item has one (made by an earlier version), its number or name
// names it.
inline constexpr std::array<SharedParts, 30> PART_RULES{{
    {"household", PartRule::keys(settings::kHouseholdLists)},
    {"budgets", PartRule::keys({}, kRolloverSets)},
    {"budgets.business", PartRule::keys({}, kRolloverSets)},
    {"budgets.owners", PartRule::keys()},
    {"budget.kinds", PartRule::keys()},
    {"user_rules", PartRule::items("contains")},
    {"split_rules", PartRule::keys()},
    {"smart_rules", PartRule::ordered_items("gid", "id", "id")},
    {"side_rules", PartRule::keys()},
    {"categories.hidden", PartRule::set(true)},
    {"categories.groups", PartRule::keys()},
    {"categories.aliases", PartRule::set()},
    {"goals", PartRule::items("id")},
    {"debt_terms", PartRule::keys()},
    {"scenarios", PartRule::items("name")},
    {"watch_lists", PartRule::ordered_items("gid", {}, "name")},
    {"investments.holdings", PartRule::whole()},
    {"closed_months", PartRule::set()},
    {"cancel_marks", PartRule::set(true)},
    {"account_groups", PartRule::keys()},
    {"spending.needs", PartRule::keys()},
    {"biller_names", PartRule::keys()},
    {"schedule_c_map", PartRule::keys()},
    {"business_enabled", PartRule::whole()},
    {"prior_year_tax", PartRule::whole()},
    {"estimated_payments", PartRule::whole()},
    {"withholding", PartRule::whole()},
    {"option_grants", PartRule::whole()},
    {"refine.kept", PartRule::whole()},
    {"accounts.balance_only", PartRule::keys()},
}};

// The rule of a shared setting's key; none for a key that stays on its computer.
[[nodiscard]] const PartRule* part_rule(std::string_view key);

// The name an element of a set travels under: a text itself, anything else its compact JSON.
[[nodiscard]] std::string element_name(const fin_json::Value& element);

// The household id of an item: its hid_field when that is a text that isn't empty, else the id
// text of its name_field (a number or a name); none when it has neither.
[[nodiscard]] std::optional<std::string> item_hid(const fin_json::Value& item,
                                                  const PartRule& rule);

// The numbers and household ids of a list's items here: how each item is known by its number,
// and the highest number any holds, so that an item new here takes the next one above all of
// them (the items kept home too).
struct ItemNumbers {
  struct Held {
    std::optional<fin_json::Value> number;
    bool named = false;  // known only by its number or name: it has no household id yet
  };
  std::map<std::string, Held, std::less<>> by_hid;
  std::int64_t highest = 0;

  [[nodiscard]] static ItemNumbers of(const fin_json::Value* list, const PartRule& rule);
};

// A text that sorts strictly between two others of the place alphabet ("0"-"9", "a"-"z"); an
// empty `below` has no lower bound and an empty `above` none above. No result ends in "0", so
// there is always room below it. Requires below < above when both are given.
[[nodiscard]] std::string place_between(std::string_view below, std::string_view above);

// The parts of a value under the rule. The places of an ordered list are those `kept` holds
// wherever they still give the list's order, and new ones for the items that moved or came.
// None when the value has no form the rule cuts (the whole text travels then).
[[nodiscard]] std::optional<FieldMap> cut(const fin_json::Value& value, const PartRule& rule,
                                          const FieldMap& kept);

// The value from the local one (none: nothing here) with the parts put into it; `numbers` are
// those of the list here. An item keeps its number here; one new here takes the next one.
[[nodiscard]] fin_json::Value merge(const fin_json::Value* local, const FieldMap& parts,
                                    const PartRule& rule, const ItemNumbers& numbers);

// The part one entry of a setting travels as (an object's member under its key, a set's element,
// a list's item under its household id), or none when the entry is cut into more than one.
[[nodiscard]] std::optional<std::pair<std::string, fin_json::Value>> entry_part(
    const fin_json::Value& entry, std::string_view key, const PartRule& rule);

// The item an item's part gives, numbered and known as `here`, the item it stands for here.
[[nodiscard]] fin_json::Value item_as_here(const fin_json::Value& part, const fin_json::Value& here,
                                           const PartRule& rule);

// The value without the members only this version keeps (an item's own household id): the form
// an earlier version reads.
[[nodiscard]] fin_json::Value without_own_ids(fin_json::Value value, const PartRule& rule);

}  // namespace fin_sync::setting_parts
