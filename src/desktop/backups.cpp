/*
 * Serves the backup page's commands and the backup thread by passing the App a folder and the
 * local time. The commands and the pass first ask default_backup_folder and stop if it fails, then
 * do their App work in one lambda given to frame::with_app. What the lambda returns is all that
 * later steps use, so opening, logging and notifying need no App access.
 */
#include "desktop/backups.h"

#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/background.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "desktop/opener.h"
#include "fin_app/backup/backup_files.h"
#include "fin_core/local_time.h"
#include "fin_core/text.h"
#include "fin_log/log.h"
#include "plover_backup/overview.h"
#include "plover_backup/schedule.h"

namespace vantry_desktop_lib::backups {

std::expected<std::filesystem::path, std::string> default_backup_folder(AppHandle& app) {
  const std::filesystem::path data = app.data_folder();
  if (data.empty()) return std::unexpected(std::string("The data folder isn't known yet."));
  return fin_app::backup::default_folder_in(data);
}

std::expected<plover_backup::BackupOverview, std::string> backup_overview(AppHandle& app) {
  auto folder = default_backup_folder(app);
  if (!folder) return std::unexpected(std::move(folder).error());
  return frame::with_app(
      app, [&](fin_app::App& books) { return books.backup_overview(*folder, app.local_now()); });
}

std::expected<plover_backup::BackupOverview, std::string> set_backup_settings(
    AppHandle& app, plover_backup::BackupSettings settings) {
  auto folder = default_backup_folder(app);
  if (!folder) return std::unexpected(std::move(folder).error());
  // The lambda moves settings away, so it is good for one call only.
  return frame::with_app(app, [&](fin_app::App& books) {
    return books.set_backup_settings(std::move(settings), *folder, app.local_now());
  });
}

std::expected<void, std::string> open_backup_folder(AppHandle& app, Opener& opener) {
  auto fallback = default_backup_folder(app);
  if (!fallback) return std::unexpected(std::move(fallback).error());
  // The return type is spelled out because std::unexpected and a path can't be deduced as one
  // type.
  auto folder = frame::with_app(
      app, [&](fin_app::App& books) -> std::expected<std::filesystem::path, std::string> {
        auto settings = books.backup_settings();
        if (!settings) return std::unexpected(std::move(settings).error());
        return plover_backup::folder_or_default(*settings, *fallback);
      });  // unlocked here
  if (!folder) return std::unexpected(std::move(folder).error());
  std::error_code made;
  std::filesystem::create_directories(*folder, made);
  // The error code decides, not the return value: create_directories returns false without an
  // error when the folder already exists.
  if (made)
    return std::unexpected(fmt::format("Couldn't open the backup folder: {}", made.message()));
  return open_in_explorer(opener, fin_core::text::to_valid_utf8(folder->string()));
}

std::expected<void, std::string> open_backup_folder_command(AppHandle& app) {
  XdgOpener opener;
  return open_backup_folder(app, opener);
}

void run_due_backup(AppHandle& app) {
  const auto folder = default_backup_folder(app);
  // Without a folder the pass ends silently, and a later pass tries again.
  if (!folder) return;
  bool failed_before = false;
  auto outcome = frame::with_app(app, [&](fin_app::App& books) {
    // Must come before the run, which records its own failure in the same status: read afterwards,
    // a first failure would look like an old one and never be shown. If the overview can't be
    // read, failed_before stays false and a failure is shown.
    if (auto overview = books.backup_overview(*folder, app.local_now())) {
      failed_before = overview->status.last_error.has_value();
    }
    return books.run_scheduled_backup(*folder, app.local_now());
  });                    // unlocked here
  // Two layers: an empty outcome means nothing ran, while a filled one holds either the written
  // backup or the error text.
  if (!outcome) return;  // not due
  if (*outcome) {
    fin_log::info(kLogTarget, fmt::format("Scheduled backup saved ({} bytes, {} old removed)",
                                          (*outcome)->bytes, (*outcome)->removed.size()));
    return;
  }
  fin_log::warn(kLogTarget, fmt::format("Scheduled backup failed: {}", outcome->error()));
  // Told once per run of failures: a failure recorded before means the user was told then.
  if (!failed_before) (void)app.notifications().show(kFailedTitle, kFailedBody);
}

namespace {

class BackupPasses final : public BackupWork {
 public:
  explicit BackupPasses(AppHandle& app) : app_(app) {}
  // The qualifier is needed: the bare name would find this member, which takes no argument.
  void run_due_backup() override { backups::run_due_backup(app_); }

 private:
  AppHandle& app_;
};

}  // namespace

void spawn_backup_thread(AppHandle& app, LoopThreads& loops) {
  // The thread keeps a reference to app, so the handle must outlive the loops.
  loops.start("backup", [&app](LoopTime& time) {
    BackupPasses work(app);
    backup_loop(work, time);
  });
}

}  // namespace vantry_desktop_lib::backups
