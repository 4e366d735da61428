/*
 * Checks the household folder code against real temporary folders: how names map to numbers, what
 * a listing counts, which files a read refuses, and what writing, pruning and clearing away leave
 * behind. The tests lay files out with plain filesystem calls or with the write functions, then
 * compare both the returned value and the state of the disk. Failures that a disk won't give on
 * demand come from two replaceable hooks, one for listing and one for renaming. A test that sets a
 * hook puts the previous one back before it checks the results, because a failing ASSERT leaves
 * the test at once.
 */
#include "fin_sync/folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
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

// Spells the layout out by hand instead of calling device_dir, so a change of layout in the code
// shows up as a failure here. It creates nothing; tests that need the folder make it themselves.
fs::path device_folder(const TestFolder& folder) {
  return folder.path() / "devices" / std::string(kDevice);
}

TEST(FolderNames, DeviceIds) {
  const TestFolder folder;
  // One case for each way to fail: empty, upper case, a letter past f, a character that is no
  // digit, and 33 digits, which is too long.
  for (const std::string_view bad : {"", "A1", "g1", "a1-", "0123456789abcdef0123456789abcdef0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_device_id(bad));
    const auto dir = device_dir(folder.path(), bad);
    // An ASSERT, since the next lines call error(), which may be used only when there is no value.
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().message, "bad device id");
    EXPECT_EQ(dir.error().code, std::errc::invalid_argument);
  }
  // A single digit is enough, so short ids need no padding, and the long run of f is still within
  // the length limit.
  for (const std::string_view good : {"0", "ffffffffffffffffffffffffffffffff"}) {
    EXPECT_EQ(device_dir(folder.path(), good).value(), folder.path() / "devices" / good);
  }
}

// Numbers are padded to at least six digits and simply grow longer after that, so 1234567 keeps
// all seven. The largest 64-bit number must survive the trip to a name and back.
TEST(FolderNames, NumbersAndNames) {
  EXPECT_EQ(batch_file_name(1), "000001.qvh");
  EXPECT_EQ(batch_file_name(1234567), "1234567.qvh");
  EXPECT_EQ(snapshot_file_name(1), "snap-000001.qvh");
  EXPECT_EQ(batch_file_name(18446744073709551615u), "18446744073709551615.qvh");
  EXPECT_EQ(parse_batch_name("18446744073709551615.qvh"), 18446744073709551615u);
  // In turn: five digits, one more than 64 bits can hold, an upper-case ending, a sign, a letter
  // among the digits, a temporary's name, and a trailing space. Accepting one of these would let a
  // stray file pass for a numbered one.
  for (const std::string_view no : {"12345.qvh", "18446744073709551616.qvh", "000001.QVH",
                                    "+00001.qvh", "00000a.qvh", ".000001.qvh.tmp", "000001.qvh "}) {
    EXPECT_EQ(parse_batch_name(no), std::nullopt) << no;
  }
  // Seven digits with leading zeros still parse, so two different names can stand for the same
  // number: snap-000012.qvh is 12 as well.
  EXPECT_EQ(parse_snapshot_name("snap-0000012.qvh"), 12u);
  for (const std::string_view no : {"000001.qvh", "Snap-000001.qvh", "snap-12.qvh", "snap-.qvh"}) {
    EXPECT_EQ(parse_snapshot_name(no), std::nullopt) << no;
  }
}

// Nothing touches the disk for a bad id.
TEST(FolderNames, BadDeviceIdTouchesNothing) {
  const TestFolder folder;
  const auto bytes = bytes_of("x");
  // Ids such as "../x" and ".." would lead out of the devices folder if they were joined to the
  // path, so they have to be refused before a path is used.
  EXPECT_FALSE(write_batch_file(folder.path(), "../x", 1, bytes));
  EXPECT_FALSE(write_snapshot(folder.path(), "..", 1, bytes));
  EXPECT_FALSE(write_device_file(folder.path(), "A", "join.qvj", bytes));
  EXPECT_FALSE(batch_numbers(folder.path(), "/"));
  EXPECT_FALSE(prune_batches(folder.path(), "", 9));
  EXPECT_FALSE(latest_snapshot(folder.path(), "x"));
  EXPECT_FALSE(read_device_file(folder.path(), "x", "join.qvj"));
  // Not even the devices folder may have been made on the way to the error.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(FolderListing, DeviceFolders) {
  const TestFolder folder;
  // With no devices folder yet the answer is an empty list, not a failure.
  EXPECT_THAT(device_ids(folder.path()), IsEmpty());
  const fs::path devices = folder.path() / "devices";
  // b2 is made before a1, while the expected list is in sorted order. The other three names break
  // the id rules and are passed over without an error.
  for (const char* name : {"b2", "a1", "A1", "xyz", "0123456789abcdef0123456789abcdef0"}) {
    fs::create_directories(devices / name);
  }
  fs::create_directories(folder.path() / "elsewhere");
  // A link to a folder counts as a device, so c3 is listed. The link c4 below leads nowhere and is
  // left out, although its name is a good id.
  fs::create_symlink(folder.path() / "elsewhere", devices / "c3");
  fs::create_symlink(folder.path() / "missing", devices / "c4");
  write_file(devices / "d4", "a file, not a folder");
  // A name that isn't valid UTF-8 must be skipped like other foreign names and not upset the
  // listing.
  fs::create_directories(devices / "\xff\xfe");
  EXPECT_THAT(device_ids(folder.path()), ElementsAre("a1", "b2", "c3"));
}

