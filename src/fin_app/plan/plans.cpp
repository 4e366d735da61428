// The saved plans: the active plan and the plan settings read and saved through it. A saved
// plan keeps only how a setting differs from the base, so later edits of the base show through
// in every plan that did not change the same thing. The household is one of these settings; a
// plan's household also carries the plan's what-if changes, laid over its differences.

#include "fin_app/plan/plans.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_app/stored_names.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/error.h"
#include "fin_json/reader.h"

namespace fin_app {

namespace {

// Reads and writes settings either directly in the base or as differences kept in a saved plan.
// All plans live in one stored JSON list, so a plan edit loads the list, changes a record in
// memory and writes the whole list back. A read goes the other way: the base value is loaded and
// the plan's diff laid over it, while the household also takes the plan's changes through
// scenario_household. The item methods edit single entries of those diffs by row id. Errors travel
// as text in std::expected, and the APP_ macros leave the method at the first one.
constexpr std::string_view kScenariosKey = "scenarios";
// Holds a plan id in decimal, or the empty text for the base plan.
constexpr std::string_view kActivePlanKey = "plans.active";
constexpr std::string_view kHouseholdKey = "household";
constexpr std::string_view kNoSuchPlan = "That plan no longer exists.";
constexpr std::string_view kNotPerItem = "Those items are the same in every plan.";
constexpr std::string_view kBasePlanName = "Base plan";
// The limits here and below are also spelled out as "20" and "60" in the messages of new_plan, so
// a new value must be changed in both places.
constexpr std::size_t kMaxPlans = 20;
constexpr std::size_t kMaxNameChars = 60;

// The goals setting is itself the one list, named by the empty text.
constexpr std::array<std::string_view, 1> kGoalsLists{""};

// A setting that plans may change. The lists name the members whose rows are compared by id; with
// no lists, the setting has no per-item entries.
struct PlanSetting {
  std::string_view key;
  ListKeys lists;
};

// A key missing from this table is the same in every plan: setting_in_plan returns the base value
// for it and save_setting_in_plan refuses it. The two budget settings can differ per plan but fail
// item_setting, as they have no lists.
constexpr std::array<PlanSetting, 4> kPlanSettings{{
    {kHouseholdKey, household_list_keys},
    {"goals", kGoalsLists},
    {"budget.plan", {}},
    {"budget.plan.business", {}},
}};

// The pointer leads into the constant table, so it stays valid for the whole run. Null means the
// key isn't a plan setting.
[[nodiscard]] const PlanSetting* plan_setting_of(std::string_view key) {
  const auto found = std::ranges::find(kPlanSettings, key, &PlanSetting::key);
  return found == kPlanSettings.end() ? nullptr : &*found;
}

// The plan setting whose item lists include this one, or "Those items are the same in every
// plan.".
[[nodiscard]] std::expected<const PlanSetting*, std::string> item_setting(std::string_view key,
                                                                          std::string_view list) {
  // The null test must come first, since the list search reads through the pointer.
  const PlanSetting* setting = plan_setting_of(key);
  if (setting == nullptr || std::ranges::find(setting->lists, list) == setting->lists.end()) {
    return std::unexpected(std::string(kNotPerItem));
  }
  return setting;
}

// What a plan setting holds while nothing is stored: an empty list for a setting that is
// itself a list, else an empty object.
[[nodiscard]] fin_json::Value default_value(const PlanSetting& setting) {
  // The empty list name marks a setting that is itself an array, so "goals" starts as [] and
  // "budget.plan" as {}.
  const bool whole_list = !setting.lists.empty() && setting.lists.front().empty();
  return whole_list ? fin_json::Value::array() : fin_json::Value::object();
}

// The stored value as JSON; none when absent or the empty text.
[[nodiscard]] std::expected<std::optional<fin_json::Value>, std::string> stored_value(
    const fin_db::DbConnection& db, std::string_view key) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  // Empty text counts as nothing stored; passing it on would ask the JSON reader to parse an empty
  // document.
  if (!text || text->empty()) return std::optional<fin_json::Value>{};
  auto value = fin_json::json_read_value(*text);
  if (!value) return std::unexpected(fin_json::json_error_text(value.error()));
  return std::optional<fin_json::Value>(std::move(*value));
}

[[nodiscard]] std::optional<std::uint32_t> plan_id_of(std::string_view text) {
  std::uint32_t id = 0;
  // The whole text must be a number that fits 32 bits: "12" gives 12, while "12x" stops early,
  // "-1" doesn't parse and "4294967296" is out of range, so these give none.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return id;
}

// The iterator points into the caller's list, so an edit through it is part of what
// write_scenarios later stores. The list must outlive it and must not grow or shrink meanwhile.
[[nodiscard]] std::expected<std::vector<SavedScenario>::iterator, std::string> find_plan(
    std::vector<SavedScenario>& list, std::uint32_t id) {
  const auto found = std::ranges::find(list, id, &SavedScenario::id);
  if (found == list.end()) return std::unexpected(std::string(kNoSuchPlan));
  return found;
}

// Takes out the list's entries when none is left, then the key's diff when it holds nothing.
void drop_empty(SavedScenario& plan, const std::string& key, const std::string& list) {
  // May erase the very vector a caller holds a reference to, so call it after the last use of that
  // reference. A missing key or list is fine and leaves the plan as it is.
  const auto diff = plan.diffs.find(key);
  if (diff == plan.diffs.end()) return;
  const auto entries = diff->second.lists.find(list);
  if (entries != diff->second.lists.end() && entries->second.empty()) {
    diff->second.lists.erase(entries);
  }
  // A patch alone keeps the diff alive, because it holds differences outside the item lists.
  if (!diff->second.patch && diff->second.lists.empty()) plan.diffs.erase(diff);
}

// The items of a list in a setting's value: the named member, or the value itself for the empty
// name, when it is an array.
[[nodiscard]] const fin_json::Value::Array* items_of(const fin_json::Value& value,
                                                     std::string_view list) {
  // The result points into the given value, which must outlive it. Null covers both a missing
  // member and one that isn't an array.
  const fin_json::Value* items = list.empty() ? &value : value.find(list);
  if (items == nullptr || !items->is_array()) return nullptr;
  return &items->as_array();
}

}  // namespace

