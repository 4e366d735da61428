#include "fin_sync/folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fin_core/test_folder.h"

namespace fin_sync::folder {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::bytes_of;
using fin_core::testing::files_under;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kDevice = "a1a1a1a1a1a1a1a1";

fs::path device_folder(const TestFolder& folder) {
  return folder.path() / "devices" / std::string(kDevice);
}

TEST(FolderNames, DeviceIds) {
  const TestFolder folder;
  for (const std::string_view bad : {"", "A1", "g1", "a1-", "0123456789abcdef0123456789abcdef0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_device_id(bad));
    const auto dir = device_dir(folder.path(), bad);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().message, "bad device id");
    EXPECT_EQ(dir.error().code, std::errc::invalid_argument);
  }
  for (const std::string_view good : {"0", "ffffffffffffffffffffffffffffffff"}) {
    EXPECT_EQ(device_dir(folder.path(), good).value(), folder.path() / "devices" / good);
  }
}

TEST(FolderNames, NumbersAndNames) {
  EXPECT_EQ(batch_file_name(1), "000001.qvh");
  EXPECT_EQ(batch_file_name(1234567), "1234567.qvh");
  EXPECT_EQ(snapshot_file_name(1), "snap-000001.qvh");
  EXPECT_EQ(batch_file_name(18446744073709551615u), "18446744073709551615.qvh");
  EXPECT_EQ(parse_batch_name("18446744073709551615.qvh"), 18446744073709551615u);
  for (const std::string_view no : {"12345.qvh", "18446744073709551616.qvh", "000001.QVH",
                                    "+00001.qvh", "00000a.qvh", ".000001.qvh.tmp", "000001.qvh "}) {
    EXPECT_EQ(parse_batch_name(no), std::nullopt) << no;
  }
  EXPECT_EQ(parse_snapshot_name("snap-0000012.qvh"), 12u);
  for (const std::string_view no : {"000001.qvh", "Snap-000001.qvh", "snap-12.qvh", "snap-.qvh"}) {
    EXPECT_EQ(parse_snapshot_name(no), std::nullopt) << no;
  }
}

// Nothing touches the disk for a bad id.
TEST(FolderNames, BadDeviceIdTouchesNothing) {
  const TestFolder folder;
  const auto bytes = bytes_of("x");
  EXPECT_FALSE(write_batch_file(folder.path(), "../x", 1, bytes));
  EXPECT_FALSE(write_snapshot(folder.path(), "..", 1, bytes));
  EXPECT_FALSE(write_device_file(folder.path(), "A", "join.qvj", bytes));
  EXPECT_FALSE(batch_numbers(folder.path(), "/"));
  EXPECT_FALSE(prune_batches(folder.path(), "", 9));
  EXPECT_FALSE(latest_snapshot(folder.path(), "x"));
  EXPECT_FALSE(read_device_file(folder.path(), "x", "join.qvj"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(FolderListing, DeviceFolders) {
  const TestFolder folder;
  EXPECT_THAT(device_ids(folder.path()), IsEmpty());
  const fs::path devices = folder.path() / "devices";
  for (const char* name : {"b2", "a1", "A1", "xyz", "0123456789abcdef0123456789abcdef0"}) {
    fs::create_directories(devices / name);
  }
  fs::create_directories(folder.path() / "elsewhere");
  fs::create_symlink(folder.path() / "elsewhere", devices / "c3");
  fs::create_symlink(folder.path() / "missing", devices / "c4");
  write_file(devices / "d4", "a file, not a folder");
  fs::create_directories(devices / "\xff\xfe");
  EXPECT_THAT(device_ids(folder.path()), ElementsAre("a1", "b2", "c3"));
}

TEST(FolderListing, ChangeFilesCountByName) {
  const TestFolder folder;
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), IsEmpty());
  EXPECT_EQ(latest_snapshot(folder.path(), kDevice).value(), std::nullopt);
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir);
  for (const char* name :
       {"000003.qvh", "12.qvh", "000001.qvh", "snap-000002.qvh", ".000004.qvh.tmp", "join.qvj",
        "\xff"
        "00005.qvh"}) {
    write_file(dir / name, std::string("QVH1") + name);
  }
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), ElementsAre(1, 3));
  EXPECT_EQ(read_batch_file(folder.path(), kDevice, 3).value(), bytes_of("QVH1000003.qvh"));
  const auto missing = read_batch_file(folder.path(), kDevice, 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  // A file that doesn't begin as a change file does is refused from its first bytes.
  for (const std::string& text :
       {std::string(), std::string("QVH"), std::string("QVH2 and more"), std::string(4, '\0')}) {
    SCOPED_TRACE(text.size());
    write_file(dir / "000003.qvh", text);
    const auto refused = read_batch_file(folder.path(), kDevice, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "not a Vantry change file");
  }
}

