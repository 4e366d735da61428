#pragma once

// The shell's side of the database backups: the default folder, the bodies of the backup page's
// commands, and the backup thread's pass that runs a scheduled backup and tells the user once
// when scheduled backups start failing. What a backup is and when one is due belongs to the App;
// this module assembles the inputs and holds the App lock only around the App's calls, never
// while the file manager starts, while logging or while notifying.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plover_backup {
struct BackupOverview;
struct BackupSettings;
}  // namespace plover_backup

namespace vantry_desktop_lib {

class AppHandle;
class LoopThreads;
class Opener;

namespace backups {

inline constexpr std::string_view kLogTarget = "backup";
inline constexpr std::string_view kFailedTitle = "Vantry";
inline constexpr std::string_view kFailedBody =
    "A scheduled backup didn't work. Open Settings, Backups to see why.";

// "Backups" in the handle's data folder; an error while the data folder is not known.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_backup_folder(
    AppHandle& app);

// The commands backup_overview and set_backup_settings.
[[nodiscard]] std::expected<plover_backup::BackupOverview, std::string> backup_overview(
    AppHandle& app);
[[nodiscard]] std::expected<plover_backup::BackupOverview, std::string> set_backup_settings(
    AppHandle& app, plover_backup::BackupSettings settings);

// The folder backups go to, made with its parents after the lock is released, then shown.
[[nodiscard]] std::expected<void, std::string> open_backup_folder(AppHandle& app, Opener& opener);
// The command open_backup_folder, through xdg-open.
[[nodiscard]] std::expected<void, std::string> open_backup_folder_command(AppHandle& app);

// One pass of the backup thread: a due backup is run; a written one is an info record, a failed
// one a warning and, when the status held no earlier failure, one notification.
void run_due_backup(AppHandle& app);

// Starts the backup thread among the loops (first pass after 30 seconds, then every minute).
void spawn_backup_thread(AppHandle& app, LoopThreads& loops);

}  // namespace backups
}  // namespace vantry_desktop_lib