// Gaps are not filled while higher ids remain: 1 and 3 give 4. With 4294967295, 0 and 1 taken, the
// sum is 4294967296, which doesn't fit, so the search from 0 returns 2.
std::uint32_t next_plan_id(const std::vector<SavedScenario>& list) {
  std::uint64_t highest = 0;
  // The 64-bit maximum lets the later plus one pass the 32-bit limit instead of wrapping to 0.
  for (const SavedScenario& plan : list) highest = std::max<std::uint64_t>(highest, plan.id);
  const std::uint64_t next = list.empty() ? 1 : highest + 1;
  if (next <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(next);
  std::set<std::uint32_t> taken;
  for (const SavedScenario& plan : list) taken.insert(plan.id);
  std::uint32_t free = 0;
  while (taken.contains(free)) ++free;  // at most 20 plans: found within 21 steps
  return free;
}

// "Plan A" and "plan a" match, but "É" and "é" do not, as only ASCII letters are folded.
bool same_record_name(std::string_view a, std::string_view b) {
  return fin_core::text::ascii_lowercase(a) == fin_core::text::ascii_lowercase(b);
}

// The pointer leads into the plan's own diffs and is valid only while that plan is alive and the
// list unchanged. Unlike operator[], the lookups add no empty levels.
const std::vector<ItemDiffEntry>* item_entries(const SavedScenario& plan, std::string_view key,
                                               std::string_view list) {
  const auto diff = plan.diffs.find(std::string(key));
  if (diff == plan.diffs.end()) return nullptr;
  const auto entries = diff->second.lists.find(std::string(list));
  return entries == diff->second.lists.end() ? nullptr : &entries->second;
}

// Takes the plans by value so that the names can be moved out; a caller that still needs its list
// must pass a copy.
std::vector<ItemPlanState> item_plan_states(std::vector<SavedScenario> plans, std::string_view key,
                                            std::string_view list, std::string_view id) {
  std::vector<ItemPlanState> states;
  states.reserve(plans.size());
  for (SavedScenario& plan : plans) {
    ItemPlanState state{
        .plan = plan.id, .name = std::move(plan.name), .included = true, .changed = false};
    // No entry means the plan follows the base, which is the starting state: included and not
    // changed. An added item also reads as included and not changed; an out item reads as not
    // included.
    if (const auto* entries = item_entries(plan, key, list)) {
      const auto entry = std::ranges::find(*entries, id, &ItemDiffEntry::first);
      if (entry != entries->end()) {
        state.included = !std::holds_alternative<ItemOut>(entry->second);
        state.changed = std::holds_alternative<ItemChanged>(entry->second);
      }
    }
    states.push_back(std::move(state));
  }
  return states;
}

void drop_item_changes(std::vector<ItemDiffEntry>& entries, std::string_view id) {
  std::erase_if(entries, [&](const ItemDiffEntry& entry) { return entry.first == id; });
}

std::vector<std::pair<std::string, std::string>> order_item_states(
    const std::vector<ItemDiffEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> states;
  for (const auto& [id, change] : entries) {
    if (std::holds_alternative<ItemChanged>(change)) states.emplace_back(id, "changed");
    if (std::holds_alternative<ItemAdded>(change)) states.emplace_back(id, "added");
  }
  // Sorting by id alone and stably keeps the entry order of a repeated id: (b, changed), (a,
  // added), (a, changed) becomes (a, added), (a, changed), (b, changed).
  std::ranges::stable_sort(states, {}, &std::pair<std::string, std::string>::first);
  return states;
}

// An absent setting is an empty list, but text that can't be read is an error. That keeps a caller
// from taking damaged data for no plans and writing a new list over it.
std::expected<std::vector<SavedScenario>, std::string> App::list_scenarios() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kScenariosKey));
  if (!text) return std::vector<SavedScenario>{};
  auto list = fin_json::json_from_text<std::vector<SavedScenario>>(*text);
  if (!list) return std::unexpected(fin_json::json_error_text(list.error()));
  return std::move(*list);
}

