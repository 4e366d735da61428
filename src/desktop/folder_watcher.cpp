/*
 * Supplies the work for the folder watcher's passes and starts the thread that runs them.
 * spawn_folder_watch_thread looks up the shared App and hands folder_watch_loop a work object,
 * whose methods the loop calls back.
 */
#include "desktop/folder_watcher.h"

#include <fmt/format.h>

#include "desktop/bank/linking.h"
#include "desktop/bank/relay_transport.h"
#include "desktop/bank/token_store.h"
#include "desktop/commands/app_handle.h"
#include "desktop/keychain.h"
#include "fin_app/app.h"
#include "fin_app/filing/watch.h"
#include "fin_app/shared_app.h"
#include "fin_log/log.h"
#include "fin_log/sanitize.h"

namespace vantry_desktop_lib {

void ProgramFolderWatchWork::scan_watched_folders(fin_app::App& app) {
  (void)app.scan_watched_folders();
}

void ProgramFolderWatchWork::scan_receipt_folder(fin_app::App& app) {
  // The error ends here as a log line, so a failed pass does not stop the loop. Its text is
  // sanitized before it is logged.
  if (auto pass = app.scan_receipt_folder(); !pass) {
    fin_log::warn("receipts", fmt::format("Receipt folder pass failed: {}",
                                          fin_log::sanitize::sanitize(pass.error())));
  }
}

void ProgramFolderWatchWork::daily_bank_sync(fin_app::SharedApp& app) {
  bank::RelayTransport relay = bank::program_relay(states_);
  bank::KeychainTokenStore tokens(system_keychain());
  bank::daily_bank_sync(app, relay, tokens);
}

void spawn_folder_watch_thread(AppHandle& app, LoopThreads& loops) {
  fin_app::SharedApp* shared = app.states().get<fin_app::SharedApp>();
  if (shared == nullptr) return;
  // The thread keeps this pointer and the App's, so both must outlive it.
  const ManagedStates* states = &app.states();
  loops.start("folder watcher", [shared, states](LoopTime& time) {
    ProgramFolderWatchWork work(*states);
    folder_watch_loop(*shared, work, time);
  });
}

}  // namespace vantry_desktop_lib
