/*
 * Builds the category list from the ledger, the rules and the fixed Transfer entry, and adds,
 * renames, merges, hides and groups categories. A rename and a merge take the same path: the
 * ledger changes first, then rewrite_category_references carries the new name through the
 * settings, the alias list and a copy of the rules. Both run in one write transaction, and the
 * copy replaces rules_ only after the commit. The saved aliases repeat those renames on the
 * built-in rules, which start out with their original names.
 */
#include "fin_app/books/categories.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_json/writer.h"

namespace fin_app {

std::vector<AliasPair> categories_aliases(const App& app) {
  auto stored = fin_db::settings::get(app.db(), "categories.aliases");
  if (!stored || !stored->has_value()) return {};
  auto pairs = fin_json::json_from_text<std::vector<AliasPair>>(**stored);
  if (!pairs) return {};
  return std::move(*pairs);
}

void App::apply_category_aliases() {
  // The order matters because each pair works on the result of the pairs before it: with Groceries
  // to Food and then Food to Home, a Groceries rule ends as Home. Reversed, it would stop at Food.
  for (const auto& [from, to] : categories_aliases(*this)) {
    // Only the built-in rules: user rules were saved under the names in use when they were
    // taught, and a rename rewrites the saved user rules itself.
    (void)fin_ledger::rules::rename_category(rules_, from, to,
                                             fin_ledger::rules::RenameScope::built_in_only);
  }
}

// An absent key, a store error or a value that isn't a list of texts gives an empty list, so
// nothing counts as hidden.
std::vector<std::string> App::hidden_categories() const {
  auto stored = fin_db::settings::get(db_, "categories.hidden");
  if (!stored || !stored->has_value()) return {};
  auto names = fin_json::json_from_text<std::vector<std::string>>(**stored);
  if (!names) return {};
  return std::move(*names);
}


namespace {

constexpr std::string_view kTransferRefused = "Transfer is Vantry's own category.";

// The settings of other features that name categories, rewritten in this order by a rename.
constexpr std::array<std::string_view, 10> kReferencingKeys = {
    "budgets",     "budgets.business", "budget.kinds",      "spending.needs",    "schedule_c_map",
    "split_rules", "smart_rules",      "categories.hidden", "categories.groups", "budgets.owners"};
// Keyed by owner id first: only the category maps inside are renamed, never an owner.
constexpr std::string_view kOwnerBudgetsKey = "budgets.owners";

// A value that is no whole number, or one above the signed 64-bit range, gives nothing. rename_in
// then doesn't add the two entries up.
std::optional<std::int64_t> whole_number(const fin_json::Value& value) {
  using Kind = fin_json::Value::Kind;
  if (value.kind() == Kind::negative_integer) return value.as_negative();
  // The range is tested before the cast: 9223372036854775807 passes, and 9223372036854775808 gives
  // no number instead of turning negative.
  if (value.kind() == Kind::unsigned_integer &&
      value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.as_unsigned());
  }
  return std::nullopt;
}

// The walk behind rename_category_in_json. Two amounts whose sum passes 64 bits are counted in
// `overflows` and the existing entry is kept.
void rename_in(fin_json::Value& value, std::string_view old_name, std::string_view new_name,
               int& overflows) {
  if (value.is_array()) {
    auto& items = value.as_array();
    // The whole array is searched before any change, so an old name that stands ahead of the new
    // one is dropped too. Renaming Food to Groceries in ["Food","Gas","Groceries"] gives
    // ["Gas","Groceries"].
    bool new_seen = std::ranges::any_of(
        items, [&](const fin_json::Value& v) { return v.is_string() && v.as_string() == new_name; });
    rename_in_string_list(items, old_name, new_name, new_seen);
    // The texts of this array are done by now. This pass is for nested arrays and objects; any
    // other item returns unchanged at the object test below.
    for (auto& item : items) rename_in(item, old_name, new_name, overflows);
    return;
  }
  if (!value.is_object()) return;
  auto& entries = value.as_object();
  if (auto taken = entries.find(old_name); taken != entries.end()) {
    // The value is moved out before the erase destroys its entry, and the new name is looked up
    // only afterwards, so no iterator is used across the erase. {"Food":20000,"Groceries":30000}
    // becomes {"Groceries":50000}.
    fin_json::Value moved = std::move(taken->second);
    entries.erase(taken);
    if (auto existing = entries.find(new_name); existing != entries.end()) {
      const auto a = whole_number(existing->second);
      const auto b = whole_number(moved);
      std::int64_t sum = 0;
      // When either side is not a whole number there is no sum: the entry under the new name stays
      // and the moved value is dropped.
      if (a && b) {
        if (__builtin_add_overflow(*a, *b, &sum)) {
          ++overflows;
        } else {
          existing->second = fin_json::Value(sum);
        }
      }
    } else {
      entries.emplace(std::string(new_name), std::move(moved));
    }
  }
  // The walk starts after the key change, so a value that was just moved is searched as well, now
  // under its new key.
  for (auto& [key, item] : entries) {
    // Only a text equal to the old name changes here. A "category" entry of another type is left
    // whole, without a walk into it.
    if (key == "category") {
      if (item.is_string() && item.as_string() == old_name) item = fin_json::Value(new_name);
      continue;
    }
    rename_in(item, old_name, new_name, overflows);
  }
}

std::string compact(const fin_json::Value& value) {
  return fin_json::json_value_to_string(value);
}

std::expected<void, std::string> write_setting(const fin_db::DbConnection& db,
                                               std::string_view key, const std::string& text) {
  APP_TRY(fin_db::settings::set(db, key, text));
  return {};
}

}  // namespace

