#include "desktop/commands/plan_check.h"

#include <expected>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_check_json.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"

namespace vantry_desktop_lib {
namespace {

// What the summary needs, copied out under the lock.
struct SummaryInputs {
  fin_plan::PlanInput input;
  fin_app::Household household;
  bool example = false;
  // The App clock's day taken after locking; the summary is built for the same day, so a fixed
  // clock (the headless runner's, the tests') fixes the whole reply.
  fin_core::Day today;
};

std::expected<SummaryInputs, std::string> summary_inputs(fin_app::App& app, fin_core::Day today) {
  auto input = app.plan_input(today);
  if (!input) return std::unexpected(std::move(input).error());
  auto household = app.household();
  if (!household) return std::unexpected(std::move(household).error());
  const auto saved = app.household_is_saved();
  if (!saved) return std::unexpected(saved.error());
  return SummaryInputs{std::move(*input), std::move(*household), !*saved, today};
}

std::expected<fin_app::PlanSummary, std::string> plan_summary(SummaryInputs inputs) {
  constexpr std::uint64_t kSummaryRuns = 300;
  const fin_plan::params::Picks picks(inputs.household.picks.begin(), inputs.household.picks.end());
  auto run = fin_plan::run_plan(inputs.input, picks, kSummaryRuns);
  if (!run) return std::unexpected(std::move(run).error());
  return fin_app::PlanSummary::build(inputs.household, *run, inputs.today, inputs.example);
}

}  // namespace

void add_plan_check_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("plan_check", app_command<&App::plan_check>());
  handlers.add("refine_plan", app_command<&App::refine_plan>());
  handlers.add("keep_assumption", app_command<&App::keep_assumption, "key">());
  handlers.add("keep_all_assumptions", app_command<&App::keep_all_assumptions>());
  handlers.add("plan_summary", frame::snapshot_command<&summary_inputs, &plan_summary>());
}

}  // namespace vantry_desktop_lib