TEST(FolderListing, ChangeFilesCountByName) {
  const TestFolder folder;
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), IsEmpty());
  // Two layers: value() shows that the lookup itself succeeded, and the nullopt inside it says
  // there is no snapshot.
  EXPECT_EQ(latest_snapshot(folder.path(), kDevice).value(), std::nullopt);
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir);
  // The last name is split in two literals because a hex escape takes in all hex digits that
  // follow it; written as one, the zeros and the 5 would become part of the escape.
  for (const char* name :
       {"000003.qvh", "12.qvh", "000001.qvh", "snap-000002.qvh", ".000004.qvh.tmp", "join.qvj",
        "\xff"
        "00005.qvh"}) {
    // The name is written into the contents, so the read of number 3 further down proves which
    // file was opened.
    write_file(dir / name, std::string("QVH1") + name);
  }
  // 12.qvh is missing for having too few digits; the snapshot, the temporary and join.qvj are not
  // change files by name.
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), ElementsAre(1, 3));
  EXPECT_EQ(read_batch_file(folder.path(), kDevice, 3).value(), bytes_of("QVH1000003.qvh"));
  const auto missing = read_batch_file(folder.path(), kDevice, 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  // A file that doesn't begin as a change file does is refused from its first bytes.
  for (const std::string& text :
       {std::string(), std::string("QVH"), std::string("QVH2 and more"), std::string(4, '\0')}) {
    // The lengths 0, 3, 13 and 4 tell the cases apart in a failure message. The last one is long
    // enough for the four opening bytes but holds zeros.
    SCOPED_TRACE(text.size());
    write_file(dir / "000003.qvh", text);
    const auto refused = read_batch_file(folder.path(), kDevice, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "not a Vantry change file");
  }
}

// The listing of a folder that exists and can't be read is an error, never an empty list.
int fail_listing_of_a(const fs::path& dir) {
  return dir.filename() == kDevice ? EACCES : 0;
}

TEST(FolderListing, WhatCannotBeListedIsAnError) {
  const TestFolder folder;
  // A household nobody has written to yet, and a device not arrived yet, list nothing.
  EXPECT_THAT(list_device_folders(folder.path()).value().ids, IsEmpty());
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), IsEmpty());
  // A household folder that isn't there is named.
  EXPECT_EQ(list_device_folders(folder.path() / "gone").error().code,
            std::errc::no_such_file_or_directory);

  const fs::path devices = folder.path() / "devices";
  fs::create_directories(device_folder(folder));
  write_file(device_folder(folder) / "000001.qvh", "QVH1");
  fs::create_directory(device_folder(folder) / "000002.qvh");
  // c5 is a good id that cannot be resolved, so it has to be reported beside the devices that were
  // found and must not make the whole listing fail.
  fs::create_symlink(devices / "c5", devices / "c5");  // a link to itself
  const auto listed = list_device_folders(folder.path()).value();
  EXPECT_THAT(listed.ids, ElementsAre(std::string(kDevice)));
  ASSERT_EQ(listed.unreadable.size(), 1u);
  EXPECT_EQ(listed.unreadable[0].first, "c5");
  EXPECT_EQ(listed.unreadable[0].second.code, std::errc::too_many_symbolic_link_levels);

  auto entries = numbered_entries(folder.path(), kDevice).value();
  // The test doesn't rely on the order numbered_entries gives, so it sorts before looking at
  // positions.
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.number < y.number; });
  ASSERT_EQ(entries.size(), 2u);
  // 000002.qvh is a folder. It is still returned, marked as not regular, which leaves the decision
  // to the caller.
  EXPECT_TRUE(entries[0].regular);
  EXPECT_FALSE(entries[1].regular);

  const auto previous = testing::set_list_failure(&fail_listing_of_a);
  const auto numbers = batch_numbers(folder.path(), kDevice);
  const auto snapshots = snapshot_numbers(folder.path(), kDevice);
  // Put back before the assertions, so that a failure here can't leave the hook in place for later
  // tests.
  testing::set_list_failure(previous);
  ASSERT_FALSE(numbers.has_value());
  EXPECT_EQ(numbers.error().message, "Permission denied");
  EXPECT_FALSE(snapshots.has_value());
}

