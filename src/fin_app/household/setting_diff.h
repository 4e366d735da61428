#pragma once

// Setting diffs: how a saved plan stores its change of a setting's JSON value instead of a copy
// of it. Members outside the row lists change through a JSON merge patch (RFC 7396); lists of
// rows carrying an "id" change row by row, so a later edit of the base (a new stream, say) still
// shows in every plan that did not touch that row. Also the saved plan record itself and the
// undo step of making a plan the base.
//
// The JSON forms of these records come from the declarations in setting_diff_json.h; the stored
// texts, the command replies and the assistant's tool values are all written from them.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fin_app/assistant/whatif_change.h"
#include "fin_json/value.h"

namespace fin_app {

struct Household;  // household.h

// The list keys of a setting: the members of its value that are lists of rows with ids. An
// empty key means the value itself is the list.
using ListKeys = std::span<const std::string_view>;

// The household's lists of rows with ids, in the order they are diffed.
inline constexpr std::array<std::string_view, 6> household_list_keys{
    "people", "streams", "events", "children", "replacements", "studentLoans"};

// What a saved plan does to one row of a list.
struct ItemOut {
  bool operator==(const ItemOut&) const = default;
};
struct ItemChanged {
  fin_json::Value patch;  // merged into the base row
  bool operator==(const ItemChanged&) const = default;
};
struct ItemAdded {
  fin_json::Value item;  // the whole row, appended
  bool operator==(const ItemAdded&) const = default;
};

// Tagged by "kind": {"kind":"out"}, {"kind":"changed","patch":...}, {"kind":"added","item":...}.
struct ItemDiff : std::variant<ItemOut, ItemChanged, ItemAdded> {
  using variant::variant;

  // Compact text: "kind" first; "out" writes only "kind".
  void write_json(std::string& out) const;
  // The page's form is the stored one.
  void serialize_ipc(std::string& out) const { write_json(out); }
  [[nodiscard]] fin_json::Value to_value() const;
  // One row change from a whole text, "kind" anywhere; "out" ignores further members.
  [[nodiscard]] static std::expected<ItemDiff, std::string> read_json(std::string_view text);
};

// One row change: the row's id and what happens to it.
using ItemDiffEntry = std::pair<std::string, ItemDiff>;
// One element of a diff's "lists" from a whole text: exactly [row id, row change].
[[nodiscard]] std::expected<ItemDiffEntry, std::string> read_item_diff_entry(std::string_view text);

struct SettingDiff {
  // A merge patch for everything outside the list keys; none when that part is unchanged.
  std::optional<fin_json::Value> patch;
  // List key to its row changes, in the order they were made.
  std::map<std::string, std::vector<ItemDiffEntry>> lists;

  // The diff that apply_to turns `base` into `next` with, up to row order (kept and changed
  // rows in base order, then added rows). An added row without a usable id gets a new row id,
  // also written into the row when it is an object.
  [[nodiscard]] static SettingDiff between(const fin_json::Value& base, const fin_json::Value& next,
                                           ListKeys keys);
  // The base with the diff applied. List rows are taken from the base, not the patched value.
  [[nodiscard]] static fin_json::Value apply_to(const fin_json::Value& base,
                                                const SettingDiff& diff, ListKeys keys);

  // Compact text: "patch" left out when none, "lists" when empty, so an empty diff is {}.
  void write_json(std::string& out) const;
  // The page's form is the stored one.
  void serialize_ipc(std::string& out) const { write_json(out); }
  [[nodiscard]] fin_json::Value to_value() const;
  // One diff from a whole text; both members may be absent and a null patch is none.
  [[nodiscard]] static std::expected<SettingDiff, std::string> read_json(std::string_view text);

  bool operator==(const SettingDiff&) const = default;
};

// Applies a merge patch in place (RFC 7396): a null member of an object patch removes the
// member; a patch that is no object replaces the target.
void json_merge_patch(fin_json::Value& target, const fin_json::Value& patch);
// A merge patch turning a into b; none when they are equal (a whole number never equals a
// float). A null member of b that a lacks is left out, as a merge patch cannot set null.
[[nodiscard]] std::optional<fin_json::Value> merge_patch_diff(const fin_json::Value& a,
                                                              const fin_json::Value& b);
// A copy without the list members; null when a key is empty (the value is itself the list).
[[nodiscard]] fin_json::Value strip_list_keys(const fin_json::Value& value, ListKeys keys);

// --- The list steps of making and applying a diff ----------------------------------------------

// A row's id: its "id" member when the row is an object and that member is a non-empty text.
[[nodiscard]] std::optional<fin_json::Text> row_id(const fin_json::Value& row);
// The rows that have an id, as (id, row) pairs in row order.
[[nodiscard]] std::vector<std::pair<std::string_view, const fin_json::Value*>> rows_with_ids(
    std::span<const fin_json::Value> rows);
// The rows that have none, in row order.
[[nodiscard]] std::vector<const fin_json::Value*> rows_without_ids(
    std::span<const fin_json::Value> rows);
// A lookup by row id, ascending; where an id repeats, the later pair wins.
template <class T>
[[nodiscard]] std::map<std::string_view, T> order_rows_by_id(
    std::span<const std::pair<std::string_view, T>> pairs) {
  std::map<std::string_view, T> by_id;
  for (const auto& [id, row] : pairs) by_id.insert_or_assign(id, row);
  return by_id;
}

// One what-if change of a saved plan, stored in its own compact form.
using ScenarioChange = Change;

// Applies one what-if change to the household in place, or gives the change's own message.
using ApplyChange =
    std::function<std::expected<void, std::string>(Household&, const ScenarioChange&)>;

// A saved plan or scenario (the elements of the setting "scenarios").
struct SavedScenario {
  std::uint32_t id = 0;
  std::string name;
  std::vector<ScenarioChange> changes;       // applied in order over the diffs
  std::vector<std::string> descriptions;     // one sentence per change
  std::map<std::string, SettingDiff> diffs;  // setting key to its diff; written when not empty
  std::string updated;                       // when last saved; written when not empty

  // The base household with the "household" diff, then each change applied. Fails with
  // "{name} can't be read: {reader's text}" when the diff makes a record that no longer reads,
  // or with the first failing change's message. The result is not validated here.
  [[nodiscard]] static std::expected<Household, std::string> apply_to_household(
      const Household& household, const SavedScenario& scenario, const ApplyChange& apply_change);

  // Appends the compact stored form.
  void write_stored(std::string& out) const;
  // One stored record from a whole text, or the reader's error text.
  [[nodiscard]] static std::expected<SavedScenario, std::string> read_json(std::string_view text);
  // The value form (members in key order), for the assistant's tools.
  [[nodiscard]] fin_json::Value to_value() const;

  bool operator==(const SavedScenario&) const = default;
};

// The household as it was before a plan was made the base (the setting "plan_undo").
struct Undo {
  std::string name;       // the plan change this step takes back
  std::string household;  // the household's stored text, read with Household::parse_stored

  void write_stored(std::string& out) const;
  [[nodiscard]] static std::expected<Undo, std::string> read_json(std::string_view text);

  bool operator==(const Undo&) const = default;
};

// A copy of the household with the changes applied in order; the first failing change's
// message ends the work and the household passed in is never changed.
[[nodiscard]] std::expected<Household, std::string> apply_changes(
    const Household& household, std::span<const ScenarioChange> changes,
    const ApplyChange& apply_change);

}  // namespace fin_app
