// The saved plans: the active plan and the plan settings read and saved through it. A saved
// plan keeps only how a setting differs from the base, so later edits of the base show through
// in every plan that did not change the same thing.
//
// The household is one of the plan settings too; its reading and saving through a plan (with
// the plan's what-if changes and the household checks) belong to the household of a plan and
// are not served here yet, so "household" is answered as the base setting, and a plan's
// household is the base household.

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household.h"
#include "fin_app/setting_diff.h"
#include "fin_app/setting_diff_json.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"

namespace fin_app {

namespace {

constexpr std::string_view kScenariosKey = "scenarios";
constexpr std::string_view kActivePlanKey = "plans.active";
constexpr std::string_view kNoSuchPlan = "That plan no longer exists.";

// The goals setting is itself the one list, named by the empty text.
constexpr std::array<std::string_view, 1> kGoalsLists{""};

struct PlanSetting {
  std::string_view key;
  ListKeys lists;
};

// The plan settings served here ("household" is not among them yet: see above).
constexpr std::array<PlanSetting, 3> kPlanSettings{{
    {"goals", kGoalsLists},
    {"budget.plan", {}},
    {"budget.plan.business", {}},
}};

[[nodiscard]] const PlanSetting* plan_setting_of(std::string_view key) {
  const auto found = std::ranges::find(kPlanSettings, key, &PlanSetting::key);
  return found == kPlanSettings.end() ? nullptr : &*found;
}

// What a plan setting holds while nothing is stored: an empty list for a setting that is
// itself a list, else an empty object.
[[nodiscard]] fin_json::Value default_value(const PlanSetting& setting) {
  const bool whole_list = !setting.lists.empty() && setting.lists.front().empty();
  return whole_list ? fin_json::Value::array() : fin_json::Value::object();
}

// The stored value as JSON; none when absent or the empty text.
[[nodiscard]] std::expected<std::optional<fin_json::Value>, std::string> stored_value(
    const fin_db::DbConnection& db, std::string_view key) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  if (!text || text->empty()) return std::optional<fin_json::Value>{};
  auto value = fin_json::json_read_value(*text);
  if (!value) return std::unexpected(fin_json::json_error_text(value.error()));
  return std::optional<fin_json::Value>(std::move(*value));
}

[[nodiscard]] std::optional<std::uint32_t> plan_id_of(std::string_view text) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return id;
}

// Nothing for the base plan; "That plan no longer exists." for an id no saved plan has.
[[nodiscard]] std::expected<void, std::string> known_plan(const App& app,
                                                          std::optional<std::uint32_t> plan) {
  if (!plan) return {};
  APP_ASSIGN_OR_RETURN(const auto list, app.list_scenarios());
  if (std::ranges::find(list, *plan, &SavedScenario::id) == list.end()) {
    return std::unexpected(std::string(kNoSuchPlan));
  }
  return {};
}

}  // namespace

std::expected<std::vector<SavedScenario>, std::string> App::list_scenarios() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kScenariosKey));
  if (!text) return std::vector<SavedScenario>{};
  auto list = fin_json::json_from_text<std::vector<SavedScenario>>(*text);
  if (!list) return std::unexpected(fin_json::json_error_text(list.error()));
  return std::move(*list);
}

std::expected<void, std::string> App::write_scenarios(const std::vector<SavedScenario>& list) {
  APP_TRY(fin_db::settings::set(db_, kScenariosKey, fin_json::json_to_text(list)));
  return {};
}

std::expected<std::optional<std::uint32_t>, std::string> App::active_plan() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kActivePlanKey));
  if (!text) return std::optional<std::uint32_t>{};
  const auto id = plan_id_of(*text);
  if (!id) return std::optional<std::uint32_t>{};
  // A deleted plan falls back to the base without the setting being touched.
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
  if (std::ranges::find(list, *id, &SavedScenario::id) == list.end()) {
    return std::optional<std::uint32_t>{};
  }
  return id;
}

std::expected<Household, std::string> App::plan_household(std::optional<std::uint32_t> plan) const {
  APP_TRY(known_plan(*this, plan));
  return load_household();
}

std::expected<void, std::string> App::save_plan_household(std::optional<std::uint32_t> plan,
                                                          const Household& household) {
  APP_TRY(known_plan(*this, plan));
  return write_household(household);
}

std::expected<std::optional<fin_json::Value>, std::string> App::setting_in_plan(
    std::string_view key, std::optional<std::uint32_t> plan) const {
  APP_ASSIGN_OR_RETURN(auto base, stored_value(db_, key));
  const PlanSetting* setting = plan_setting_of(key);
  if (!plan || setting == nullptr) return base;
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
  const auto found = std::ranges::find(list, *plan, &SavedScenario::id);
  if (found == list.end()) return std::unexpected(std::string(kNoSuchPlan));
  const auto diff = found->diffs.find(std::string(key));
  if (diff == found->diffs.end()) return base;
  return std::optional<fin_json::Value>(
      SettingDiff::apply_to(base ? *base : default_value(*setting), diff->second, setting->lists));
}

std::expected<void, std::string> App::save_setting_in_plan(std::uint32_t plan, std::string_view key,
                                                           const fin_json::Value& value) {
  const PlanSetting* setting = plan_setting_of(key);
  if (setting == nullptr)
    return std::unexpected(std::string("That setting is the same in every plan."));
  APP_ASSIGN_OR_RETURN(const auto base, stored_value(db_, key));
  SettingDiff diff =
      SettingDiff::between(base ? *base : default_value(*setting), value, setting->lists);
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  const auto found = std::ranges::find(list, plan, &SavedScenario::id);
  if (found == list.end()) return std::unexpected(std::string(kNoSuchPlan));
  if (diff == SettingDiff{}) {
    found->diffs.erase(std::string(key));
  } else {
    found->diffs[std::string(key)] = std::move(diff);
  }
  found->updated = fin_core::format_day(today());
  return write_scenarios(list);
}

}  // namespace fin_app
