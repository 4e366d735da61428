/*
 * Registers the simulations of a plan. All but quick_plan work in two stages: a read copies what
 * is needed under the App lock, then a body gets that copy with the page's arguments and computes
 * without the lock. on_plan makes such a body from an engine function that takes an input and
 * picks, so the engines know nothing of commands. quick_plan has no read stage and works from its
 * request alone.
 */
#include "desktop/commands/plan_runs.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/household/household_json.h"
#include "fin_app/plan/plan_runs.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_plan/backtest/backtest.h"
#include "fin_plan/backtest/backtest_json.h"
#include "fin_plan/backtest/stress.h"
#include "fin_plan/explorers.h"
#include "fin_plan/explorers_json.h"
#include "fin_plan/futures/futures_json.h"
#include "fin_plan/plan_json.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/quick_plan.h"
#include "fin_plan/safe_spend.h"

namespace vantry_desktop_lib {
namespace {

// An engine operation over the plan input and picks copied out under the lock, with the page's
// remaining arguments; it runs on the blocking pool and owns everything it reads.
template <auto Engine, class... A>
auto on_plan(fin_app::PreparedPlan plan, A... args) {
  // The plan lives in this call until Engine returns, so an engine may take the input and picks by
  // reference, but its result must not refer to them.
  return Engine(plan.input, plan.picks, std::move(args)...);
}

}  // namespace

void add_plan_run_commands(CommandHandlers& handlers) {
  using frame::Key;
  using frame::snapshot_command;
  using frame::usize;
  using std::int32_t;
  using std::uint64_t;
  // The two reads are template arguments below, so they must be compile-time constants.
  constexpr auto viewed_plan = &fin_app::plan_input_with_picks;
  constexpr auto futures = &fin_app::App::futures_input;

  // With usize a refused value is reported as "expected usize", though the body takes a uint64_t;
  // a bare key such as "seed" reports u64.
  handlers.add(
      "run_plan",
      snapshot_command<viewed_plan, &on_plan<&fin_plan::run_plan, uint64_t>, Key{"runs", usize}>());
  // The futures bodies take the copy made by their own read directly, without on_plan.
  handlers.add(
      "simulated_futures",
      snapshot_command<futures, &fin_app::simulated_futures_reply, Key{"runs", usize}, "seed">());
  handlers.add("simulated_future",
               snapshot_command<futures, &fin_app::simulated_future_story, Key{"runs", usize},
                                "seed", Key{"trial", usize}>());
  // The household the page has not saved, run as run_plan runs the plan in view.
  handlers.add("preview_household",
               snapshot_command<&fin_app::App::preview_household,
                                &on_plan<&fin_plan::run_plan, uint64_t>, "household",
                                Key{"runs", usize}>());
  handlers.add("stress_test", snapshot_command<viewed_plan, &on_plan<&fin_plan::stress_test>>());
  handlers.add("safe_spend",
               snapshot_command<viewed_plan, &on_plan<&fin_plan::safe_spend, double>, "target">());

  handlers.add(
      "roth_explore",
      snapshot_command<viewed_plan, &on_plan<&fin_plan::roth_explore, int32_t>, "untilAge">());
  handlers.add("ss_explore",
               snapshot_command<viewed_plan, &on_plan<&fin_plan::quickplan::ss_explore>>());
  handlers.add(
      "backtest",
      snapshot_command<viewed_plan, &on_plan<&fin_plan::run_backtest, double>, "stockShare">());
  handlers.add(
      "backtest_compare",
      snapshot_command<viewed_plan, &on_plan<&fin_plan::backtest_compare, std::vector<double>>,
                       "shares">());
  // The keys must follow the engine's parameters. blockYears and runs have the same type, so
  // swapping them would still compile and run the wrong simulation.
  handlers.add(
      "bootstrap",
      snapshot_command<viewed_plan,
                       &on_plan<&fin_plan::quickplan::bootstrap, double, uint64_t, uint64_t>,
                       "stockShare", Key{"blockYears", usize}, Key{"runs", usize}>());
  handlers.add(
      "tax_plan_search",
      snapshot_command<viewed_plan, &on_plan<&fin_plan::tax_plan_search, int32_t>, "untilAge">());

  handlers.add("quick_plan", frame::pure_command<&fin_plan::quickplan::quick_plan, "req">());
}

}  // namespace vantry_desktop_lib