// Each kind of file is read only up to what such a file can hold, and only whole.
TEST(FolderRead, EachKindIsBoundedAndNeverHasHoles) {
  const TestFolder folder;
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir);
  // Writes four real bytes and then stretches the file. The rest is a hole that reads as zeros,
  // which gives a huge size at almost no cost in disk space.
  const auto sparse = [](const fs::path& path, std::uint64_t size) {
    write_file(path, "QVH1");
    fs::resize_file(path, size);
  };
  // Real bytes, one above the limit, so it is the size that gets refused and not a hole.
  write_file(dir / "join.qvj", std::string(kMaxNamedFileBytes + 1, 'j'));
  EXPECT_EQ(read_device_file(folder.path(), kDevice, "join.qvj").error().message,
            "too large for a household file");
  write_file(folder.path() / "invite.qvi", std::string(kMaxNamedFileBytes + 1, 'i'));
  EXPECT_EQ(read_regular_file(folder.path() / "invite.qvi").error().message,
            "too large for a household file");

  // Above a change file's bound, within a snapshot's.
  sparse(dir / "000001.qvh", kMaxChangeFileBytes + 1);
  // Same size as the change file above, different answer: the change file fails on its size, while
  // the snapshot passes that check and fails on its hole. That shows the two bounds differ and
  // that size is checked before holes.
  sparse(dir / "snap-000001.qvh", kMaxChangeFileBytes + 1);
  EXPECT_EQ(open_batch_file(folder.path(), kDevice, 1).error().message,
            "too large for a household file");
  EXPECT_EQ(open_snapshot_file(folder.path(), kDevice, 1).error().message,
            "has holes: not a file Vantry wrote");
  // A hole in the middle of an otherwise written file.
  {
    std::ofstream out(dir / "000002.qvh", std::ios::binary);
    out << "QVH1";
    // Seeking to byte 1048576 leaves everything after the first four bytes unwritten. The stream
    // closes at the end of the block, so the data is in the file before it is read.
    out.seekp(std::streamoff{1} << 20);
    out << "end";
  }
  EXPECT_EQ(read_batch_file(folder.path(), kDevice, 2).error().message,
            "has holes: not a file Vantry wrote");

  // Just over 3 MiB with all of it written, to show that a large file is accepted when it has no
  // hole.
  const std::string whole = "QVH1" + std::string(std::size_t{3} << 20, 'w');
  write_file(dir / "000003.qvh", whole);
  EXPECT_EQ(read_batch_file(folder.path(), kDevice, 3).value(), bytes_of(whole));
}

TEST(FolderRead, AFileThatChangesWhileReadIsRefused) {
  const TestFolder folder;
  const fs::path path = folder.path() / "000001.qvh";
  // 4100 bytes: the head read covers bytes 0 to 15 and the tail read starts at 4036, so the change
  // falls between two reads of one open file.
  const std::string text = "QVH1" + std::string(4096, 'x');
  struct Case {
    std::string what;
    void (*change)(const fs::path&);
  };
  const std::vector<Case> cases{
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"cut", [](const fs::path& p) { fs::resize_file(p, 100); }},
      {"written in place",
       [](const fs::path& p) {
         // Opening for both input and output keeps the contents, so the size stays the same and a
         // size check alone would miss this. Byte 10 lies in the head that was already read.
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).seekp(10) << "y";
       }},
      // What was read is whole, but the name now stands for another file: read that next time.
      {"replaced by another",
       [](const fs::path& p) {
         // Built under another name and renamed over the path, so the open file still refers to
         // the old, untouched contents.
         write_file(p.parent_path() / "other", "QVH1 another");
         fs::rename(p.parent_path() / "other", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a newly made file. On the first round there is nothing to remove,
    // which is not an error.
    fs::remove(path);
    write_file(path, text);
    auto file = HouseholdFile::open(path, FileKind::change_file).value();
    Bytes head(16);
    ASSERT_TRUE(file.read_at(0, head).has_value());
    c.change(path);
    Bytes tail(64);
    // For the grown file these 64 bytes are the same as before, yet the read must fail, since the
    // file as a whole is no longer the one that was opened.
    const auto read = file.read_at(text.size() - tail.size(), tail);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "changed while it was read");
  }
}

