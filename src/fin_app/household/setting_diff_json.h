#pragma once

// The JSON forms of the setting diffs and the saved plan records, one declaration each: the
// stored text of "scenarios" and "plan_undo", the command replies and the tool values. Include
// this only where these records are read or written as JSON.
//
// A diff writes "patch" only when present and "lists" only when not empty, so an empty diff is
// {}; both keys have defaults, so {} and [] read as an empty diff and a null patch as none.

#include "fin_app/assistant/whatif_change_json.h"
#include "fin_app/household/setting_diff.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_tagged(fin_json::Tag<ItemDiff>) {
  using namespace fin_json::fields;
  return fin_json::tagged<ItemDiff>(
      "ItemDiff", "kind", fin_json::variant<ItemOut>("out", "Out"),
      fin_json::variant<ItemChanged>("changed", "Changed", required("patch", &ItemChanged::patch)),
      fin_json::variant<ItemAdded>("added", "Added", required("item", &ItemAdded::item)));
}

inline auto json_record(fin_json::Tag<SettingDiff>) {
  using namespace fin_json::fields;
  return fin_json::record<SettingDiff>("SettingDiff",
                                       optional("patch", &SettingDiff::patch).skip_if_empty(),
                                       defaulted("lists", &SettingDiff::lists).skip_if_empty());
}

inline auto json_record(fin_json::Tag<SavedScenario>) {
  using namespace fin_json::fields;
  return fin_json::record<SavedScenario>(
      "SavedScenario", required("id", &SavedScenario::id), required("name", &SavedScenario::name),
      required("changes", &SavedScenario::changes),
      required("descriptions", &SavedScenario::descriptions),
      defaulted("diffs", &SavedScenario::diffs).skip_if_empty(),
      defaulted("updated", &SavedScenario::updated).skip_if_empty());
}

inline auto json_record(fin_json::Tag<Undo>) {
  using namespace fin_json::fields;
  return fin_json::record<Undo>("Undo", required("name", &Undo::name),
                                required("household", &Undo::household));
}

}  // namespace fin_app
