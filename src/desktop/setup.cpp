#include "desktop/setup.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/bank_link.h"
#include "desktop/config.h"
#include "desktop/crash.h"
#include "desktop/deep_link.h"
#include "desktop/folder_watcher.h"
#include "desktop/install_key.h"
#include "desktop/program_handle.h"
#include "desktop/backups.h"
#include "desktop/commands/scanners.h"
#include "desktop/recap_notice.h"
#include "desktop/shell.h"
#include "desktop/text_recognition.h"
#include "desktop/updates.h"
#include "desktop/usage/usage_store.h"
#include "fin_app/app.h"
#include "fin_app/backup/backup_runs.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/home/connections.h"
#include "fin_app/filing/library.h"
#include "fin_app/shared_app.h"
#include "fin_db/open.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "vantry_desktop_lib";

std::unexpected<std::string> stop(std::string error) {
  write_startup_error(fmt::format("Vantry could not start: {}", error));
  return std::unexpected(std::move(error));
}

// The payload of "deep-link://new-url": a JSON list of URL texts; none for anything else.
std::optional<std::vector<std::string>> url_list(std::string_view payload_json) {
  auto value = fin_json::json_read_value(payload_json);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const fin_json::Value& item : value->as_array()) {
    if (!item.is_string()) return std::nullopt;
    urls.push_back(item.as_string());
  }
  return urls;
}

}  // namespace

std::optional<fs::path> documents_folder() {
  // From the XDG user directories; GLib reads them once per process.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents == nullptr || *documents == '\0') return std::nullopt;
  return fs::path(documents);
}

std::expected<void, std::string> setup_app(ProgramHandle& app, Shell& shell,
                                           const std::optional<fs::path>& data_folder,
                                           fin_db::DbKeyStore& keys) {
  if (!data_folder) {
    return stop(
        "no data folder can be named on this computer (neither XDG_DATA_HOME nor HOME is set)");
  }
  std::error_code created;
  fs::create_directories(*data_folder, created);
  if (created) {
    return stop(fmt::format("could not create the data folder {}: {}", data_folder->string(),
                            created.message()));
  }
  app.set_data_folder(*data_folder);
  app.set_notifications(shell.notifications());

  const char* log_level = std::getenv("VANTRY_LOG");
  const unsigned verbosity = log_level != nullptr && std::string_view(log_level) == "debug";
  if (auto started = fin_log::init(*data_folder / "Logs", verbosity); !started) {
    fmt::print(stderr, "could not start the log: {}\n", started.error());
    std::fflush(stderr);
  }

  auto conn = fin_db::open_encrypted(*data_folder / "vantry.db", keys);
  if (!conn) return stop(std::move(conn.error()));
  fin_log::info(kTarget, fmt::format("Vantry {} opened its database", app.version()));

  fin_app::App books(std::move(*conn));
  books.with_library_folder(fin_app::library::default_folder(documents_folder(), *data_folder));
  // A statement file that can't be moved now stays where it is and is tried again next start.
  if (auto moved = books.move_earlier_statements(
          fin_app::library::earlier_statements_folder(*data_folder));
      !moved) {
    fmt::print(stderr, "could not move earlier statements: {}\n", moved.error());
    std::fflush(stderr);
  }
  books.apply_ai_routing();
  books.set_text_recognizer(TesseractOcr::create());
  books.set_connection_hosts(connection_hosts());
  fin_app::backup::install_connection_source(books);
  fin_app::bank::install_connection_source(books);

  ManagedStates& states = app.states();
  states.manage(std::make_shared<fin_app::SharedApp>(std::move(books)));
  // Counting starts here; commands that came earlier leave no trace.
  usage_counting::open_usage_file(app, *data_folder);
  // Found is registered before any check can run; the update thread only with an address.
  updates::spawn_startup_update_check(app);
  backups::spawn_backup_thread(app);
  spawn_folder_watch_thread(app);
  // Like the update thread, only in a build that has the service to send notices through.
  if (!service_base_address().empty()) recap_notice::spawn_notice_thread(app);
  states.manage(std::make_shared<bank::PendingLink>());
  states.manage(system_scanners());

  // Registered before the link of the start is looked at, and kept for the life of the process.
  shell.listen("deep-link://new-url", [&shell, &states](std::string_view payload) {
    if (auto urls = url_list(payload)) {
      handle_open_url(shell.link_shell(), states.get<bank::PendingLink>(), *urls);
    }
  });
  if (auto link = shell.deep_links().current()) {
    handle_open_url(shell.link_shell(), states.get<bank::PendingLink>(), {*link});
  }
  return {};
}

}  // namespace vantry_desktop_lib