// Replaces the whole stored list, so pass the full list from list_scenarios with the edits made in
// it, not just the changed plans.
std::expected<void, std::string> App::write_scenarios(const std::vector<SavedScenario>& list) {
  APP_TRY(fin_db::settings::set(db_, kScenariosKey, fin_json::json_to_text(list)));
  return {};
}

// Hands out a detached record: changing it doesn't change the stored plan.
std::expected<SavedScenario, std::string> App::plan_by_id(std::uint32_t id) const {
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto found, find_plan(list, id));
  return std::move(*found);
}

std::expected<std::optional<std::uint32_t>, std::string> App::active_plan() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kActivePlanKey));
  if (!text) return std::optional<std::uint32_t>{};
  const auto id = plan_id_of(*text);
  // Text that isn't a plan id also means the base plan, including the empty text set_active_plan
  // writes.
  if (!id) return std::optional<std::uint32_t>{};
  // A deleted plan falls back to the base without the setting being touched.
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
  if (std::ranges::find(list, *id, &SavedScenario::id) == list.end()) {
    return std::optional<std::uint32_t>{};
  }
  return id;
}

// No plan selects the base by storing the empty text.
std::expected<void, std::string> App::set_active_plan(std::optional<std::uint32_t> plan) {
  if (!plan) {
    APP_TRY(fin_db::settings::set(db_, kActivePlanKey, ""));
    return {};
  }
  // Called for its error alone: an id without a plan is refused before anything is stored.
  APP_TRY(plan_by_id(*plan));
  APP_TRY(fin_db::settings::set(db_, kActivePlanKey, std::to_string(*plan)));
  return {};
}

// Goes through active_plan first, so a stored id whose plan is gone gives the base plan's name
// rather than an error.
std::expected<PlanRef, std::string> App::viewed_plan() const {
  APP_ASSIGN_OR_RETURN(const auto active, active_plan());
  if (!active) return PlanRef{.id = std::nullopt, .name = std::string(kBasePlanName)};
  APP_ASSIGN_OR_RETURN(auto plan, plan_by_id(*active));
  return PlanRef{.id = plan.id, .name = std::move(plan.name)};
}

// Takes ownership and replaces the earlier applier. Passing null brings back apply_change.
void App::set_change_applier(std::unique_ptr<ChangeApplier> applier) {
  change_applier_ = std::move(applier);
}

// Builds the household from the given base without loading it, so plan_cards can load the base
// once and use it for every plan. Each what-if change goes to the installed applier, or to
// apply_change when there is none.
std::expected<Household, std::string> App::scenario_household(const Household& base,
                                                              const SavedScenario& plan) const {
  const ChangeApplier* applier = change_applier_.get();
  return SavedScenario::apply_to_household(
      base, plan,
      [&](Household& household, const ScenarioChange& change) -> std::expected<void, std::string> {
        if (applier != nullptr) return applier->apply(household, change);
        return apply_change(change, household);
      });
}

// Without a plan this is the base household with no what-if changes; an id that no longer exists
// is an error here, not a fall back to the base.
std::expected<Household, std::string> App::plan_household(std::optional<std::uint32_t> plan) const {
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  if (!plan) return base;
  APP_ASSIGN_OR_RETURN(const auto record, plan_by_id(*plan));
  return scenario_household(base, record);
}

