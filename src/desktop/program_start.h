#pragma once

// How every run of the program comes to its books: the window, the MCP server (`vantry --mcp`)
// and the command runner (tools/vantry-cmd) open the data folder's "vantry.db" and prepare the
// App through these two functions, so a setting stored in one run means the same in the others.
// What differs between the runs (the threads, the window, where events and notices go) is
// passed in.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/program_handle.h"
#include "fin_core/days.h"

namespace fin_app {
class App;
}
namespace fin_db {
class DbKeyStore;
}

namespace vantry_desktop_lib {

struct BooksOptions {
  // The day every date-dependent feature sees; none for the computer's local date.
  std::optional<fin_core::Day> today;
  // The MCP server keeps no log: it may run beside the window, which owns the log files.
  bool start_log = true;
};

// The books of an existing data folder, prepared as the window's set-up prepares them: the log
// started in its "Logs" (VANTRY_LOG exactly "debug" gives debug records; a log that cannot start
// is one line on standard error), "vantry.db" opened with the key store, the App's clock, its
// library folder (the stored choice, else "Vantry" in Documents, else in the data folder), the
// earlier statements moved into it once, its AI routing, the text recognizer, the connection
// hosts and the connection sources. The error is the store's own text.
[[nodiscard]] std::expected<fin_app::App, std::string> open_books(
    const std::filesystem::path& data_folder, fin_db::DbKeyStore& keys,
    const BooksOptions& options = {});

struct ProgramStart {
  // The window's own, or the runner's that writes them out.
  std::shared_ptr<Notifications> notifications;
  // Where events go while no window is attached; none for the window, which attaches itself.
  ProgramHandle::EventSink event_sink;
  // The usage file with its thread, the update check, the backup, household-sync, folder-watch
  // and recap-notice threads. Without them the found-update state is still registered, empty.
  bool background_threads = true;
};

// The data folder (none when it cannot be named) created, then the handle made ready for its
// first command: the folder, notifications and event sink set, the books of open_books (with
// the handle's fixed day, if any) registered behind their lock (fin_app::SharedApp), the found
// update, the empty pending bank link and the system scanners. The error is the text of what
// stopped it; nothing is registered before the books are open.
[[nodiscard]] std::expected<void, std::string> start_program(
    ProgramHandle& handle, const std::optional<std::filesystem::path>& data_folder,
    fin_db::DbKeyStore& keys, ProgramStart start);

}  // namespace vantry_desktop_lib
