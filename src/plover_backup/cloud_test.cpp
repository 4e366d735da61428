/*
 * Runs a table of paths through cloud_service_of; the paths need not exist, since the answer comes
 * from their text.
 */
#include "plover_backup/cloud.h"

#include <gtest/gtest.h>

namespace plover_backup::cloud {
namespace {

TEST(CloudTest, ServiceOfAFolder) {
  // A folder name must match whole or go on with " - ": "OneDrive - " has 11 characters, 8 for the
  // name and 3 for the separator, and counts, while OneDriveBackups and OneDrive-Example don't.
  // Under CloudStorage the beginning of the next name is enough. Names are tried from the root
  // down and the first hit decides, hence OneDrive for OneDrive/Dropbox. The byte 0xFF is not
  // UTF-8, so that name is dropped before the search and Backups is taken as the provider; a path
  // that ends at CloudStorage has no service.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/ann/OneDrive - Example Corp/Backups", "OneDrive"},
      {"/home/ann/onedrive/Backups", "OneDrive"},
      {"/home/ann/OneDrive - ", "OneDrive"},
      {"/home/ann/OneDriveBackups", std::nullopt},
      {"/home/ann/OneDrive-Example", std::nullopt},
      {"/Users/ann/Library/CloudStorage/GoogleDrive-ann@example.com/My Drive", "Google Drive"},
      {"/Users/ann/Library/CloudStorage/SomeProvider-ann", "a cloud storage service"},
      {"/Users/ann/Library/cloudstorage/x", "a cloud storage service"},
      {"/Users/ann/Library/CloudStorage/Dropbox", "Dropbox"},
      {"/Users/ann/Library/CloudStorage/OneDrive-Personal", "OneDrive"},
      {"/Users/ann/Library/CloudStorage/Google Drive-ann", "Google Drive"},
      {"/Users/ann/Library/CloudStorage/Box-Box", "Box"},
      {"/Users/ann/Library/CloudStorage/iCloudDrive", "iCloud Drive"},
      {"/Users/ann/Library/CloudStorage", std::nullopt},
      {"/Users/ann/Library/Mobile Documents/com~apple~CloudDocs", "iCloud Drive"},
      {"/home/ann/iCloudDrive", "iCloud Drive"},
      {"/home/ann/iCloud Drive/b", "iCloud Drive"},
      {"/home/ann/Google Drive/My Drive/b", "Google Drive"},
      {"/home/ann/My Drive", "Google Drive"},
      {"/home/ann/Dropbox (Personal)", std::nullopt},
      {"/home/ann/Dropbox - Family/b", "Dropbox"},
      {"/home/ann/OneDrive/Dropbox/b", "OneDrive"},
      {"/home/ann/Dropbox/OneDrive/b", "Dropbox"},
      {"/home/ann/Box Sync", "Box"},
      {"/home/ann/box", "Box"},
      {"/home/ann/Boxes", std::nullopt},
      {"//home///ann/./Dropbox/", "Dropbox"},
      {"relative/DROPBOX", "Dropbox"},
      {"/home/ann/\xff/Dropbox", "Dropbox"},
      {"/home/ann/CloudStorage/\xff/Backups", "a cloud storage service"},  // the name is left out
      {"/Backups", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"C:\\Users\\ann\\Dropbox", std::nullopt},  // one name on Linux
  };
  for (const auto& [path, service] : cases) EXPECT_EQ(cloud_service_of(path), service) << path;
}

}  // namespace
}  // namespace plover_backup::cloud
