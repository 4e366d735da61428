#include "probe_commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_app/app.h"
#include "fin_core/days.h"

namespace vantry_cmd_probe {
namespace {

using namespace vantry_desktop_lib;
using frame::Key;
using frame::usize;

// Locked body: tells the page how far it got, then reads the App under its lock.
std::string count_inbox(AppHandle& app, std::string folder) {
  app.emit("probe-progress", R"({"done":1,"of":2})");
  return frame::with_app(app, [&](fin_app::App&, fin_core::Day today) {
    return fmt::format("{} on {}", folder, fin_core::format_day(today));
  });
}

// Snapshot: the read under the lock, then the computation without it.
std::expected<std::string, std::string> plan_inputs(fin_app::App& app, fin_core::Day today) {
  auto setting = app.read_setting("plan.name");
  if (!setting) return std::unexpected(setting.error());
  return fmt::format("{}|{}", setting->empty() ? "example" : *setting, fin_core::format_day(today));
}
std::string run_inputs(std::string inputs, std::uint64_t runs) {
  return fmt::format("{} runs over {}", runs, inputs);
}

// Pure: arguments only; a negative share is a fault of the body.
double blend(double stock_share, std::uint64_t block_years) {
  if (stock_share < 0) throw std::runtime_error("share \"below\" zero\n");
  return stock_share * static_cast<double>(block_years);
}

}  // namespace

CommandHandlers probe_command_handlers() {
  CommandHandlers handlers;
  handlers.add("scan_inbox", frame::locked_body_command<&count_inbox, "folder">());
  handlers.add("run_plan",
               frame::snapshot_command<&plan_inputs, &run_inputs, Key{"runs", usize}>());
  handlers.add("bootstrap", frame::pure_command<&blend, "stockShare", Key{"blockYears", usize}>());
  return handlers;
}

}  // namespace vantry_cmd_probe
