// The savings goals as the active plan sees them.

#include "fin_app/goals.h"

#include <set>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/row_ids.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

constexpr std::string_view kGoalsKey = "goals";

[[nodiscard]] std::string unreadable_goals(const fin_json::Error& error) {
  return "saved goals are unreadable: " + fin_json::json_error_text(error);
}

}  // namespace

std::expected<std::vector<Goal>, std::string> App::load_goals() {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kGoalsKey));
  std::vector<Goal> goals;
  if (text && !text->empty()) {
    auto read = fin_json::json_from_text<std::vector<Goal>>(*text);
    if (!read) return std::unexpected(unreadable_goals(read.error()));
    goals = std::move(*read);
  }
  // A goal without an id, or with an earlier goal's id, gets one of its own, so that a saved
  // plan can tell its goals apart.
  bool repaired = false;
  std::set<std::string> seen;
  for (Goal& goal : goals) {
    if (fin_core::text::trim(goal.id).empty() || seen.contains(goal.id)) {
      goal.id = household::new_row_id();
      repaired = true;
    }
    seen.insert(goal.id);
  }
  if (repaired) APP_TRY(fin_db::settings::set(db_, kGoalsKey, fin_json::json_to_text(goals)));

  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  if (!plan) return goals;
  APP_ASSIGN_OR_RETURN(const auto value, setting_in_plan(kGoalsKey, plan));
  if (!value) return goals;
  auto in_plan = fin_json::json_from_value<std::vector<Goal>>(*value);
  if (!in_plan) return std::unexpected(unreadable_goals(in_plan.error()));
  return std::move(*in_plan);
}

}  // namespace fin_app