bool is_transfer_category(std::string_view name) {
  // The length test also keeps the index into "transfer" within its letters. A name with a space
  // around it has more than 8 bytes and doesn't match, so add, rename and merge trim first.
  if (name.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "transfer"[i]) return false;
  }
  return true;
}

void rename_in_string_list(fin_json::Value::Array& items, std::string_view old_name,
                           std::string_view new_name, bool& new_seen) {
  // The list is packed in place: read visits each item and write marks where the next kept one
  // goes. With new_seen false, renaming Food to Groceries in ["Food","Gas","Food"] keeps slots 0
  // and 1 and drops the last, giving ["Groceries","Gas"].
  std::size_t write = 0;
  for (std::size_t read = 0; read < items.size(); ++read) {
    auto& item = items[read];
    if (item.is_string() && item.as_string() == old_name) {
      if (new_seen) continue;
      new_seen = true;
      item = fin_json::Value(std::string(new_name));
    }
    // Until something has been dropped both indexes are equal, and the test avoids moving an item
    // onto itself, which could lose its value.
    if (write != read) items[write] = std::move(item);
    ++write;
  }
  // Cuts off the tail, which holds dropped items and items already moved forward.
  items.resize(write);
}

std::vector<CategoryInfo> category_infos_from_map(
    std::map<std::string, std::pair<std::string, std::int64_t>> in_use,
    const std::vector<std::string>& hidden, const std::map<std::string, std::string>& groups) {
  std::vector<CategoryInfo> list;
  list.reserve(in_use.size());
  // The map is the function's own copy, so the kind can be moved out of it. The name is a map key
  // and therefore const, so it is copied.
  for (auto& [name, kind_and_lines] : in_use) {
    CategoryInfo info{.name = name,
                      .kind = std::move(kind_and_lines.first),
                      .lines = kind_and_lines.second,
                      .group = {}};
    info.hidden = std::ranges::find(hidden, name) != hidden.end();
    if (auto group = groups.find(name); group != groups.end()) info.group = group->second;
    info.locked = is_transfer_category(name);
    list.push_back(std::move(info));
  }
  return list;
}

void drop_hidden_categories(std::vector<std::string>& names,
                            const std::vector<std::string>& hidden) {
  std::erase_if(names, [&](const std::string& name) {
    return std::ranges::find(hidden, name) != hidden.end();
  });
}

std::map<std::string, std::string> categories_groups(const App& app) {
  auto stored = fin_db::settings::get(app.db(), "categories.groups");
  if (!stored || !stored->has_value()) return {};
  auto groups = fin_json::json_from_text<std::map<std::string, std::string>>(**stored);
  if (!groups) return {};
  return std::move(*groups);
}

void rename_category_in_json(fin_json::Value& value, std::string_view old_name,
                             std::string_view new_name) {
  // The count is not passed on: for this caller, two amounts too large to add leave the existing
  // entry in place. rewrite_category_references calls rename_in itself because it turns the same
  // case into an error.
  int overflows = 0;
  rename_in(value, old_name, new_name, overflows);
}

