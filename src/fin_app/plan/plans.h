#pragma once

// The records of the saved plans' replies and the list steps of the plan items. The card of one
// saved plan in the plan list, with its reply form: every key is always written, an absent id,
// success rate or problem as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/household/setting_diff.h"
#include "fin_json/record.h"

namespace fin_app {

struct PlanCard {
  std::optional<std::uint32_t> id;  // none: the base plan
  std::string name;
  std::string updated;  // when it was last changed
  std::optional<double> success_rate;
  std::optional<std::string> problem;  // why it has no success rate
  bool viewing = false;                // it is the plan being viewed

  bool operator==(const PlanCard&) const = default;
};

inline auto json_record(fin_json::Tag<PlanCard>) {
  using namespace fin_json::fields;
  using C = PlanCard;
  return fin_json::record<C>("PlanCard", optional("id", &C::id), required("name", &C::name),
                             required("updated", &C::updated),
                             optional("successRate", &C::success_rate),
                             optional("problem", &C::problem), required("viewing", &C::viewing));
}

// The plan in view: its id and name; the base plan has no id and is named "Base plan".
struct PlanRef {
  std::optional<std::uint32_t> id;
  std::string name;

  bool operator==(const PlanRef&) const = default;
};

inline auto json_record(fin_json::Tag<PlanRef>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanRef>("PlanRef", optional("id", &PlanRef::id),
                                   required("name", &PlanRef::name));
}

// How one saved plan holds one item of a list.
struct ItemPlanState {
  std::uint32_t plan = 0;
  std::string name;
  bool included = true;  // the plan has the item (its own version or the base's)
  bool changed = false;  // the plan keeps its own version of a base item

  bool operator==(const ItemPlanState&) const = default;
};

inline auto json_record(fin_json::Tag<ItemPlanState>) {
  using namespace fin_json::fields;
  using S = ItemPlanState;
  return fin_json::record<S>("ItemPlanState", required("plan", &S::plan),
                             required("name", &S::name), required("included", &S::included),
                             required("changed", &S::changed));
}

// The id of a new record: the highest plus one (1 in an empty list), counted in 64 bits; past the
// largest id, the lowest one no record has.
[[nodiscard]] std::uint32_t next_plan_id(const std::vector<SavedScenario>& list);
// Names of saved records are the same when they are equal with A-Z compared without case.
[[nodiscard]] bool same_record_name(std::string_view a, std::string_view b);

// --- List steps of the plan items ---------------------------------------------------------------

// The item's entries in one list of one setting of a plan; null when any level is missing.
[[nodiscard]] const std::vector<ItemDiffEntry>* item_entries(const SavedScenario& plan,
                                                             std::string_view key,
                                                             std::string_view list);
// One state per saved plan, in list order, from the first entry with the item's id.
[[nodiscard]] std::vector<ItemPlanState> item_plan_states(std::vector<SavedScenario> plans,
                                                          std::string_view key,
                                                          std::string_view list,
                                                          std::string_view id);
// Removes every entry of the id; the others keep their order.
void drop_item_changes(std::vector<ItemDiffEntry>& entries, std::string_view id);
// The "changed" and "added" entries as (id, state), ids ascending ("out" entries take no part);
// a repeated id keeps its entries' order, so a map made from them keeps the later one.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> order_item_states(
    const std::vector<ItemDiffEntry>& entries);

}  // namespace fin_app