// Saving without a plan edits the base, which shows through in plans that don't differ there.
// Saving with a plan stores just the difference.
std::expected<void, std::string> App::save_plan_household(std::optional<std::uint32_t> plan,
                                                          const Household& household) {
  if (!plan) return write_household(household);
  return save_setting_in_plan(*plan, kHouseholdKey, household.to_value());
}

// Reads through the same active plan that save_household writes to, so an edit made on this
// household returns to where it came from.
std::expected<Household, std::string> App::household() const {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  return plan_household(plan);
}

std::expected<void, std::string> App::save_household(const Household& household) {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  return save_plan_household(plan, household);
}

std::expected<std::optional<fin_json::Value>, std::string> App::setting_in_plan(
    std::string_view key, std::optional<std::uint32_t> plan) const {
  // The household has its own path because the plan's what-if changes are applied as well as its
  // diff. It gives a value even when other settings would give none.
  if (key == kHouseholdKey) {
    APP_ASSIGN_OR_RETURN(const auto household, plan_household(plan));
    return std::optional<fin_json::Value>(household.to_value());
  }
  APP_ASSIGN_OR_RETURN(auto base, stored_value(db_, key));
  const PlanSetting* setting = plan_setting_of(key);
  // A setting outside the table returns its base value before the plan is looked up, so an unknown
  // plan id is no error for it.
  if (!plan || setting == nullptr) return base;
  APP_ASSIGN_OR_RETURN(const auto record, plan_by_id(*plan));
  const auto diff = record.diffs.find(std::string(key));
  if (diff == record.diffs.end()) return base;
  // A plan can differ from a setting the base never stored. The diff is then laid over the same
  // default that save_setting_in_plan compared against, so the saved value comes back.
  return std::optional<fin_json::Value>(
      SettingDiff::apply_to(base ? *base : default_value(*setting), diff->second, setting->lists));
}

// Takes the full value the plan should have, not a partial one: what differs from the current base
// becomes the plan's whole diff for the key and replaces the earlier one. The list is written in
// the last step, so a failed check leaves the stored plan as it was.
std::expected<void, std::string> App::save_setting_in_plan(std::uint32_t plan, std::string_view key,
                                                           const fin_json::Value& value) {
  const PlanSetting* setting = plan_setting_of(key);
  if (setting == nullptr)
    return std::unexpected(std::string("That setting is the same in every plan."));
  const bool is_household = key == kHouseholdKey;
  fin_json::Value base;
  // The comparison is with the base household, without the plan's what-if changes, so their
  // effects become part of the diff.
  if (is_household) {
    APP_ASSIGN_OR_RETURN(const auto household, load_household());
    base = household.to_value();
  } else {
    APP_ASSIGN_OR_RETURN(auto stored, stored_value(db_, key));
    base = stored ? std::move(*stored) : default_value(*setting);
  }
  SettingDiff diff = SettingDiff::between(base, value, setting->lists);
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto found, find_plan(list, plan));
  // The check runs on the base with the diff laid over it, which is how the plan's household will
  // be rebuilt on a later read.
  if (is_household) {
    // The plan's household must pass the checks the base does; the state is upper-cased for the
    // check only, and the difference keeps the text as given.
    APP_ASSIGN_OR_RETURN(auto household,
                         Household::from_value(SettingDiff::apply_to(base, diff, setting->lists)));
    household.state = fin_core::text::ascii_uppercase(household.state);
    APP_TRY(Household::validate(household, today()));
    // The household handed in is the whole plan household, its what-if changes included.
    found->changes.clear();
  }
  // An empty diff means the value equals the base. Erasing the key makes the plan follow the base
  // again and leaves no empty entry in the stored list.
  if (diff == SettingDiff{}) {
    found->diffs.erase(std::string(key));
  } else {
    found->diffs[std::string(key)] = std::move(diff);
  }
  found->updated = fin_core::format_day(today());
  return write_scenarios(list);
}

