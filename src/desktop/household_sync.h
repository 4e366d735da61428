#pragma once

// The household-sync thread of the window program: every pass is one sync with the household
// folder, the same pass as the command household_sync_now.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/background.h"
#include "fin_app/shared_app.h"

namespace fin_app {
struct SyncRunReport;
}

namespace vantry_desktop_lib {
class AppHandle;
}

namespace vantry_desktop_lib::household_sync {

// App::household_sync_now with the App locked by the loop: none outside a household, else how
// many partner files the pass left unmerged (its problems), or the pass's error text.
class ProgramHouseholdSyncWork final : public HouseholdSyncWork {
 public:
  [[nodiscard]] std::expected<std::optional<std::size_t>, std::string> sync_now(
      fin_app::App& app, std::int64_t now_millis) override;
};

// App::household_sync_now over the App that `guard` holds locked: between its files the pass
// lets the lock go for a moment and takes it again (into `guard`), so that the window's commands
// answer while a long pass runs.
[[nodiscard]] std::expected<std::optional<fin_app::SyncRunReport>, std::string> sync_letting_go(
    fin_app::SharedApp& shared, std::optional<fin_app::SharedApp::Guard>& guard, std::uint64_t now);

// The thread's pass: as sync_loop's (its warnings, target "household": "Household sync failed:
// {}" and "Household sync: {} file(s) not merged"), but with the App let go between the pass's
// files. A pass already under way (the command's, let go between its files) is left to finish.
void background_pass(fin_app::SharedApp& shared, std::int64_t now_millis);

// Starts the household-sync thread over the App registered with the handle (first pass after
// 60 seconds, then every 180) among the loops; nothing when no App is registered.
void spawn_sync_thread(AppHandle& app, LoopThreads& loops);

}  // namespace vantry_desktop_lib::household_sync
