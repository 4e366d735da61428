/*
 * Thin steps between the App and the plan engine: one reads and prepares the active plan's
 * household, the others pass a prepared input to the engine and shape its answer. Errors from
 * either side are handed on unchanged.
 */
#include "fin_app/plan/plan_runs.h"

#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_json/record.h"
#include "fin_plan/explorers.h"
#include "fin_plan/explorers_json.h"

namespace fin_app {

std::expected<PreparedPlan, std::string> plan_input_with_picks(const App& app, fin_core::Day day) {
  // One read serves both the input and the picks, so the two cannot come from different states of
  // the household.
  APP_ASSIGN_OR_RETURN(const auto household, app.household());
  return prepare_plan(household, day);
}

std::expected<fin_plan::futures::FuturesReply, std::string> simulated_futures_reply(
    FuturesInput input, std::optional<std::uint64_t> runs, std::optional<std::uint64_t> seed) {
  APP_ASSIGN_OR_RETURN(auto futures,
                       fin_plan::futures::simulated_futures(input.input, input.picks,
                                                            runs.value_or(kDefaultFuturesRuns),
                                                            seed.value_or(kDefaultFuturesSeed)));
  // The defaults are sent back even when the caller gave its own run count and seed; the values
  // really used are inside futures.
  return fin_plan::futures::FuturesReply{.example = input.example,
                                         .default_runs = kDefaultFuturesRuns,
                                         .default_seed = kDefaultFuturesSeed,
                                         .futures = std::move(futures)};
}

// Falls back to the same run count and seed as simulated_futures_reply. The two must stay alike,
// or a trial number taken from the set would tell a different future.
std::expected<fin_plan::futures::FutureStory, std::string> simulated_future_story(
    FuturesInput input, std::optional<std::uint64_t> runs, std::optional<std::uint64_t> seed,
    std::uint64_t trial) {
  return fin_plan::futures::simulated_future(input.input, input.picks,
                                             runs.value_or(kDefaultFuturesRuns),
                                             seed.value_or(kDefaultFuturesSeed), trial);
}

std::expected<fin_json::Value, std::string> social_security_ages_value(
    const fin_plan::PlanInput& input, const fin_plan::params::Picks& picks) {
  APP_ASSIGN_OR_RETURN(const auto explored, fin_plan::quickplan::ss_explore(input, picks));
  return fin_json::json_to_value(explored);
}

}  // namespace fin_app
