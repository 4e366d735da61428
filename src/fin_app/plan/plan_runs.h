#pragma once

// What the plan-run commands read out of the App before they compute without its lock, and the
// replies of the simulated-futures pages. Nothing here stores anything; the functions of a
// prepared input take no lock and may run on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "fin_app/plan/explain.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_core/days.h"
#include "fin_json/value.h"
#include "fin_plan/futures/futures.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_app {

class App;

// The futures pages' run count and seed when the page names none; also sent back to the page.
inline constexpr std::uint64_t kDefaultFuturesRuns = 500;
inline constexpr std::uint64_t kDefaultFuturesSeed = fin_plan::kPlanSeed;

// App::plan_input of the day with the household's picks beside it: the active plan's household
// read once, then checked and converted. The caller holds the App lock.
[[nodiscard]] std::expected<PreparedPlan, std::string> plan_input_with_picks(const App& app,
                                                                             fin_core::Day day);

// The set of simulated futures with the given or the default run count and seed (the engine
// keeps the count within 100..2000), headed by the example flag and the two defaults.
[[nodiscard]] std::expected<fin_plan::futures::FuturesReply, std::string> simulated_futures_reply(
    FuturesInput input, std::optional<std::uint64_t> runs, std::optional<std::uint64_t> seed);

// One member (counted from 1) of the set those arguments make, told year by year; "There is no
// simulated future number {trial}." when the set has no such member.
[[nodiscard]] std::expected<fin_plan::futures::FutureStory, std::string> simulated_future_story(
    FuturesInput input, std::optional<std::uint64_t> runs, std::optional<std::uint64_t> seed,
    std::uint64_t trial);

// The Social Security explorer's result as a JSON value ({"breakEvens", "rows"}), for the
// outside assistants; the explorer's message is the error.
[[nodiscard]] std::expected<fin_json::Value, std::string> social_security_ages_value(
    const fin_plan::PlanInput& input, const fin_plan::params::Picks& picks);

}  // namespace fin_app
