/*
 * Tests backups with real files in a test folder: names and their parsing, whole runs, pruning,
 * failures and the overview. back_up() goes through a run in order: begin_backup picks the names,
 * the test writes the partial file, and finish_backup checks it, moves it and prunes. Tests that
 * need to look or interfere between those steps call them directly. Times are fixed values from
 * at(), so file names, order and next runs don't depend on the clock.
 */
#include "plover_backup/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fin_core/test_folder.h"
#include "plover_backup/overview.h"

namespace plover_backup {
namespace {

namespace fs = std::filesystem;
using fin_core::LocalDateTime;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using namespace std::chrono;

// The result is dereferenced unchecked, so the arguments must form a real date and time. nanos
// stays 0 for times compared with parsed ones, as a name carries no fraction.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0,
                 std::uint32_t nanos = 0) {
  return *fin_core::local_date_time(year(y) / month(mo) / day(d), h, mi, s, nanos);
}

const Naming kNaming("vantry", "db");
// What the tests take for an encrypted copy: no plain database header.
const std::string kCopy = "\x8b\x1f random bytes of an encrypted page";

std::vector<std::string> names_of(const std::vector<BackupFile>& files) {
  std::vector<std::string> names;
  for (const BackupFile& f : files) names.push_back(f.name);
  return names;
}

// A directory is read in no fixed order, so the names are sorted to be comparable. Hidden partial
// files are included, unlike in list_backups, which is how the tests notice one left behind.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One backup as the App makes it, with `copy` standing in for the engine's copy.
std::expected<WrittenBackup, std::string> back_up(const fs::path& folder,
                                                  const LocalDateTime& start, std::uint32_t keep,
                                                  const std::string& copy = kCopy) {
  auto pending = begin_backup(folder, kNaming, start);
  if (!pending) return std::unexpected(pending.error());
  write_file(pending->partial_path, copy);
  return finish_backup(*pending, {}, keep);
}

TEST(BackupNamesTest, NamesAndTheTimesReadBackFromThem) {
  // The fraction must be cut, not rounded: 0.999 s past 02:00:00 still names 020000.
  const LocalDateTime t = at(2025, 3, 1, 2, 0, 0, 999'000'000);
  EXPECT_EQ(kNaming.file_name(t, 1), "vantry-backup-2025-03-01-020000.db");
  EXPECT_EQ(kNaming.file_name(t, 2), "vantry-backup-2025-03-01-020000-2.db");
  EXPECT_EQ(kNaming.file_name(at(2025, 12, 31, 23, 59, 58), 123456),
            "vantry-backup-2025-12-31-235958-123456.db");
  EXPECT_EQ(Naming("vantry", ".db").file_name(t, 1), "vantry-backup-2025-03-01-020000.db");
  EXPECT_EQ(Naming("vantry", "..db").extension(), "db");

  // The refused names show how exact the form is: a counter is digits only, case matters, and the
  // date and hour must exist. 2025-3-01-0200000 has the right 17 characters, but its second dash
  // is at index 6 instead of 7; +025 fails because a sign is no digit.
  const std::pair<const char*, std::optional<LocalDateTime>> names[] = {
      {"vantry-backup-2025-03-01-020000.db", at(2025, 3, 1, 2, 0)},
      {"vantry-backup-2025-03-01-020000-2.db", at(2025, 3, 1, 2, 0)},
      {"vantry-backup-2025-03-01-020000-123456.db", at(2025, 3, 1, 2, 0)},
      {"vantry-backup-2025-12-31-235959.db", at(2025, 12, 31, 23, 59, 59)},
      {"vantry-backup-2025-03-01-020000-.db", std::nullopt},
      {"vantry-backup-2025-03-01-020000-a.db", std::nullopt},
      {"vantry-backup-2025-03-01-020000-2a.db", std::nullopt},
      {"vantry-backup-2025-03-01-020000 (2).db", std::nullopt},
      {"vantry-backup-2025-03-01-020000-+2.db", std::nullopt},
      {".vantry-backup-2025-03-01-020000.db.partial", std::nullopt},
      {"vantry-backup-2025-03-01-020000.db.partial", std::nullopt},
      {"vantry-backup-2025-03-01-020000.DB", std::nullopt},
      {"Vantry-backup-2025-03-01-020000.db", std::nullopt},
      {"other-backup-2025-03-01-020000.db", std::nullopt},
      {"vantry-backup-2025-03-01-020000.sqlite", std::nullopt},
      {"vantry-backup-2025-02-30-020000.db", std::nullopt},
      {"vantry-backup-2025-03-01-240000.db", std::nullopt},
      {"vantry-backup-2025-3-01-0200000.db", std::nullopt},
      {"vantry-backup-+025-03-01-020000.db", std::nullopt},
      {"vantry-backup-.db", std::nullopt},
  };
  for (const auto& [name, time] : names) EXPECT_EQ(kNaming.parse_file_name(name), time) << name;

  // The counter is the text after the last dash, up to the last point. In a name without a counter
  // that is the clock time 020000, whose six digits exceed the limit of five, so it gives 1;
  // 123456 gives 1 for the same reason. A leading + is skipped here although parse_file_name
  // refuses such a name.
  const std::pair<const char*, std::uint32_t> counters[] = {
      {"vantry-backup-2025-03-01-020000.db", 1},
      {"vantry-backup-2025-03-01-020000-2.db", 2},
      {"vantry-backup-2025-03-01-020000-99999.db", 99999},
      {"vantry-backup-2025-03-01-020000-123456.db", 1},
      {"vantry-backup-2025-03-01-020000-+7.db", 7},
      {"vantry-backup-2025-03-01-020000-+.db", 1},
      {"ab-12.db", 1},  // the "-" is among the first six characters
      {"abcdef-12.db", 12},
      {"abcdef-12", 12},
      {"abcdefgh", 1},
  };
  for (const auto& [name, counter] : counters) EXPECT_EQ(name_counter(name), counter) << name;
}

TEST(BackupFilesTest, ThreeInOneSecondGetCountersAndListNewestFirst) {
  TestFolder dir;
  const fs::path folder = dir / "deep" / "Backups";  // made with its parents
  const LocalDateTime start = at(2026, 3, 4, 2, 0, 0, 5);
  for (int i = 0; i < 3; ++i) {
    // All three start in the same second, so begin_backup finds the first name taken and goes on
    // to -2 and then -3. Each copy is i bytes longer than kCopy, which lets the sizes tell them
    // apart.
    const auto written = back_up(folder, start, 10, kCopy + std::string(i, '!'));
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->bytes, kCopy.size() + i);
    EXPECT_TRUE(written->removed.empty());
  }
  // An older one and a later one without a counter around them.
  ASSERT_TRUE(back_up(folder, at(2026, 3, 4, 1, 59, 59), 10));
  ASSERT_TRUE(back_up(folder, at(2026, 3, 4, 2, 0, 1), 10));

