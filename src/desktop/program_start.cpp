/*
 * Brings a run from a data folder path to a handle that can answer commands. start_program creates
 * the folder, sets up the handle, and has open_books turn the folder and key store into a
 * configured App. That App then moves into the handle's states, where commands and background
 * loops share it. Failures that leave no usable books come back as text, while a log that won't
 * start or statements that can't be moved only print a line and the start goes on.
 */
#include "desktop/program_start.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "desktop/backups.h"
#include "desktop/bank_link.h"
#include "desktop/commands/scanners.h"
#include "desktop/config.h"
#include "desktop/folder_watcher.h"
#include "desktop/household_sync.h"
#include "desktop/install_key.h"
#include "desktop/recap_notice.h"
#include "desktop/setup.h"
#include "desktop/text_recognition.h"
#include "desktop/updates.h"
#include "desktop/usage/usage_store.h"
#include "fin_app/app.h"
#include "fin_app/assistant/ai_settings.h"
#include "fin_app/assistant/suggestions.h"
#include "fin_app/backup/backup_runs.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/filing/library.h"
#include "fin_app/home/connections.h"
#include "fin_app/shared_app.h"
#include "fin_app/sync/household_sync.h"
#include "fin_db/open.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "vantry_desktop_lib";

void start_log(const fs::path& data_folder) {
  const char* log_level = std::getenv("VANTRY_LOG");
  // The comparison becomes 0 or 1: "debug" gives 1, while "DEBUG", an empty value or an unset
  // variable gives 0.
  const unsigned verbosity = log_level != nullptr && std::string_view(log_level) == "debug";
  // A failed start goes to standard error because the log itself is what is missing, and it does
  // not keep the books from opening.
  if (auto started = fin_log::init(data_folder / "Logs", verbosity); !started) {
    fmt::print(stderr, "could not start the log: {}\n", started.error());
    std::fflush(stderr);
  }
}

}  // namespace

std::expected<fin_app::App, std::string> open_books(const fs::path& data_folder,
                                                    fin_db::DbKeyStore& keys,
                                                    const BooksOptions& options) {
  // Comes before the database is opened so that the record of the opening already has a log to go
  // to.
  if (options.start_log) start_log(data_folder);

  auto conn = fin_db::open_encrypted(data_folder / "vantry.db", keys);
  if (!conn) return std::unexpected(std::move(conn.error()));
  fin_log::info(kTarget, fmt::format("Vantry {} opened its database", app_config().version_text));

  fin_app::App books(std::move(*conn));
  // The day is captured by value, since the clock is called long after the options are gone.
  // Without a fixed day the App keeps the clock it was built with.
  if (options.today) books.set_clock([day = *options.today] { return day; });
  // Must precede the move below, which puts the earlier statements into this folder.
  books.with_library_folder(fin_app::library::default_folder(documents_folder(), data_folder));
  // A statement file that can't be moved now stays where it is and is tried again next start.
  if (auto moved =
          books.move_earlier_statements(fin_app::library::earlier_statements_folder(data_folder));
      !moved) {
    fmt::print(stderr, "could not move earlier statements: {}\n", moved.error());
    std::fflush(stderr);
  }
  // From here to the return the App is still a local that no other thread can reach, so it is
  // configured without a lock.
  books.apply_ai_routing();
  books.set_text_recognizer(TesseractOcr::create());
  books.set_connection_hosts(connection_hosts());
  fin_app::backup::install_connection_source(books);
  fin_app::bank::install_connection_source(books);
  fin_app::ai_settings::install_connection_source(books);
  fin_app::assistant::install_connection_source(books);
  fin_app::sync::install_connection_source(books);
  return books;
}

std::expected<void, std::string> start_program(ProgramHandle& handle,
                                               const std::optional<fs::path>& data_folder,
                                               fin_db::DbKeyStore& keys, ProgramStart start) {
  // Checked before anything is touched: on this error neither the disk nor the handle has changed.
  if (!data_folder) {
    return std::unexpected(std::string(
        "no data folder can be named on this computer (neither XDG_DATA_HOME nor HOME is set)"));
  }
  std::error_code created;
  // A folder that already exists is not an error here. The error_code overload turns a failure
  // into the text below instead of an exception.
  fs::create_directories(*data_folder, created);
  if (created) {
    return std::unexpected(fmt::format("could not create the data folder {}: {}",
                                       data_folder->string(), created.message()));
  }
  // These settings stay on the handle even if the books then fail to open; only the states wait
  // for that success.
  handle.set_data_folder(*data_folder);
  handle.set_notifications(std::move(start.notifications));
  // An empty sink is skipped, so it does not replace one the handle was given earlier.
  if (start.event_sink) handle.set_event_sink(std::move(start.event_sink));

  auto books = open_books(*data_folder, keys,
                          BooksOptions{.today = handle.fixed_today(), .start_log = true});
  if (!books) return std::unexpected(std::move(books.error()));

  ManagedStates& states = handle.states();
  // The books are registered before any loop starts, because a loop such as the recap notice looks
  // them up through the handle.
  states.manage(std::make_shared<fin_app::SharedApp>(std::move(*books)));
  if (start.background_threads) {
    // Counting starts here; commands that came earlier leave no trace.
    LoopThreads& loops = handle.loops();
    usage_counting::open_usage_file(handle, *data_folder, loops);
    // Found is registered before any check can run; the update thread only with an address.
    updates::spawn_startup_update_check(handle, loops);
    backups::spawn_backup_thread(handle, loops);
    household_sync::spawn_sync_thread(handle, loops);
    spawn_folder_watch_thread(handle, loops);
    // Like the update thread, only in a build that has the service to send notices through.
    if (!service_base_address().empty()) recap_notice::spawn_notice_thread(handle, loops);
  } else {
    // With threads, the update check registers this state itself; this branch does not call it, so
    // the state is added here.
    states.manage(std::make_shared<updates::Found>());
  }
  // This and the scanners are registered in both cases, but after the loops have started, so a
  // loop must not count on finding them in its first pass.
  states.manage(std::make_shared<bank::PendingLink>());
  states.manage(system_scanners());
  return {};
}

}  // namespace vantry_desktop_lib
