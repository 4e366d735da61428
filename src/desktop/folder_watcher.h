#pragma once

// The program's folder watcher: the Inbox, the watched folders and the receipt folder, each pass
// on its own cadence of the loop (background.h), under the App's one lock.

#include "desktop/background.h"

namespace vantry_desktop_lib {

class AppHandle;
class ManagedStates;

class ProgramFolderWatchWork final : public InboxFolderWatchWork {
 public:
  // The states give the bank relay at each bank pass.
  explicit ProgramFolderWatchWork(const ManagedStates& states) : states_(states) {}

  // What the pass filed or failed is in the filing log and on each folder's stamp.
  void scan_watched_folders(fin_app::App& app) override;
  // A pass that fails is a warning under "receipts"; a folder that can't be read does nothing.
  void scan_receipt_folder(fin_app::App& app) override;
  // bank::daily_bank_sync over the program's relay and the keychain's saved sign-ins.
  void daily_bank_sync(fin_app::SharedApp& app) override;

 private:
  const ManagedStates& states_;
};

// Starts the folder-watcher thread among the loops over the App registered with the handle
// (set-up registers it first).
void spawn_folder_watch_thread(AppHandle& app, LoopThreads& loops);

}  // namespace vantry_desktop_lib
