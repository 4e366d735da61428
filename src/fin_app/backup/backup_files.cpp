/*
 * Copies the open database into a backup folder: begin_backup supplies a partial path, VACUUM INTO
 * fills it, and finish_backup turns the outcome into a finished backup or an error.
 */
#include "fin_app/backup/backup_files.h"

#include "fin_app/app.h"
#include "fin_db/vacuum.h"

namespace fin_app {

namespace backup {

std::filesystem::path default_folder_in(const std::filesystem::path& base) {
  return base / "Backups";
}

}  // namespace backup

std::expected<plover_backup::WrittenBackup, std::string> App::write_backup_file(
    const std::filesystem::path& folder, const plover_backup::Naming& naming,
    const fin_core::LocalDateTime& start, std::uint32_t keep) {
  auto pending = plover_backup::begin_backup(folder, naming, start);
  if (!pending) return std::unexpected(std::move(pending).error());
  std::expected<void, std::string> copy;
  if (auto copied = fin_db::vacuum_into(db_, pending->partial_path); !copied) {
    copy = std::unexpected(fin_db::db_error_text(copied.error()));
  }
  // A failed copy is passed on rather than returned, so that finish_backup runs after every
  // begin_backup that succeeded.
  return plover_backup::finish_backup(*pending, std::move(copy), keep);
}

}  // namespace fin_app
