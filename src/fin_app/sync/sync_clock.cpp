/*
 * Gives this computer its device id and clock for household sync, kept as the settings sync.device
 * and sync.clock, and switches the recording of local changes on and off. Loading the clock asks
 * for the id first, and a loaded or new clock is stored only when save_sync_clock is called.
 * Beginning a household sync turns recording on and seeds the outbox under one transaction.
 */
#include "fin_app/sync/sync_clock.h"

#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_sync/pair.h"
#include "fin_sync/settings.h"

namespace fin_app {

std::optional<Hlc> first_readable_clock(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& stored) {
  for (const auto& [key, text] : stored) {
    if (!text) continue;
    if (auto stamp = Hlc::read_json(*text)) return std::move(*stamp);
  }
  return std::nullopt;
}

namespace sync {

std::string new_device_id() {
  return fin_sync::pair::hex(fin_sync::pair::random_bytes(8));
}

}  // namespace sync

// --- Device id, clock and recording -----------------------------------------------------------

std::expected<std::string, std::string> App::device_id() {
  APP_ASSIGN_OR_RETURN(
      auto id, fin_db::settings::insert_if_absent(db_, "sync.device", sync::new_device_id()));
  return id;
}

std::expected<fin_sync::Clock, std::string> App::load_sync_clock() {
  APP_ASSIGN_OR_RETURN(const auto id, device_id());
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "sync.clock"));
  if (stored) {
    // A stored clock that doesn't read, or whose last stamp names another device, gives way to a
    // new one under this id.
    if (auto clock = fin_sync::Clock::read_json(*stored); clock && clock->last.dev == id) {
      return std::move(*clock);
    }
  }
  return fin_sync::Clock::new_(id);
}

std::expected<void, std::string> App::save_sync_clock(const fin_sync::Clock& clock) {
  APP_TRY(fin_db::settings::set(db_, "sync.clock", fin_json::json_to_text(clock)));
  return {};
}

std::expected<void, std::string> App::set_sync_recording(bool on) {
  if (on) {
    // The keys are stored before the switch goes on; turning recording off leaves them as they
    // are.
    std::vector<std::string> keys;
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      keys.emplace_back(setting.key);
    }
    APP_TRY(fin_db::outbox::set_synced_setting_keys(db_, keys));
  }
  APP_TRY(fin_db::outbox::set_sync_on(db_, on));
  return {};
}

std::expected<void, std::string> App::begin_household_sync() {
  // An early return on an error skips the commit, which covers the switch and the seeding
  // together.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  if (auto on = set_sync_recording(true); !on) return on;
  APP_TRY(fin_db::outbox::seed_outbox(db_));
  APP_TRY(tx.commit());
  return {};
}

}  // namespace fin_app
