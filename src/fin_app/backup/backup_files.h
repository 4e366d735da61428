#pragma once

#include <filesystem>

#include "plover_backup/files.h"

namespace fin_app::backup {

// The backup folder used while the settings name none: "Backups" in the data folder.
[[nodiscard]] std::filesystem::path default_folder_in(const std::filesystem::path& base);

}  // namespace fin_app::backup