std::expected<SavedScenario, std::string> App::new_plan(std::string_view name) {
  const std::string trimmed(fin_core::text::trim(name));
  // Trimming comes first, so a name of spaces counts as empty. The length is that of the decoded
  // text, not of its bytes, so accented letters don't use up the limit faster.
  if (trimmed.empty() || fin_core::text::decode_utf8(trimmed).size() > kMaxNameChars) {
    return std::unexpected(std::string("Give the plan a name of up to 60 characters."));
  }
  if (has_control_character(trimmed)) return std::unexpected(std::string(kControlCharacterMessage));
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  if (list.size() >= kMaxPlans) {
    return std::unexpected(std::string("You can keep up to 20 alternate plans. Delete one first."));
  }
  // Compares the trimmed name, so " base 2 " clashes with an existing "Base 2".
  if (std::ranges::any_of(
          list, [&](const SavedScenario& plan) { return same_record_name(plan.name, trimmed); })) {
    return std::unexpected(std::string("A plan with that name already exists."));
  }
  SavedScenario plan{.id = next_plan_id(list),
                     .name = trimmed,
                     .changes = {},
                     .descriptions = {},
                     .diffs = {},
                     .updated = fin_core::format_day(today())};
  // The list gets a copy because the new record is also the reply, returned once the write has
  // succeeded.
  list.push_back(plan);
  APP_TRY(write_scenarios(list));
  return plan;
}

// Gives the base plan first, then the saved plans in stored order. The success rate and problem
// stay empty here; each entry carries a prepared plan, or the error, for the caller to work from.
std::expected<std::vector<PlanCardEntry>, std::string> App::plan_cards(fin_core::Day day) const {
  APP_ASSIGN_OR_RETURN(const auto active, active_plan());
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());

  // All cards are prepared for the same day.
  const auto prepared = [&](const Household& household) { return prepare_plan(household, day); };

  std::vector<PlanCardEntry> cards;
  cards.reserve(list.size() + 1);
  cards.push_back({.card = {.id = std::nullopt,
                            .name = std::string(kBasePlanName),
                            .updated = {},
                            .success_rate = std::nullopt,
                            .problem = std::nullopt,
                            .viewing = !active.has_value()},
                   .plan = prepared(base)});
  for (const SavedScenario& record : list) {
    auto household = scenario_household(base, record);
    // A plan whose household can't be built keeps its card and carries the error there, so one bad
    // plan doesn't hide the others. A base that can't be loaded fails the whole call.
    std::expected<PreparedPlan, std::string> plan =
        household ? prepared(*household) : std::unexpected(std::move(household.error()));
    cards.push_back({.card = {.id = record.id,
                              .name = record.name,
                              .updated = record.updated,
                              .success_rate = std::nullopt,
                              .problem = std::nullopt,
                              .viewing = active == record.id},
                     .plan = std::move(plan)});
  }
  return cards;
}

// --- Plan items -----------------------------------------------------------------------------

std::expected<std::vector<ItemPlanState>, std::string> App::item_plans(std::string_view key,
                                                                       std::string_view list,
                                                                       std::string_view id) const {
  // The setting itself isn't needed; the call refuses lists that have no per-item entries.
  APP_TRY(item_setting(key, list));
  APP_ASSIGN_OR_RETURN(auto plans, list_scenarios());
  return item_plan_states(std::move(plans), key, list, id);
}

std::expected<std::map<std::string, std::string>, std::string> App::item_states(
    std::uint32_t plan, std::string_view key, std::string_view list) const {
  APP_TRY(item_setting(key, list));
  APP_ASSIGN_OR_RETURN(const auto record, plan_by_id(plan));
  std::map<std::string, std::string> states;
  if (const auto* entries = item_entries(record, key, list)) {
    for (auto& [item, state] : order_item_states(*entries)) {
      // Overwrites on a repeated id, so the later entry's state is the one that stays.
      states.insert_or_assign(std::move(item), std::move(state));
    }
  }
  return states;
}

