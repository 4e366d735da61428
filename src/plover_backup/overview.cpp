/*
 * Gathers what the backup page shows from the settings, the status and the caller's clock, and
 * turns it into JSON text.
 */
#include "plover_backup/overview.h"

#include "fin_core/text.h"
#include "plover_backup/cloud.h"
#include "plover_backup/records_json.h"

namespace plover_backup {

std::expected<std::string, std::string> BackupOverview::to_json() const {
  // One bad path refuses the whole reply: written out, its bad bytes would become U+FFFD and the
  // text would no longer name the file.
  for (const BackupFile& file : backups) {
    if (!fin_core::text::is_valid_utf8(file.path.native())) {
      return std::unexpected("path contains invalid UTF-8 characters");
    }
  }
  return fin_json::json_to_text(*this);
}

BackupOverview overview(const BackupSettings& settings, const BackupStatus& status,
                        const std::filesystem::path& default_folder, const Naming& naming,
                        const fin_core::LocalDateTime& now) {
  const std::filesystem::path folder = folder_or_default(settings, default_folder);
  BackupOverview out{settings,
                     status,
                     path_text(folder),
                     path_text(default_folder),
                     std::nullopt,
                     cloud::cloud_service_of(folder),
                     list_backups(folder, naming)};
  // A backup still owed shows now, because next_run alone would skip to the slot after it.
  out.next_run = is_due(settings, status, now) ? std::optional(now) : next_run(settings, now);
  return out;
}

}  // namespace plover_backup
