#include "desktop/household_sync.h"

#include "desktop/commands/app_handle.h"
#include "fin_app/app.h"
#include "fin_app/shared_app.h"
#include "fin_app/sync/sync.h"

namespace vantry_desktop_lib::household_sync {

std::expected<std::optional<std::size_t>, std::string> ProgramHouseholdSyncWork::sync_now(
    fin_app::App& app, std::int64_t now_millis) {
  auto report = app.household_sync_now(now_millis < 0 ? 0 : static_cast<std::uint64_t>(now_millis));
  if (!report) return std::unexpected(std::move(report).error());
  if (!*report) return std::optional<std::size_t>();
  return std::optional<std::size_t>((*report)->problems.size());
}

void spawn_sync_thread(AppHandle& app, LoopThreads& loops) {
  fin_app::SharedApp* shared = app.states().get<fin_app::SharedApp>();
  if (shared == nullptr) return;
  // The thread reaches only the App and the log, never the shell: the window can go first.
  loops.start("household sync", [shared](LoopTime& time) {
    ProgramHouseholdSyncWork work;
    sync_loop(*shared, work, time);
  });
}

}  // namespace vantry_desktop_lib::household_sync
