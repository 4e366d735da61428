/*
 * Compares two JSON values into a patch for the plain members plus per-row entries for the lists,
 * and replays such a diff on a base. SettingDiff::between strips the lists before it builds the
 * patch and compares them apart by row id; apply_to runs the patch first and then puts the lists
 * back, built from the untouched base. Saved scenarios send their household diff down the same
 * path, read the outcome back as a Household and hand it to the caller's change applier. Failures
 * travel as error texts in std::expected, and diffs and changes are applied to copies.
 */
#include "fin_app/household/setting_diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "fin_app/household/household.h"
#include "fin_app/household/row_ids.h"
#include "fin_app/household/setting_diff_json.h"

namespace fin_app {

using fin_json::Value;

namespace {

// The rows of a list key: the named member, or the value itself for the empty key, when it is
// an array.
const Value::Array* rows_of(const Value& value, std::string_view key) {
  const Value* list = key.empty() ? &value : value.find(key);
  if (list == nullptr || !list->is_array()) return nullptr;
  return &list->as_array();
}

// Entries come out as changed and added rows in the order of the new list, then the missing rows.
// An unchanged row leaves no entry. The lookups hold pointers into the base rows, which must stay
// in place while this runs.
std::vector<ItemDiffEntry> diff_rows(const Value::Array* base_rows, const Value::Array* new_rows) {
  const std::span<const Value> base =
      base_rows != nullptr ? std::span<const Value>(*base_rows) : std::span<const Value>();
  // A repeated base id finds the later row; base rows without an id are matched whole.
  const auto with_ids = rows_with_ids(base);
  // The span is spelled out because the template cannot deduce its type from a vector.
  const auto by_id =
      order_rows_by_id(std::span<const std::pair<std::string_view, const Value*>>(with_ids));
  std::vector<const Value*> pending = rows_without_ids(base);

  std::vector<ItemDiffEntry> entries;
  std::set<std::string, std::less<>> used;
  if (new_rows != nullptr) {
    for (const Value& row : *new_rows) {
      const std::optional<fin_json::Text> id = row_id(row);
      // Only the first new row with a given id is matched to the base; a later one with the same
      // id falls through and is added under a fresh id.
      if (id && !used.contains(*id)) {
        if (const auto base = by_id.find(*id); base != by_id.end()) {
          // Marked before the comparison, so that a row without any difference is not taken for a
          // missing one in the last loop.
          used.insert(*id);
          if (auto patch = merge_patch_diff(*base->second, row)) {
            entries.emplace_back(*id, ItemChanged{std::move(*patch)});
          }
          continue;
        }
      }
      if (!id) {
        // Each match uses up one pending row. With base rows {n:1}, {n:2}, {n:2} and new rows
        // {n:2}, {n:3}, the first new row takes one {n:2} and the second is added. What is left in
        // pending gives no entry, since an entry needs an id to name its row.
        const auto same = std::find_if(pending.begin(), pending.end(),
                                       [&](const Value* base) { return *base == row; });
        if (same != pending.end()) {
          pending.erase(same);
          continue;
        }
      }
      Value item = row;
      std::string item_id;
      // A row keeps its own id when that id is new to both the base and the entries so far.
      if (id && !used.contains(*id) && !by_id.contains(*id)) {
        item_id = *id;
      } else {
        item_id = household::new_row_id();
        if (item.is_object()) item.set("id", Value(item_id));
      }
      // Has to come before the next line, which moves item_id away.
      used.insert(item_id);
      entries.emplace_back(std::move(item_id), ItemAdded{std::move(item)});
    }
  }

  // by_id is a sorted map with one element per id, so the outs are ascending and an id repeated in
  // the base is reported once.
  for (const auto& [id, row] : by_id) {
    if (!used.contains(id)) entries.emplace_back(std::string(id), ItemOut{});
  }
  return entries;
}

Value::Array apply_rows(const Value::Array* base_rows, const std::vector<ItemDiffEntry>* entries) {
  Value::Array rows;
  // No entries for this list means that it is the base list, or an empty one where the base has
  // none.
  if (entries == nullptr) {
    if (base_rows != nullptr) rows = *base_rows;
    return rows;
  }
  std::vector<std::pair<std::string_view, const ItemDiff*>> pairs;
  pairs.reserve(entries->size());
  for (const auto& [id, change] : *entries) pairs.emplace_back(id, &change);
  // A repeated id finds the last entry.
  const auto by_id =
      order_rows_by_id(std::span<const std::pair<std::string_view, const ItemDiff*>>(pairs));

  if (base_rows != nullptr) {
    for (const Value& row : *base_rows) {
      const std::optional<fin_json::Text> id = row_id(row);
      const auto entry = id ? by_id.find(*id) : by_id.end();
      if (entry == by_id.end()) {
        rows.push_back(row);
      } else if (std::holds_alternative<ItemOut>(*entry->second)) {
        continue;
      } else if (const auto* changed = std::get_if<ItemChanged>(entry->second)) {
        // The patch runs on the copy just appended to rows, so the base row keeps its value.
        json_merge_patch(rows.emplace_back(row), changed->patch);
      } else {
        // The entry is an added one whose id the base also has: the base row stays, and the added
        // row follows in the loop below.
        rows.push_back(row);
      }
    }
  }
  // Walks the entries themselves and not by_id, so added rows keep their recorded order and a
  // repeated id does not drop one.
  for (const auto& entry : *entries) {
    if (const auto* added = std::get_if<ItemAdded>(&entry.second)) rows.push_back(added->item);
  }
  return rows;
}

// Puts the list in place: only where a list already stands, or a non-empty one into an object
// (or, for the empty key, as the whole value).
void store_rows(Value& result, std::string_view key, Value::Array rows) {
  if (key.empty()) {
    if (result.is_array() || !rows.empty()) result = Value(std::move(rows));
    return;
  }
  // The patch may have replaced the whole value with something that has no members; it is then
  // left as it is.
  if (!result.is_object()) return;
  Value::Object& object = result.as_object();
  const auto member = object.find(key);
  if (member != object.end() && member->second.is_array()) {
    // An existing list is overwritten even by an empty one, so taking out its last row leaves []
    // in place.
    member->second = Value(std::move(rows));
  } else if (!rows.empty()) {
    object.insert_or_assign(std::string(key), Value(std::move(rows)));
  }
}

// Stops at the first failure, with the earlier changes already made to the household. Callers
// therefore pass a copy and drop it on error.
std::expected<void, std::string> apply_each(Household& household,
                                            std::span<const ScenarioChange> changes,
                                            const ApplyChange& apply_change) {
  for (const ScenarioChange& change : changes) {
    if (auto applied = apply_change(household, change); !applied) return applied;
  }
  return {};
}

// One stored record from a whole text, or the reader's error text with its position.
template <class T>
std::expected<T, std::string> read_whole(std::string_view text) {
  auto record = fin_json::json_from_text<T>(text);
  if (!record) return std::unexpected(fin_json::json_error_text(record.error()));
  return std::move(*record);
}

}  // namespace

std::optional<fin_json::Text> row_id(const Value& row) {
  if (!row.is_object()) return std::nullopt;
  const Value* id = row.find("id");
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
  return id->as_string();
}

std::vector<std::pair<std::string_view, const Value*>> rows_with_ids(std::span<const Value> rows) {
  std::vector<std::pair<std::string_view, const Value*>> pairs;
  for (const Value& row : rows) {
    if (const auto id = row_id(row)) pairs.emplace_back(*id, &row);
  }
  return pairs;
}

std::vector<const Value*> rows_without_ids(std::span<const Value> rows) {
  std::vector<const Value*> left;
  for (const Value& row : rows) {
    if (!row_id(row)) left.push_back(&row);
  }
  return left;
}

void json_merge_patch(Value& target, const Value& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  // A target of another kind starts over as an empty object: [1,2] patched with {"a":"b","c":null}
  // ends as {"a":"b"}.
  if (!target.is_object()) target = Value::object();
  Value::Object& object = target.as_object();
  for (const auto& [key, member] : patch.as_object()) {
    if (member.is_null()) {
      object.erase(key);
      continue;
    }
    // A missing member starts as null and goes through the same call, which drops nulls nested in
    // the patch: {} with {"a":{"bb":{"ccc":null}}} gives {"a":{"bb":{}}}.
    const auto found = object.try_emplace(key).first;
    json_merge_patch(found->second, member);
  }
}

std::optional<Value> merge_patch_diff(const Value& a, const Value& b) {
  if (a == b) return std::nullopt;
  // Only two objects are compared member by member. Arrays and plain values are replaced whole.
  if (!a.is_object() || !b.is_object()) return b;
  Value::Object patch;
  const Value::Object& from = a.as_object();
  const Value::Object& to = b.as_object();
  for (const auto& [key, member] : from) {
    const auto found = to.find(key);
    if (found == to.end()) {
      // The null tells json_merge_patch to remove the member.
      patch.emplace(key, Value());
    } else if (auto inner = merge_patch_diff(member, found->second)) {
      patch.emplace(key, std::move(*inner));
    }
  }
  for (const auto& [key, member] : to) {
    if (!member.is_null() && !from.contains(key)) patch.emplace(key, member);
  }
  return Value(std::move(patch));
}

Value strip_list_keys(const Value& value, ListKeys keys) {
  if (std::ranges::any_of(keys, [](std::string_view key) { return key.empty(); })) return {};
  Value copy = value;
  if (copy.is_object()) {
    for (std::string_view key : keys) {
      if (const auto found = copy.as_object().find(key); found != copy.as_object().end()) {
        copy.as_object().erase(found);
      }
    }
  }
  return copy;
}

SettingDiff SettingDiff::between(const Value& base, const Value& next, ListKeys keys) {
  SettingDiff diff;
  // With an empty key both sides strip to null, compare equal and leave no patch, so the whole
  // change is carried by the lists.
  diff.patch = merge_patch_diff(strip_list_keys(base, keys), strip_list_keys(next, keys));
  for (std::string_view key : keys) {
    auto entries = diff_rows(rows_of(base, key), rows_of(next, key));
    if (!entries.empty()) diff.lists.insert_or_assign(std::string(key), std::move(entries));
  }
  return diff;
}

Value SettingDiff::apply_to(const Value& base, const SettingDiff& diff, ListKeys keys) {
  Value result = base;
  // Runs before the lists are stored, so whatever the patch does to a list member is overwritten
  // by rows worked out from the base.
  if (diff.patch) json_merge_patch(result, *diff.patch);
  for (std::string_view key : keys) {
    const auto entries = diff.lists.find(std::string(key));
    store_rows(
        result, key,
        apply_rows(rows_of(base, key), entries != diff.lists.end() ? &entries->second : nullptr));
  }
  return result;
}

std::expected<Household, std::string> SavedScenario::apply_to_household(
    const Household& household, const SavedScenario& scenario, const ApplyChange& apply_change) {
  Household result = household;
  if (const auto diff = scenario.diffs.find("household"); diff != scenario.diffs.end()) {
    // Only the diff stored under "household" is used here; diffs of other settings are passed
    // over.
    const Value patched =
        SettingDiff::apply_to(household.to_value(), diff->second, household_list_keys);
    auto read = Household::from_value(patched);
    // A failed read returns before any change is applied.
    if (!read)
      return std::unexpected(fmt::format("{} can't be read: {}", scenario.name, read.error()));
    result = std::move(*read);
  }
  if (auto applied = apply_each(result, scenario.changes, apply_change); !applied) {
    return std::unexpected(std::move(applied).error());
  }
  return result;
}

void SavedScenario::write_stored(std::string& out) const {
  out += fin_json::json_to_text(*this);
}

std::expected<SavedScenario, std::string> SavedScenario::read_json(std::string_view text) {
  return read_whole<SavedScenario>(text);
}

Value SavedScenario::to_value() const {
  return fin_json::json_to_value(*this);
}

void Undo::write_stored(std::string& out) const {
  out += fin_json::json_to_text(*this);
}

std::expected<Undo, std::string> Undo::read_json(std::string_view text) {
  return read_whole<Undo>(text);
}

std::expected<Household, std::string> apply_changes(const Household& household,
                                                    std::span<const ScenarioChange> changes,
                                                    const ApplyChange& apply_change) {
  // The changes run on this copy, which is dropped when one of them fails.
  Household copy = household;
  if (auto applied = apply_each(copy, changes, apply_change); !applied) {
    return std::unexpected(std::move(applied).error());
  }
  return copy;
}

}  // namespace fin_app

namespace fin_app {

void ItemDiff::write_json(std::string& out) const {
  // Appends, so the caller can build a longer text around it.
  out += fin_json::json_to_text(*this);
}

fin_json::Value ItemDiff::to_value() const {
  return fin_json::json_to_value(*this);
}

std::expected<ItemDiff, std::string> ItemDiff::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<ItemDiff>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

std::expected<ItemDiffEntry, std::string> read_item_diff_entry(std::string_view text) {
  auto read = fin_json::json_from_text<ItemDiffEntry>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

void SettingDiff::write_json(std::string& out) const {
  out += fin_json::json_to_text(*this);
}

fin_json::Value SettingDiff::to_value() const {
  return fin_json::json_to_value(*this);
}

std::expected<SettingDiff, std::string> SettingDiff::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<SettingDiff>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

}  // namespace fin_app