  const auto listed = list_backups(folder, kNaming);
  EXPECT_EQ(names_of(listed), (std::vector<std::string>{
                                  "vantry-backup-2026-03-04-020001.db",
                                  "vantry-backup-2026-03-04-020000-3.db",
                                  "vantry-backup-2026-03-04-020000-2.db",
                                  "vantry-backup-2026-03-04-020000.db",
                                  "vantry-backup-2026-03-04-015959.db",
                              }));
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[1].path, folder / "vantry-backup-2026-03-04-020000-3.db");
  EXPECT_EQ(listed[1].taken, at(2026, 3, 4, 2, 0));
  // Entry 1 is the -3 file, made with i = 2, hence two extra bytes.
  EXPECT_EQ(listed[1].bytes, kCopy.size() + 2);
  EXPECT_EQ(read_file(listed[3].path), kCopy);
  // No partial file is left behind.
  EXPECT_EQ(folder_names(folder).size(), 5u);
}

TEST(BackupFilesTest, PruningTouchesOnlyThisNamingsRegularFiles) {
  TestFolder dir;
  const fs::path folder = dir.path();
  // None of these parses as a backup name: a bad or empty counter, another prefix or extension, an
  // added ending or a leading point is enough to refuse it.
  const std::vector<std::string> others = {
      "vantry-backup-2020-01-01-000000-a.db",        "vantry-backup-2020-01-01-000000-.db",
      "vantry-backup-2020-01-01-000000 (2).db",      "vantry-backup-2020-01-01-000000.db.bak",
      "other-backup-2020-01-01-000000.db",           "vantry-backup-2020-01-01-000000.sqlite",
      ".vantry-backup-2020-01-01-000000.db.partial", "notes.txt",
  };
  for (const auto& name : others) write_file(folder / name, "keep me");
  // The folder and the link made here have names that parse, so only the file type keeps them out.
  // The link points to a regular file but is judged as a link, since list_backups doesn't follow
  // it.
  fs::create_directory(folder / "vantry-backup-2020-01-02-000000.db");
  fs::create_symlink(folder / "notes.txt", folder / "vantry-backup-2020-01-03-000000.db");
  // A six-digit counter is a backup whose counter orders as 1: it goes after "-2" of its second.
  write_file(folder / "vantry-backup-2026-03-04-020000-123456.db", "old");
  write_file(folder / "vantry-backup-2026-03-04-020000-2.db", "old");

  EXPECT_EQ(names_of(list_backups(folder, kNaming)),
            (std::vector<std::string>{"vantry-backup-2026-03-04-020000-2.db",
                                      "vantry-backup-2026-03-04-020000-123456.db"}));

  // keep is 1 and the new backup fills that place, so both older files go, reported newest first.
  const auto written = back_up(folder, at(2026, 3, 5, 2, 0), 1);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->removed, (std::vector<fs::path>{
                                  folder / "vantry-backup-2026-03-04-020000-2.db",
                                  folder / "vantry-backup-2026-03-04-020000-123456.db",
                              }));
  const auto second = back_up(folder, at(2026, 3, 6, 2, 0), 0);  // keep 0 counts as 1
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->removed, std::vector<fs::path>{written->path});

  EXPECT_EQ(names_of(list_backups(folder, kNaming)),
            std::vector<std::string>{"vantry-backup-2026-03-06-020000.db"});
  for (const auto& name : others) EXPECT_EQ(read_file(folder / name), "keep me") << name;
  EXPECT_TRUE(fs::is_directory(folder / "vantry-backup-2020-01-02-000000.db"));
  EXPECT_TRUE(fs::is_symlink(folder / "vantry-backup-2020-01-03-000000.db"));
}