TEST(FolderWrite, ChangeFileNumberIsUsedOnce) {
  const TestFolder folder;
  const auto path = write_batch_file(folder.path(), kDevice, 7, bytes_of("first"));
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, device_folder(folder) / "000007.qvh");
  const auto again = write_batch_file(folder.path(), kDevice, 7, bytes_of("second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "file number already used");
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(*path), "first");
  EXPECT_THAT(files_under(folder.path()), ElementsAre("devices/a1a1a1a1a1a1a1a1/000007.qvh"));

  // A dangling link under the name counts as used too.
  fs::create_symlink(folder.path() / "nowhere", device_folder(folder) / "000008.qvh");
  EXPECT_EQ(write_batch_file(folder.path(), kDevice, 8, bytes_of("x")).error().code,
            std::errc::file_exists);
}

int failing_rename(const char*, const char*) {
  errno = EIO;
  return -1;
}

TEST(FolderWrite, FailedRenameLeavesNoFinalFile) {
  const TestFolder folder;
  const auto previous = testing::set_rename(&failing_rename);
  const auto batch = write_batch_file(folder.path(), kDevice, 1, bytes_of("whole"));
  const auto snapshot = write_snapshot(folder.path(), kDevice, 2, bytes_of("whole"));
  testing::set_rename(previous);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().code, std::errc::io_error);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_THAT(files_under(folder.path()),
              ElementsAre("devices/a1a1a1a1a1a1a1a1/.000001.qvh.tmp",
                          "devices/a1a1a1a1a1a1a1a1/.snap-000002.qvh.tmp"));
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), IsEmpty());
  EXPECT_EQ(latest_snapshot(folder.path(), kDevice).value(), std::nullopt);

  // The next write of the number cuts the temporary file and starts again.
  write_file(device_folder(folder) / ".000001.qvh.tmp", "a much longer partial write");
  ASSERT_TRUE(write_batch_file(folder.path(), kDevice, 1, bytes_of("whole")));
  EXPECT_EQ(read_file(device_folder(folder) / "000001.qvh"), "whole");
  EXPECT_FALSE(fs::exists(device_folder(folder) / ".000001.qvh.tmp"));
}

TEST(FolderWrite, PruneRemovesUpToTheLimit) {
  const TestFolder folder;
  for (const std::uint64_t n : {1, 3, 4}) {
    ASSERT_TRUE(write_batch_file(folder.path(), kDevice, n, bytes_of("x")));
  }
  ASSERT_TRUE(write_snapshot(folder.path(), kDevice, 2, bytes_of("s")));
  EXPECT_EQ(prune_batches(folder.path(), kDevice, 3).value(), 2u);
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), ElementsAre(4));
  EXPECT_EQ(prune_batches(folder.path(), kDevice, 3).value(), 0u);
  EXPECT_EQ(prune_batches(folder.path(), "b2", 3).value(), 0u);  // no folder yet
  EXPECT_TRUE(fs::exists(device_folder(folder) / "snap-000002.qvh"));
}

TEST(FolderWrite, SnapshotReplacesOlderOnes) {
  const TestFolder folder;
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir);
  write_file(dir / "snap-000004.qvh", "QVH1four");
  write_file(dir / "snap-000012.qvh", "QVH1twelve");
  write_file(dir / "000003.qvh", "change");
  ASSERT_TRUE(write_snapshot(folder.path(), kDevice, 10, bytes_of("QVH1ten")));
  EXPECT_THAT(files_under(folder.path()), ElementsAre("devices/a1a1a1a1a1a1a1a1/000003.qvh",
                                                      "devices/a1a1a1a1a1a1a1a1/snap-000010.qvh",
                                                      "devices/a1a1a1a1a1a1a1a1/snap-000012.qvh"));
  const auto latest = latest_snapshot(folder.path(), kDevice).value();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->first, 12u);
  EXPECT_EQ(latest->second, bytes_of("QVH1twelve"));

  // The same number again replaces it.
  ASSERT_TRUE(write_snapshot(folder.path(), kDevice, 12, bytes_of("QVH1new twelve")));
  EXPECT_EQ(latest_snapshot(folder.path(), kDevice).value()->second, bytes_of("QVH1new twelve"));
  EXPECT_FALSE(fs::exists(dir / "snap-000010.qvh"));
}

TEST(FolderWrite, DeviceFilesAreReplacedWhole) {
  const TestFolder folder;
  EXPECT_EQ(read_device_file(folder.path(), kDevice, "join.qvj").error().code,
            std::errc::no_such_file_or_directory);
  ASSERT_TRUE(write_device_file(folder.path(), kDevice, "join.qvj", bytes_of("a longer one")));
  ASSERT_TRUE(write_device_file(folder.path(), kDevice, "join.qvj", bytes_of("short")));
  EXPECT_EQ(read_device_file(folder.path(), kDevice, "join.qvj").value(), bytes_of("short"));
  EXPECT_THAT(files_under(folder.path()), ElementsAre("devices/a1a1a1a1a1a1a1a1/join.qvj"));
  EXPECT_THAT(device_ids(folder.path()), ElementsAre(std::string(kDevice)));
}

}  // namespace
}  // namespace fin_sync::folder
