/*
 * Registers the backup page's commands by name and holds the bodies that join the dialogs, the
 * backups helpers and the App. Results are a std::expected whose error is already text. The bodies
 * that touch the books settle their folder or check their input first, then do one App operation
 * inside frame::with_app.
 */
#include "desktop/commands/backup_commands.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/backups.h"
#include "desktop/commands/frame.h"
#include "desktop/dialogs.h"
#include "desktop/setup.h"
#include "fin_app/backup/backup.h"
#include "fin_app/backup/backup_json.h"
#include "fin_core/local_time.h"
#include "fin_core/text.h"
#include "fin_log/log.h"
#include "plover_backup/records_json.h"

namespace vantry_desktop_lib {
namespace {

// The picker waits on the command's task; nothing is locked or stored.
std::expected<std::optional<std::string>, std::string> choose_backup_folder(AppHandle& app) {
  auto picked =
      app.dialogs().pick_folder({"Choose a folder for Vantry backups", documents_folder()});
  // A picker that failed is an error; one that gave no folder is a success holding an empty
  // optional.
  if (!picked) return std::unexpected(std::move(picked).error());
  if (!*picked) return std::optional<std::string>();
  // A Linux path may hold bytes that aren't UTF-8, so it is made valid before it leaves as text.
  return std::optional<std::string>(fin_core::text::to_valid_utf8((*picked)->string()));
}

std::expected<plover_backup::BackupOverview, std::string> back_up_now(AppHandle& app) {
  auto folder = backups::default_backup_folder(app);
  if (!folder) return std::unexpected(std::move(folder).error());
  // local_now() is called inside the lambda, so the backup gets the time at which the books are
  // reached, not the time at which the command began.
  auto overview = frame::with_app(
      app, [&](fin_app::App& books) { return books.back_up_now(*folder, app.local_now()); });
  if (!overview) {
    fin_log::warn(backups::kLogTarget, fmt::format("Back up now failed: {}", overview.error()));
  }
  return overview;
}

std::expected<std::string, std::string> export_backup(AppHandle& app) {
  const std::filesystem::path folder = app.data_folder() / "Exports";
  return frame::with_app(app, [&](fin_app::App& books) { return books.export_backup(folder); });
}

std::expected<fin_app::RestoreReport, std::string> restore_backup(AppHandle& app,
                                                                  std::vector<std::uint8_t> bytes) {
  const std::string text(bytes.begin(), bytes.end());
  // Checked before the lock: a file that is no text never holds up the books.
  if (!fin_core::text::is_valid_utf8(text)) {
    // A file starting with the bytes FF FE, as UTF-16 text often does, stops here; the two bytes
    // of {} are valid text and go on to the App.
    return std::unexpected(std::string("That file isn't a Vantry backup."));
  }
  return frame::with_app(app, [&](fin_app::App& books) { return books.restore_backup(text); });
}

}  // namespace

void add_backup_commands(CommandHandlers& handlers) {
  handlers.add("backup_overview", frame::handle_command<&backups::backup_overview>());
  handlers.add("set_backup_settings",
               frame::handle_command<&backups::set_backup_settings, "settings">());
  handlers.add("open_backup_folder", frame::handle_command<&backups::open_backup_folder_command>());
  handlers.add("choose_backup_folder", frame::task_command<&choose_backup_folder>());
  handlers.add("back_up_now", frame::locked_body_command<&back_up_now>());
  handlers.add("export_backup", frame::locked_body_command<&export_backup>());
  // "bytes" names the argument for the one parameter after app.
  handlers.add("restore_backup", frame::locked_body_command<&restore_backup, "bytes">());
}

}  // namespace vantry_desktop_lib
