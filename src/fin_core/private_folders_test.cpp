/*
 * Makes real folders under a temporary root and reads their permission bits back to see which ones
 * the call set.
 */
#include "fin_core/private_folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "fin_core/test_folder.h"

namespace fin_core {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // 0 when stat fails, so a missing folder never matches 0700.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PrivateFolders, NewFoldersAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
  const testing::TestFolder root;
  ::chmod(root.path().c_str(), 0755);
  const fs::path deep = root.path() / "Exports" / "2026" / "March";
  EXPECT_FALSE(make_private_folders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  for (const fs::path& made : {root.path() / "Exports", root.path() / "Exports" / "2026", deep}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_EQ(mode_of(root.path()), 0755u);
  EXPECT_FALSE(make_private_folders(deep));  // already there

  std::ofstream(root.path() / "file") << "x";
  // Nothing exists at file/below, so the walk steps up to the file itself and stops there with the
  // error.
  EXPECT_EQ(make_private_folders(root.path() / "file" / "below"),
            std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace fin_core
