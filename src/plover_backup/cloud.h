#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Which cloud drive, if any, a folder lies in, told from the path's text alone (nothing is read
// from the disk, the network or the environment).
namespace plover_backup::cloud {

// "iCloud Drive", "Dropbox", "OneDrive", "Google Drive", "Box", "a cloud storage service" for
// an unknown provider under a CloudStorage folder, or none.
[[nodiscard]] std::optional<std::string> cloud_service_of(const std::filesystem::path& folder);

}  // namespace plover_backup::cloud
