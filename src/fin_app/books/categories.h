#pragma once

// Category settings read at start: the saved renames ("categories.aliases") that the built-in
// rules follow, and the hidden categories.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_json/value.h"

namespace fin_app {

class App;

// One rename or merge, from the old name to the new one.
using AliasPair = std::pair<std::string, std::string>;

// The pairs of "categories.aliases" in stored order. An absent key, a store error or a value
// that is not a list of [from, to] text pairs gives no pairs, without a message.
[[nodiscard]] std::vector<AliasPair> categories_aliases(const App& app);

// One row of the Categories page.
struct CategoryInfo {
  std::string name;
  std::string kind;  // "income", "expense" or "transfer"
  std::int64_t lines = 0;
  bool hidden = false;
  std::optional<std::string> group;
  bool locked = false;  // Transfer: the program's own category

  bool operator==(const CategoryInfo&) const = default;
};

// What a merge moved: ledger lines and split parts, and the user rules renamed.
struct CategoryMerge {
  std::int64_t moved = 0;
  std::int64_t rules_rewritten = 0;

  bool operator==(const CategoryMerge&) const = default;
};

// The name, exactly 8 bytes, is "transfer" in any ASCII letter case.
[[nodiscard]] bool is_transfer_category(std::string_view name);

// Rows of the Categories page in the map's name order: kind and lines from the map, hidden and
// group from the two settings, Transfer locked.
[[nodiscard]] std::vector<CategoryInfo> category_infos_from_map(
    std::map<std::string, std::pair<std::string, std::int64_t>> in_use,
    const std::vector<std::string>& hidden, const std::map<std::string, std::string>& groups);

// Takes out every name that the hidden list holds, byte for byte.
void drop_hidden_categories(std::vector<std::string>& names,
                            const std::vector<std::string>& hidden);

// One list of a stored setting: the first text equal to old becomes new unless new_seen (which
// it then sets); later ones go, so the list never holds new twice. Other elements stay in order.
void rename_in_string_list(fin_json::Value::Array& items, std::string_view old_name,
                           std::string_view new_name, bool& new_seen);

// The map of "categories.groups"; absent, unreadable or a store error gives none.
[[nodiscard]] std::map<std::string, std::string> categories_groups(const App& app);

// Carries a category rename through a stored value: map keys named old (two whole numbers
// within 64 bits add up, else the existing entry under new wins), array texts equal to old
// (one becomes new unless new is already there, the rest go) and every "category" field.
void rename_category_in_json(fin_json::Value& value, std::string_view old_name,
                             std::string_view new_name);

// The stored forms of the category and needs settings (compact JSON).
[[nodiscard]] std::string serialize_string_list(const std::vector<std::string>& names);
[[nodiscard]] std::string serialize_string_map(const std::map<std::string, std::string>& map);
[[nodiscard]] std::string serialize_alias_pairs(const std::vector<AliasPair>& pairs);
[[nodiscard]] std::string serialize_needs_map(const std::map<std::string, bool>& marks);

}  // namespace fin_app