TEST(BackupFilesTest, TheNewBackupSurvivesABackupNamedLater) {
  TestFolder dir;
  // Made before the clock was put back an hour.
  ASSERT_TRUE(back_up(dir.path(), at(2026, 3, 4, 3, 0), 1));
  // By name the 03:00 file is the newer one, and keeping one by name alone would delete the copy
  // just made. finish_backup moves its own file to the front of the list before pruning, so the
  // 03:00 file goes.
  const auto written = back_up(dir.path(), at(2026, 3, 4, 2, 30), 1);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->removed, std::vector<fs::path>{dir / "vantry-backup-2026-03-04-030000.db"});
  EXPECT_EQ(folder_names(dir.path()),
            std::vector<std::string>{"vantry-backup-2026-03-04-023000.db"});
}

TEST(BackupFilesTest, AnExtensionWithItsPointNamesTheSameFiles) {
  TestFolder dir;
  // The constructor drops the point, so this naming and kNaming build and parse the same names;
  // otherwise the file would end in "..db".
  const Naming dotted("vantry", ".db");
  auto pending = begin_backup(dir.path(), dotted, at(2026, 3, 4, 2, 0));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->final_path, dir / "vantry-backup-2026-03-04-020000.db");
  EXPECT_EQ(pending->partial_path, dir / ".vantry-backup-2026-03-04-020000.db.partial");
  write_file(pending->partial_path, kCopy);
  ASSERT_TRUE(finish_backup(*pending, {}, 10));
  EXPECT_EQ(names_of(list_backups(dir.path(), dotted)),
            names_of(list_backups(dir.path(), kNaming)));
  EXPECT_EQ(list_backups(dir.path(), kNaming).size(), 1u);
}

TEST(BackupFilesTest, FoldersThatCannotBeUsed) {
  TestFolder dir;
  write_file(dir / "file", "not a folder");
  const LocalDateTime start = at(2026, 3, 4, 2, 0);
  // One path is itself a file, the other lies below it; creating the folder fails for both, and
  // the message ends with the system's error text.
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "file",
       "Couldn't open the backup folder " + (dir / "file").string() + ": Not a directory"},
      {dir / "file" / "Backups", "Couldn't open the backup folder " +
                                     (dir / "file" / "Backups").string() + ": Not a directory"},
  };
  for (const auto& [folder, message] : cases) {
    const auto pending = begin_backup(folder, kNaming, start);
    ASSERT_FALSE(pending.has_value()) << folder;
    EXPECT_EQ(pending.error(), message);
    EXPECT_TRUE(list_backups(folder, kNaming).empty());
  }
  EXPECT_EQ(read_file(dir / "file"), "not a folder");
  EXPECT_TRUE(list_backups(dir / "missing", kNaming).empty());
}