// Sets the item's state in all plans at once: plans named in include have the item, and the rest
// get an out entry. Ids in include that match no plan have no effect, and an empty include takes
// the item out of every saved plan.
std::expected<std::vector<ItemPlanState>, std::string> App::set_item_plans(
    std::string_view key, std::string_view list, std::string_view id,
    const std::vector<std::uint32_t>& include) {
  APP_TRY(item_setting(key, list));
  const std::string today_text = fin_core::format_day(today());
  APP_ASSIGN_OR_RETURN(auto plans, list_scenarios());
  const std::string key_text(key);
  const std::string list_text(list);
  for (SavedScenario& plan : plans) {
    const bool included = std::ranges::find(include, plan.id) != include.end();
    // operator[] creates the missing levels so that an out entry has somewhere to go. The
    // reference is invalid once drop_empty has run.
    auto& entries = plan.diffs[key_text].lists[list_text];
    const auto entry = std::ranges::find(entries, id, &ItemDiffEntry::first);
    bool changed = false;
    if (included) {
      // Only an out entry is removed. A changed or added entry already counts as included and must
      // stay, or the plan would lose its own version.
      if (entry != entries.end() && std::holds_alternative<ItemOut>(entry->second)) {
        entries.erase(entry);
        changed = true;
      }
    } else if (entry == entries.end()) {
      entries.emplace_back(std::string(id), ItemOut{});
      changed = true;
    } else if (!std::holds_alternative<ItemOut>(entry->second)) {
      // The plan's own version is dropped: including it again brings back the base's.
      entry->second = ItemOut{};
      changed = true;
    }
    // Needed even when nothing changed, because the lookup above may have created an empty diff
    // and list in this plan.
    drop_empty(plan, key_text, list_text);
    // Plans already in the wanted state keep their date.
    if (changed) plan.updated = today_text;
  }
  APP_TRY(write_scenarios(plans));
  return item_plan_states(std::move(plans), key, list, id);
}

// Copies the plan's version of one item into the base, then removes the plan's entries for it.
// Other plans that follow the base for this item see the new version too.
std::expected<void, std::string> App::use_in_base(std::uint32_t plan, std::string_view key,
                                                  std::string_view list, std::string_view id) {
  APP_ASSIGN_OR_RETURN(const PlanSetting* setting, item_setting(key, list));
  APP_ASSIGN_OR_RETURN(const auto in_plan, setting_in_plan(key, plan));
  if (!in_plan) return std::unexpected(std::string("That plan has nothing saved there."));
  // Points into in_plan, which therefore has to stay unchanged until the row has been copied into
  // the base.
  const fin_json::Value* item = nullptr;
  if (const auto* items = items_of(*in_plan, list)) {
    const auto found = std::ranges::find_if(*items, [&](const fin_json::Value& row) {
      // A row without an id never matches.
      const auto row_text = row_id(row);
      return row_text && *row_text == id;
    });
    if (found != items->end()) item = &*found;
  }
  // Also reached for an item the plan has taken out, since in_plan has the diff already applied.
  if (item == nullptr) return std::unexpected(std::string("That item isn't in this plan."));

  // Reading with no plan gives the plain base, so just this one item is carried over and the
  // plan's other differences stay in the plan.
  APP_ASSIGN_OR_RETURN(auto stored_base, setting_in_plan(key, std::nullopt));
  fin_json::Value base = stored_base ? std::move(*stored_base) : default_value(*setting);
  fin_json::Value::Array rows;
  if (const auto* items = items_of(base, list)) rows = *items;
  const auto same = std::ranges::find_if(rows, [&](const fin_json::Value& row) {
    const auto row_text = row_id(row);
    return row_text && *row_text == id;
  });
  // An existing row is replaced in place, which keeps the base's order; a new item goes to the
  // end.
  if (same != rows.end()) {
    *same = *item;
  } else {
    rows.push_back(*item);
  }
  if (list.empty()) {
    base = fin_json::Value(std::move(rows));
  } else {
    // A named list can only be set as a member of an object. The check comes before any write, so
    // a base of another kind is left untouched.
    if (!base.is_object()) return std::unexpected(std::string("That setting can't be read."));
    base.set(std::string(list), fin_json::Value(std::move(rows)));
  }

  // The household is read back into its type first, so a value that doesn't form a household stops
  // here, before anything is written.
  if (key == kHouseholdKey) {
    APP_ASSIGN_OR_RETURN(const auto household, Household::from_value(base));
    APP_TRY(write_household(household));
  } else {
    APP_TRY(fin_db::settings::set(db_, key, fin_json::json_to_text(base)));
  }

  // The base now holds the plan's version, so the plan no longer keeps its own.
  APP_ASSIGN_OR_RETURN(auto plans, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto record, find_plan(plans, plan));
  const std::string key_text(key);
  const std::string list_text(list);
  // Looks up each level with find, since the plan may hold the item without an entry of its own,
  // simply by following the base.
  if (const auto diff = record->diffs.find(key_text); diff != record->diffs.end()) {
    if (const auto entries = diff->second.lists.find(list_text);
        entries != diff->second.lists.end()) {
      drop_item_changes(entries->second, id);
    }
  }
  // Removing the last entry can leave an empty list or diff, which is cleared before the plans are
  // stored.
  drop_empty(*record, key_text, list_text);
  record->updated = fin_core::format_day(today());
  return write_scenarios(plans);
}

}  // namespace fin_app