TEST(FolderWrite, ChangeFileNumberIsUsedOnce) {
  const TestFolder folder;
  // The device folder doesn't exist yet; the write has to make it.
  const auto path = write_batch_file(folder.path(), kDevice, 7, bytes_of("first"));
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, device_folder(folder) / "000007.qvh");
  const auto again = write_batch_file(folder.path(), kDevice, 7, bytes_of("second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "file number already used");
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(*path), "first");
  // The refused second write must not leave a temporary behind either.
  EXPECT_THAT(files_under(folder.path()), ElementsAre("devices/a1a1a1a1a1a1a1a1/000007.qvh"));

  // A dangling link under the name counts as used too.
  fs::create_symlink(folder.path() / "nowhere", device_folder(folder) / "000008.qvh");
  // A check that follows links would find nothing at the end of this one and take the number for
  // free.
  EXPECT_EQ(write_batch_file(folder.path(), kDevice, 8, bytes_of("x")).error().code,
            std::errc::file_exists);
}

// Stands in for rename: it moves nothing, sets errno and returns -1 as the system call does, so
// the temporary stays where it was.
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
  // The bytes stay under names with a leading dot and a .tmp ending, which the listings below
  // don't count, so a half-finished write is not taken for a file.
  EXPECT_THAT(files_under(folder.path()),
              ElementsAre("devices/a1a1a1a1a1a1a1a1/.000001.qvh.tmp",
                          "devices/a1a1a1a1a1a1a1a1/.snap-000002.qvh.tmp"));
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), IsEmpty());
  EXPECT_EQ(latest_snapshot(folder.path(), kDevice).value(), std::nullopt);

  // The next write of the number cuts the temporary file and starts again.
  write_file(device_folder(folder) / ".000001.qvh.tmp", "a much longer partial write");
  ASSERT_TRUE(write_batch_file(folder.path(), kDevice, 1, bytes_of("whole")));
  // If the old temporary were not cut first, the end of its longer text would follow "whole".
  EXPECT_EQ(read_file(device_folder(folder) / "000001.qvh"), "whole");
  EXPECT_FALSE(fs::exists(device_folder(folder) / ".000001.qvh.tmp"));
}

TEST(FolderWrite, PruneRemovesUpToTheLimit) {
  const TestFolder folder;
  for (const std::uint64_t n : {1, 3, 4}) {
    ASSERT_TRUE(write_batch_file(folder.path(), kDevice, n, bytes_of("x")));
  }
  ASSERT_TRUE(write_snapshot(folder.path(), kDevice, 2, bytes_of("s")));
  // The limit itself is included: 1 and 3 go, 4 stays, and the count is of files removed, so the
  // gap at 2 adds nothing.
  EXPECT_EQ(prune_batches(folder.path(), kDevice, 3).value(), 2u);
  EXPECT_THAT(batch_numbers(folder.path(), kDevice).value(), ElementsAre(4));
  EXPECT_EQ(prune_batches(folder.path(), kDevice, 3).value(), 0u);
  EXPECT_EQ(prune_batches(folder.path(), "b2", 3).value(), 0u);  // no folder yet
  // Snapshot 2 is within the limit too, but pruning is for change files.
  EXPECT_TRUE(fs::exists(device_folder(folder) / "snap-000002.qvh"));
}

TEST(FolderWrite, SnapshotReplacesOlderOnes) {
  const TestFolder folder;
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir);
  write_file(dir / "snap-000004.qvh", "QVH1four");
  write_file(dir / "snap-000012.qvh", "QVH1twelve");
  write_file(dir / "000003.qvh", "change");
  // Writing 10 removes snapshot 4 but not 12, which is newer, and leaves change file 3 alone. The
  // latest snapshot is therefore 12, not the one written last.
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