TEST(BackupFilesTest, FailedFinishesDeleteThePartialAndPruneNothing) {
  TestFolder dir;
  const fs::path folder = dir.path();
  // keep is 1 throughout, so a bad copy that did get its final name would push this backup out and
  // show up in the comparison.
  ASSERT_TRUE(back_up(folder, at(2026, 3, 1, 2, 0), 1));
  const std::vector<std::string> before = folder_names(folder);

  struct Case {
    const char* what;
    std::optional<std::string> copy;  // none: nothing written at the partial path
    std::expected<void, std::string> outcome;
    std::string message;
  };
  // The unencrypted copy needs its length given: 16 bytes of header, the last a NUL, and 16 of
  // text make 32. Without the length the string would stop before the NUL with 15 bytes, too short
  // to be recognised. An empty copy and none differ: the first writes a file of size 0, the second
  // leaves nothing for stat to find.
  const Case cases[] = {
      {"the copy failed", "half a copy", std::unexpected("database error: disk I/O error"),
       "database error: disk I/O error"},
      {"no copy at all", std::nullopt, {}, "The backup wasn't written: No such file or directory"},
      {"an empty copy", "", {}, "The backup came out empty."},
      {"an unencrypted copy",
       std::string("SQLite format 3\0rest of the page", 32),
       {},
       "The backup wasn't written: the copy was not encrypted"},
  };
  for (const Case& c : cases) {
    auto pending = begin_backup(folder, kNaming, at(2026, 3, 5, 2, 0));
    ASSERT_TRUE(pending.has_value()) << c.what;
    if (c.copy) write_file(pending->partial_path, *c.copy);
    // With a failed outcome the half-written file is deleted before its content is looked at, and
    // the message comes back unchanged.
    const auto finished = finish_backup(*pending, c.outcome, 1);
    ASSERT_FALSE(finished.has_value()) << c.what;
    EXPECT_EQ(finished.error(), c.message) << c.what;
    EXPECT_EQ(folder_names(folder), before) << c.what;
  }
}

TEST(BackupFilesTest, TheMoveNeverReplacesAFileThatAppearedMeanwhile) {
  TestFolder dir;
  auto pending = begin_backup(dir.path(), kNaming, at(2026, 3, 5, 2, 0));
  ASSERT_TRUE(pending.has_value());
  write_file(pending->partial_path, kCopy);
  // This file appears after begin_backup found the name free, so only the move can notice it; a
  // plain rename would overwrite it.
  write_file(pending->final_path, "someone else's file");
  const auto finished = finish_backup(*pending, {}, 1);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "Couldn't save the backup: File exists");
  EXPECT_EQ(read_file(pending->final_path), "someone else's file");
  EXPECT_FALSE(fs::exists(pending->partial_path));

  // The next backup of the same second takes the next free name, and a stale partial file of
  // that name is cleared first.
  write_file(dir / ".vantry-backup-2026-03-05-020000-2.db.partial", "stale");
  auto next = begin_backup(dir.path(), kNaming, at(2026, 3, 5, 2, 0));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->final_path, dir / "vantry-backup-2026-03-05-020000-2.db");
  EXPECT_FALSE(fs::exists(next->partial_path));
}

TEST(BackupOverviewTest, FolderNextRunCloudAndBackups) {
  TestFolder dir;
  const fs::path default_folder = dir / "data" / "Backups";
  ASSERT_TRUE(back_up(default_folder, at(2026, 3, 1, 2, 0), 10));
  BackupStatus status;
  status.since = at(2026, 3, 1, 0, 0);
  status.last_success = at(2026, 3, 1, 2, 0);

  BackupSettings settings;  // weekly on Sunday at 02:00; 2026-03-01 is a Sunday
  // It is noon on Wednesday 4 March and the backup of Sunday 1 March is done, so the next is due
  // on Sunday 8 March at 02:00.
  auto o = overview(settings, status, default_folder, kNaming, at(2026, 3, 4, 12, 0));
  EXPECT_EQ(o.folder, default_folder.string());
  EXPECT_EQ(o.default_folder, default_folder.string());
  EXPECT_EQ(o.next_run, at(2026, 3, 8, 2, 0));
  EXPECT_EQ(o.cloud_service, std::nullopt);
  EXPECT_EQ(names_of(o.backups), std::vector<std::string>{"vantry-backup-2026-03-01-020000.db"});
  EXPECT_EQ(o.settings, settings);
  EXPECT_EQ(o.status, status);

  // Due: the next run is now.
  o = overview(settings, status, default_folder, kNaming, at(2026, 3, 8, 2, 0, 30));
  // At 30 seconds past the due time with no newer success, the run isn't put off to the following
  // Sunday.
  EXPECT_EQ(o.next_run, at(2026, 3, 8, 2, 0, 30));

  settings.frequency = Frequency::off;
  // A chosen folder takes the place of the default. Its part "OneDrive - Example Corp" gives the
  // service through the " - " rule, and the folder need not exist for that.
  settings.folder = (dir / "OneDrive - Example Corp" / "Vantry").string();
  o = overview(settings, status, default_folder, kNaming, at(2026, 3, 4, 12, 0));
  EXPECT_EQ(o.folder, *settings.folder);
  EXPECT_EQ(o.next_run, std::nullopt);
  EXPECT_EQ(o.cloud_service, "OneDrive");
  EXPECT_TRUE(o.backups.empty());  // a folder not made yet lists as empty
}

}  // namespace
}  // namespace plover_backup
