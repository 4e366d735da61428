/*
 * Registers the survivor, family timeline, interview and estate commands. Most go straight to a
 * method of the App; two go through local functions, because they also need today's date.
 * Arguments are named by the keys given at registration, and those two functions reach the App
 * through the frame's with_app.
 */
#include "desktop/commands/estate.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/plan/estate.h"
#include "fin_app/household/household.h"
#include "fin_app/household/interview.h"
#include "fin_app/plan/survivor.h"
#include "fin_app/household/timeline.h"

namespace vantry_desktop_lib {
namespace {

// The household and today are read under the lock; the timeline is built after it is released,
// on the command's own copy.
std::expected<std::vector<fin_app::TimelineEvent>, std::string> family_timeline(AppHandle& app) {
  // Household and date leave the lock together as one pair of values, so the timeline works on
  // figures and a day from the same moment, whatever changes the App meanwhile. A household that
  // cannot be read ends the command with its error.
  auto read = frame::with_app(
      app,
      [](fin_app::App& a, fin_core::Day today)
          -> std::expected<std::pair<fin_app::Household, fin_core::Day>, std::string> {
        auto household = a.household();
        if (!household) return std::unexpected(std::move(household.error()));
        return std::pair{std::move(*household), today};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return read->first.timeline(read->second);
}

// Today is the App's clock, read once the lock is held.
std::expected<fin_app::EstateReport, std::string> estate_report(AppHandle& app,
                                                                std::optional<std::int32_t> year) {
  // An absent year is passed on as it is; the App's report chooses one.
  return frame::with_app(
      app, [&](fin_app::App& a, fin_core::Day today) { return a.estate_report(year, today); });
}

}  // namespace

void add_estate_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;
  using frame::handle_command;

  handlers.add("survivor_outlook", app_command<&App::survivor_outlook>());
  handlers.add("save_survivor", app_command<&App::save_survivor, "row">());
  handlers.add("family_timeline", handle_command<&family_timeline>());
  handlers.add("interview_prefill", app_command<&App::interview_prefill>());
  // The key year fills the parameter that follows the AppHandle.
  handlers.add("estate_report", handle_command<&estate_report, "year">());
  handlers.add("save_estate", app_command<&App::save_estate, "settings">());
  handlers.add("estate_documents", app_command<&App::estate_documents>());
  handlers.add("save_estate_documents", app_command<&App::save_estate_documents, "docs">());
}

}  // namespace vantry_desktop_lib