// A folder under a change file's or snapshot's name is no file of the device: pruning and a new
// snapshot leave it, and neither fails for it.
TEST(FolderWrite, FoldersUnderNumberedNamesAreLeftAlone) {
  const TestFolder folder;
  const fs::path dir = device_folder(folder);
  fs::create_directories(dir / "000001.qvh");
  fs::create_directories(dir / "snap-000001.qvh");
  ASSERT_TRUE(write_batch_file(folder.path(), kDevice, 2, bytes_of("x")));
  // The limit covers 1 and 2, but 1 is a folder, so a single file is removed and counted.
  EXPECT_EQ(prune_batches(folder.path(), kDevice, 2).value(), 1u);
  ASSERT_TRUE(write_snapshot(folder.path(), kDevice, 2, bytes_of("QVH1s")));
  EXPECT_TRUE(fs::is_directory(dir / "000001.qvh"));
  EXPECT_TRUE(fs::is_directory(dir / "snap-000001.qvh"));
}

TEST(FolderWrite, DeviceFilesAreReplacedWhole) {
  const TestFolder folder;
  EXPECT_EQ(read_device_file(folder.path(), kDevice, "join.qvj").error().code,
            std::errc::no_such_file_or_directory);
  ASSERT_TRUE(write_device_file(folder.path(), kDevice, "join.qvj", bytes_of("a longer one")));
  // Shorter than the first text, so leftover bytes would show if the file were overwritten in
  // place.
  ASSERT_TRUE(write_device_file(folder.path(), kDevice, "join.qvj", bytes_of("short")));
  EXPECT_EQ(read_device_file(folder.path(), kDevice, "join.qvj").value(), bytes_of("short"));
  EXPECT_THAT(files_under(folder.path()), ElementsAre("devices/a1a1a1a1a1a1a1a1/join.qvj"));
  EXPECT_THAT(device_ids(folder.path()), ElementsAre(std::string(kDevice)));
}

TEST(FolderWrite, OnlyOwnStaleTemporariesGo) {
  const TestFolder folder;
  const auto dir = device_folder(folder);
  fs::create_directories(dir);
  // Two hours back has to be older than kStaleTemporaryAfter, or nothing below would be removed.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto put = [&](const std::string& name, bool stale) {
    write_file(dir / name, "QVH1");
    if (stale) fs::last_write_time(dir / name, old);
  };
  // The first four are temporaries of names this code writes, and they go. The rest each miss the
  // pattern: a doubled ending, five digits, an unknown name, no leading dot, no .tmp ending.
  for (const auto* name :
       {".000001.qvh.tmp", ".1234567.qvh.tmp", ".snap-000002.qvh.tmp", ".join.qvj.tmp",
        ".000003.qvh.tmp.tmp", ".00001.qvh.tmp", ".x.tmp", "000004.qvh.tmp", ".000005.qvh"}) {
    put(name, true);
  }
  // The right name but just written, so it may belong to a write still under way.
  put(".000006.qvh.tmp", false);
  fs::create_directories(dir / ".000007.qvh.tmp");
  // Points at an old regular file, so code that followed the link would judge it stale; the link
  // itself has to stay.
  fs::create_symlink(dir / "000004.qvh.tmp", dir / ".000008.qvh.tmp");
  // A snapshot being written now, however long ago it was last written to.
  std::optional<SnapshotDraft> draft;
  {
    auto made = SnapshotDraft::create(folder.path(), kDevice, 9);
    ASSERT_TRUE(made.has_value());
    // The draft moves into the optional, which outlives the block. The emptied one is destroyed at
    // the closing brace and must not take the temporary with it.
    draft.emplace(std::move(*made));
  }
  fs::last_write_time(dir / ".snap-000009.qvh.tmp", old);

  const auto removed = remove_stale_temporaries(folder.path(), kDevice, kStaleTemporaryAfter);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(*removed, 4u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    left.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no fixed order, so they are sorted to compare with the
  // list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".000003.qvh.tmp.tmp", ".000005.qvh", ".000006.qvh.tmp",
                                            ".000007.qvh.tmp", ".000008.qvh.tmp", ".00001.qvh.tmp",
                                            ".snap-000009.qvh.tmp", ".x.tmp", "000004.qvh.tmp"}));
  // Once the draft goes, its temporary goes with it; a folder not there yet has none.
  draft.reset();
  EXPECT_FALSE(fs::exists(dir / ".snap-000009.qvh.tmp"));
  EXPECT_EQ(remove_stale_temporaries(folder.path(), "b2b2b2b2b2b2b2b2", kStaleTemporaryAfter),
            std::size_t{0});
}

}  // namespace
}  // namespace fin_sync::folder
