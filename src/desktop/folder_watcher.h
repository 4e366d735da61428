#pragma once

// The program's folder watcher: the Inbox, the watched folders and the receipt folder, each pass
// on its own cadence of the loop (background.h), under the App's one lock.

#include "desktop/background.h"

namespace vantry_desktop_lib {

class AppHandle;

class ProgramFolderWatchWork final : public InboxFolderWatchWork {
 public:
  // What the pass filed or failed is in the filing log and on each folder's stamp.
  void scan_watched_folders(fin_app::App& app) override;
  // A pass that fails is a warning under "receipts"; a folder that can't be read does nothing.
  void scan_receipt_folder(fin_app::App& app) override;
  // No bank can be linked in this build, so there is nothing to sync.
  void daily_bank_sync(fin_app::App& app) override;
};

// Starts the folder-watcher thread over the App registered with the handle (set-up registers it
// first).
void spawn_folder_watch_thread(AppHandle& app);

}  // namespace vantry_desktop_lib
