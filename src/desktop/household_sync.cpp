#include "desktop/household_sync.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "desktop/commands/app_handle.h"
#include "fin_app/app.h"
#include "fin_app/shared_app.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::household_sync {

std::expected<std::optional<std::size_t>, std::string> ProgramHouseholdSyncWork::sync_now(
    fin_app::App& app, std::int64_t now_millis) {
  auto report = app.household_sync_now(now_millis < 0 ? 0 : static_cast<std::uint64_t>(now_millis));
  if (!report) return std::unexpected(std::move(report).error());
  if (!*report) return std::optional<std::size_t>();
  return std::optional<std::size_t>((*report)->problems.size());
}

std::expected<std::optional<fin_app::SyncRunReport>, std::string> sync_letting_go(
    fin_app::SharedApp& shared, std::optional<fin_app::SharedApp::Guard>& guard,
    std::uint64_t now) {
  fin_app::App& app = **guard;
  return app.household_sync_now(now, [&] {
    guard.reset();
    // A moment for a command waiting on the lock to take it: unlocking alone wakes it, but this
    // thread would most often take the lock again first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    guard.emplace(shared.lock());
  });
}

void background_pass(fin_app::SharedApp& shared, std::int64_t now_millis) {
  std::optional<fin_app::SharedApp::Guard> guard(shared.lock());
  if ((*guard)->household_sync_running()) return;
  auto report =
      sync_letting_go(shared, guard, now_millis < 0 ? 0 : static_cast<std::uint64_t>(now_millis));
  guard.reset();
  if (!report) {
    fin_log::warn("household", fmt::format("Household sync failed: {}", report.error()));
  } else if (*report && !(*report)->problems.empty()) {
    fin_log::warn("household",
                  fmt::format("Household sync: {} file(s) not merged", (*report)->problems.size()));
  }
}

void spawn_sync_thread(AppHandle& app, LoopThreads& loops) {
  fin_app::SharedApp* shared = app.states().get<fin_app::SharedApp>();
  if (shared == nullptr) return;
  // The thread reaches only the App and the log, never the shell: the window can go first.
  loops.start("household sync", [shared](LoopTime& time) {
    run_loop("household sync", kHouseholdTiming, time,
             [&] { background_pass(*shared, unix_millis(time.wall_now())); });
  });
}

}  // namespace vantry_desktop_lib::household_sync
