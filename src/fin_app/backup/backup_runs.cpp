/*
 * Ties backups to the stored settings and status. A run reads both, writes the file, then stores a
 * status derived from the old one and the outcome; the scheduled run puts a due check in front,
 * and the run on request adds an overview behind. Two JSON values in the settings table carry the
 * state between calls. Any path through backup_status may write, because the first look stores the
 * moment the schedule starts from.
 */
#include "fin_app/backup/backup_runs.h"

#include <system_error>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/connections.h"
#include "fin_db/settings.h"
#include "plover_backup/overview.h"
#include "plover_backup/schedule.h"

namespace fin_app {

namespace {

constexpr std::string_view kSettingsKey = "backup.settings";
constexpr std::string_view kStatusKey = "backup.status";

plover_backup::Naming naming() {
  return plover_backup::Naming("vantry", "db");
}

// Something is there and it is not a folder (a link is judged by what it points at; a link
// pointing nowhere is something that is not a folder).
bool names_a_non_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow a link, so a link to nothing still counts as existing here,
  // while a path not there yet gives false and can be accepted as a folder to be made later.
  const auto own = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(own)) return false;
  const auto target = std::filesystem::status(path, ec);
  return ec || !std::filesystem::is_directory(target);
}

}  // namespace

namespace backup {

void install_connection_source(App& app) {
  // The lambda captures nothing and reads the settings at each call, so a folder changed later is
  // seen; with none chosen it gives nullopt, not the default folder.
  app.connection_sources().backup_folder =
      [](const App& books) -> std::expected<std::optional<std::string>, std::string> {
    APP_ASSIGN_OR_RETURN(plover_backup::BackupSettings settings, books.backup_settings());
    return std::move(settings.folder);
  };
}

}  // namespace backup

std::expected<plover_backup::BackupSettings, std::string> App::backup_settings() const {
  APP_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                       fin_db::settings::get(db_, kSettingsKey));
  return plover_backup::BackupSettings::from_json(text);
}

std::expected<plover_backup::BackupStatus, std::string> App::backup_status(
    const fin_core::LocalDateTime& now) {
  APP_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                       fin_db::settings::get(db_, kStatusKey));
  plover_backup::BackupStatus status = plover_backup::BackupStatus::from_json(text);
  if (!status.since) {
    // The first look at backups starts the schedule: no slot before it is ever due.
    status.since = now;
    APP_TRY(save_backup_status(status));
  }
  return status;
}

std::expected<void, std::string> App::save_backup_status(
    const plover_backup::BackupStatus& status) {
  APP_TRY(fin_db::settings::set(db_, kStatusKey, status.to_json()));
  return {};
}

std::expected<plover_backup::WrittenBackup, std::string> App::run_backup(
    const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now) {
  APP_ASSIGN_OR_RETURN(const plover_backup::BackupSettings settings, backup_settings());
  APP_ASSIGN_OR_RETURN(const plover_backup::BackupStatus status, backup_status(now));
  auto written = write_backup_file(plover_backup::folder_or_default(settings, default_folder),
                                   naming(), now, settings.keep);
  // Both outcomes are built on the previous status, so a failure keeps the last success, its file
  // and its size.
  const plover_backup::BackupStatus next =
      written ? status.record_success(now, *written) : status.record_failure(now, written.error());
  // The next due check reads this record: a failed attempt must be in it for the hour's wait
  // before a retry.
  APP_TRY(save_backup_status(next));
  return written;
}

std::expected<plover_backup::BackupOverview, std::string> App::back_up_now(
    const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now) {
  // A failed run ends here with its error; after a success the overview is read afresh and so
  // lists the new file.
  APP_TRY(run_backup(default_folder, now));
  return backup_overview(default_folder, now);
}

// An empty optional means no run was attempted, because it wasn't due or the settings or status
// couldn't be read; an engaged one holds the result of run_backup, success or error.
std::optional<std::expected<plover_backup::WrittenBackup, std::string>> App::run_scheduled_backup(
    const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now) {
  const auto settings = backup_settings();
  if (!settings) return std::nullopt;
  const auto status = backup_status(now);
  if (!status) return std::nullopt;
  if (!plover_backup::is_due(*settings, *status, now)) return std::nullopt;
  return run_backup(default_folder, now);
}

std::expected<plover_backup::BackupOverview, std::string> App::backup_overview(
    const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now) {
  APP_ASSIGN_OR_RETURN(const plover_backup::BackupSettings settings, backup_settings());
  APP_ASSIGN_OR_RETURN(const plover_backup::BackupStatus status, backup_status(now));
  return plover_backup::overview(settings, status, default_folder, naming(), now);
}

std::expected<plover_backup::BackupOverview, std::string> App::set_backup_settings(
    plover_backup::BackupSettings settings, const std::filesystem::path& default_folder,
    const fin_core::LocalDateTime& now) {
  APP_ASSIGN_OR_RETURN(const plover_backup::BackupSettings valid,
                       plover_backup::validate_settings(std::move(settings)));
  // The check uses the validated folder, already trimmed of blanks, and comes before the first
  // write, so refused settings leave both keys as they were.
  if (valid.folder && names_a_non_folder(*valid.folder)) {
    return std::unexpected(std::string("That backup location is a file, not a folder."));
  }
  APP_TRY(fin_db::settings::set(db_, kSettingsKey, valid.to_json()));
  // A changed schedule counts from now: the slots up to this moment are not due. The stored
  // status is read as it is (backup_status would first store a `since` only to replace it).
  APP_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                       fin_db::settings::get(db_, kStatusKey));
  plover_backup::BackupStatus status = plover_backup::BackupStatus::from_json(text);
  // Only the start moves; the record of the last attempt and success stays.
  status.since = now;
  APP_TRY(save_backup_status(status));
  return backup_overview(default_folder, now);
}

}  // namespace fin_app
