#include "desktop/commands/whatif_commands.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/assistant/whatif_change_json.h"
#include "fin_app/household/household_json.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_plan/plan_json.h"

namespace vantry_desktop_lib {
namespace {

// Only the household and the parser are read under the lock: the parser (which may wait long
// on a model) and the two plans run after it is released, so neither holds up other commands.
std::expected<fin_app::WhatIfResult, std::string> whatif(AppHandle& app, std::string text,
                                                         std::uint64_t runs,
                                                         std::optional<std::uint32_t> on) {
  fin_core::Day today;
  auto start = frame::with_app(app, [&](fin_app::App& a, fin_core::Day day) {
    today = day;
    return a.whatif_start(on);
  });
  if (!start) return std::unexpected(std::move(start.error()));
  auto prepared = fin_app::whatif_prepare(std::move(*start), text, today);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return fin_app::whatif_results(std::move(*prepared), runs);
}

// Today is read once the lock is held, as every dated App call reads it.
std::expected<fin_app::SavedScenario, std::string> save_scenario(
    AppHandle& app, std::string name, std::vector<fin_app::Change> changes) {
  return frame::with_app(app, [&](fin_app::App& a, fin_core::Day today) {
    return a.save_scenario(name, changes, today);
  });
}

}  // namespace

void add_whatif_commands(CommandHandlers& handlers) {
  using frame::Key;
  handlers.add("whatif",
               frame::locked_body_command<&whatif, "text", Key{"runs", frame::usize}, "on">());
  handlers.add("keep_whatif", frame::app_command<&fin_app::App::keep_whatif, "changes">());
  handlers.add("save_scenario", frame::handle_command<&save_scenario, "name", "changes">());
}

}  // namespace vantry_desktop_lib
