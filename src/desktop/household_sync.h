#pragma once

// The household-sync thread of the window program: every pass is one sync with the household
// folder, the same pass as the command household_sync_now.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/background.h"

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

// Starts the household-sync thread over the App registered with the handle (first pass after
// 60 seconds, then every 180) among the loops; nothing when no App is registered.
void spawn_sync_thread(AppHandle& app, LoopThreads& loops);

}  // namespace vantry_desktop_lib::household_sync
