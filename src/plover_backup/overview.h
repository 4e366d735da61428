#pragma once

// What the backup page shows: the settings and status, the folder in use, when the next backup
// runs, the cloud drive holding the folder, and the backups found there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fin_core/local_time.h"
#include "plover_backup/files.h"
#include "plover_backup/schedule.h"

namespace plover_backup {

struct BackupOverview {
  BackupSettings settings;
  BackupStatus status;
  std::string folder;
  std::string default_folder;
  std::optional<fin_core::LocalDateTime> next_run;
  std::optional<std::string> cloud_service;
  std::vector<BackupFile> backups;

  // The reply text; "path contains invalid UTF-8 characters" when a backup's path is not text.
  [[nodiscard]] std::expected<std::string, std::string> to_json() const;
};

[[nodiscard]] BackupOverview overview(const BackupSettings& settings, const BackupStatus& status,
                                      const std::filesystem::path& default_folder,
                                      const Naming& naming, const fin_core::LocalDateTime& now);

}  // namespace plover_backup