std::string serialize_string_list(const std::vector<std::string>& names) {
  return fin_json::json_to_text(names);
}
std::string serialize_string_map(const std::map<std::string, std::string>& map) {
  return fin_json::json_to_text(map);
}
std::string serialize_alias_pairs(const std::vector<AliasPair>& pairs) {
  return fin_json::json_to_text(pairs);
}
std::string serialize_needs_map(const std::map<std::string, bool>& marks) {
  return fin_json::json_to_text(marks);
}

std::expected<std::vector<CategoryInfo>, std::string> App::category_list() const {
  const auto hidden = hidden_categories();
  const auto groups = categories_groups(*this);
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::ledger::categories_with_use(db_));
  std::map<std::string, std::pair<std::string, std::int64_t>> by_name;
  // try_emplace keeps the first entry for a name, so the ledger goes in first. A category with 12
  // uses that a rule also names keeps its ledger kind and its 12, and only names new to the map
  // get a count of 0.
  for (const auto& row : rows) by_name.try_emplace(row.name, row.kind, row.uses);
  const auto income = fin_ledger::rules::income_categories(rules_);
  for (const auto& name : fin_ledger::rules::rule_categories(rules_)) {
    // The binary search needs income_categories to give its names in sorted order; otherwise an
    // income category could be listed as an expense.
    const bool is_income = std::ranges::binary_search(income, name);
    by_name.try_emplace(name, is_income ? "income" : "expense", 0);
  }
  by_name.try_emplace("Transfer", "transfer", 0);
  return category_infos_from_map(std::move(by_name), hidden, groups);
}

std::expected<void, std::string> App::add_category(std::string_view name, std::string_view kind,
                                                   std::optional<std::string> group) {
  const std::string trimmed(fin_core::text::trim(name));
  if (trimmed.empty()) return std::unexpected(std::string("Enter a name for the category."));
  if (is_transfer_category(trimmed)) return std::unexpected(std::string(kTransferRefused));
  APP_TRY(fin_db::ledger::upsert_category(db_, trimmed, kind));
  // No group leaves a saved one alone, while an empty or blank text is passed on and removes it.
  if (group) return set_category_group(trimmed, std::move(group));
  return {};
}

std::expected<void, std::string> App::rename_category(std::string_view old_name,
                                                      std::string_view new_name) {
  const std::string from(fin_core::text::trim(old_name));
  const std::string to(fin_core::text::trim(new_name));
  if (to.empty()) return std::unexpected(std::string("Enter the new name."));
  // Names that differ only in the space around them count as the same, and the call succeeds
  // without a write.
  if (from == to) return {};
  if (is_transfer_category(from) || is_transfer_category(to)) {
    return std::unexpected(
        std::string("Transfer is Vantry's own category and can't be renamed."));
  }
  // The list also holds names that only the rules use, so those are taken as well. The comparison
  // is exact: "food" can become "Food" as long as no "Food" is listed.
  APP_ASSIGN_OR_RETURN(const auto list, category_list());
  if (std::ranges::any_of(list, [&](const CategoryInfo& c) { return c.name == to; })) {
    return std::unexpected(fmt::format("{} is already a category. Merge the two instead.", to));
  }
  // The ledger, the settings, the aliases and the user rules change together or not at all.
  fin_ledger::RuleList rules = rules_;
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
  APP_TRY(fin_db::ledger::rename_category(db_, from, to));
  APP_TRY(rewrite_category_references(from, to, true, rules));
  APP_TRY(transaction.commit());
  // Comes after the commit, so that an error on the way leaves the running rules as they were, in
  // step with a database that didn't take the change.
  rules_ = std::move(rules);
  return {};
}

std::expected<CategoryMerge, std::string> App::merge_category(std::string_view from_name,
                                                              std::string_view into_name,
                                                              bool rewrite_rules) {
  const std::string from(fin_core::text::trim(from_name));
  const std::string into(fin_core::text::trim(into_name));
  if (into.empty() || into == from) {
    return std::unexpected(std::string("Choose a different category to merge into."));
  }
  if (is_transfer_category(from) || is_transfer_category(into)) {
    return std::unexpected(std::string("Transfer is Vantry's own category and can't be merged."));
  }
  fin_ledger::RuleList rules = rules_;
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
  CategoryMerge merge;
  APP_ASSIGN_OR_RETURN(merge.moved, fin_db::ledger::merge_categories(db_, from, into));
  // rewrite_rules decides only whether the user rules follow the merge. The settings, the alias
  // list and the built-in rules take the new name either way.
  APP_ASSIGN_OR_RETURN(merge.rules_rewritten,
                       rewrite_category_references(from, into, rewrite_rules, rules));
  APP_TRY(transaction.commit());
  rules_ = std::move(rules);
  return merge;
}

// Must run inside the caller's transaction, because an error can come after some keys were already
// written, and the caller must then not commit. The renamed rules are left in the caller's copy,
// and the result is the number that the rules' own rename reports.
std::expected<std::int64_t, std::string> App::rewrite_category_references(
    std::string_view old_name, std::string_view new_name, bool include_user_rules,
    fin_ledger::RuleList& rules) {
  for (const std::string_view key : kReferencingKeys) {
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, key));
    if (!stored) continue;
    auto parsed = fin_json::json_read_value(*stored);
    if (!parsed) continue;  // a damaged value is its feature's to report, and stays as it is
    int overflows = 0;
    // An owner id may read the same as a category. In {"Food":{"Food":100}} only the inner key is
    // renamed, since the walk starts below the owners.
    if (key == kOwnerBudgetsKey && parsed->is_object()) {
      for (auto& [owner, budgets] : parsed->as_object()) {
        rename_in(budgets, old_name, new_name, overflows);
      }
    } else {
      rename_in(*parsed, old_name, new_name, overflows);
    }
    // Returning here keeps either amount from being lost. The message holds because
    // rename_category and merge_category then return without a commit, which leaves out the keys
    // rewritten earlier in this loop too.
    if (overflows > 0) {
      return std::unexpected(fmt::format(
          "{} and {} together are more than an amount can hold under \"{}\". Nothing was changed.",
          old_name, new_name, key));
    }
    APP_TRY(write_setting(db_, key, compact(*parsed)));
  }
  auto aliases = categories_aliases(*this);
  // The new pair goes last, since apply_category_aliases replays the list in order. After
  // Groceries to Food, a later Food to Home still reaches the rules that began as Groceries.
  aliases.emplace_back(std::string(old_name), std::string(new_name));
  APP_TRY(write_setting(db_, "categories.aliases", serialize_alias_pairs(aliases)));

  const auto scope = include_user_rules ? fin_ledger::rules::RenameScope::all
                                        : fin_ledger::rules::RenameScope::built_in_only;
  const auto count =
      static_cast<std::int64_t>(fin_ledger::rules::rename_category(rules, old_name, new_name, scope));
  if (count > 0) {
    // The one writer of "user_rules" works on the running list; lend it the renamed one.
    std::swap(rules_, rules);
    auto stored = store_user_rules();
    // Swapped back before the result is looked at, so on success and on failure alike rules_ is
    // the old list again and the caller's copy holds the renamed one.
    std::swap(rules_, rules);
    if (!stored) return std::unexpected(stored.error());
  }
  return count;
}

std::expected<void, std::string> App::set_category_hidden(std::string_view name, bool hidden) {
  if (is_transfer_category(name)) {
    return std::unexpected(std::string("Transfer is Vantry's own category and stays visible."));
  }
  auto list = hidden_categories();
  // Taking the name out first serves both directions: showing a category needs nothing more, and
  // hiding one twice still lists it once.
  std::erase(list, name);
  if (hidden) {
    list.emplace_back(name);
    std::ranges::sort(list);
  }
  return write_setting(db_, "categories.hidden", serialize_string_list(list));
}

std::expected<void, std::string> App::set_category_group(std::string_view name,
                                                         std::optional<std::string> group) {
  auto groups = categories_groups(*this);
  // No group, an empty one and a blank one all end as an empty view, which removes the category's
  // entry. The view points into the group argument, which lives until the function returns.
  const std::string_view trimmed = group ? fin_core::text::trim(*group) : std::string_view();
  if (!trimmed.empty()) {
    groups[std::string(name)] = std::string(trimmed);
  } else {
    groups.erase(std::string(name));
  }
  return write_setting(db_, "categories.groups", serialize_string_map(groups));
}

}  // namespace fin_app
