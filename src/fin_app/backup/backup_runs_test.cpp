/*
 * Drives the App's backup runs with hand-picked times against a keyed database in a fresh folder,
 * so schedule decisions don't depend on the clock. The tests save settings, run a backup or ask
 * for the overview, then compare the answer, the stored status and the files on disk. A regular
 * file placed where a parent folder should be serves as a failure that can be switched on and off.
 * The last test drops the settings table to make reading itself fail.
 */
#include "fin_app/backup/backup_runs.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_db/open.h"
#include "fin_db/settings.h"
#include "fin_db/test_support.h"
#include "plover_backup/files.h"
#include "plover_backup/overview.h"
#include "plover_backup/schedule.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_core::LocalDateTime;
using fin_core::testing::TestFolder;
using plover_backup::BackupSettings;
using plover_backup::BackupStatus;
using plover_backup::Frequency;
using test_support::at;
using test_support::folder_names;
using test_support::keyed_app;

// Nullopt stands for a key never stored; a failed read gives nullopt as well but also fails the
// test, so the two can't be confused.
std::optional<std::string> stored(const App& app, std::string_view key) {
  auto value = fin_db::settings::get(app.db(), key);
  if (!value) ADD_FAILURE() << value.error().text();
  return value ? *value : std::nullopt;
}

BackupStatus stored_status(const App& app) {
  return BackupStatus::from_json(stored(app, "backup.status"));
}

// The minute is left at its default, which is 0: with hour 2 the slot falls at 02:00:00, the edge
// that the schedule test checks to the second.
BackupSettings daily_at(unsigned hour, std::optional<std::string> folder, std::uint32_t keep = 10) {
  BackupSettings s;
  s.frequency = Frequency::daily;
  s.hour = static_cast<std::uint8_t>(hour);
  s.folder = std::move(folder);
  s.keep = keep;
  return s;
}

void write_file(const fs::path& path) {
  std::ofstream(path) << "not a folder";
}

// Each test gets its own folder and database. The member order matters: app and default_folder are
// built from dir, and app is destroyed before it. Nothing here creates default_folder, so tests
// can tell from its absence that no backup was written there.
class BackupRunsTest : public ::testing::Test {
 protected:
  void use(const BackupSettings& settings, const LocalDateTime& now) {
    auto saved = app.set_backup_settings(settings, default_folder, now);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  TestFolder dir;
  App app = keyed_app(dir);
  fs::path default_folder = dir / "Backups";
};

TEST_F(BackupRunsTest, TheFirstOverviewStartsTheScheduleWithTheDefaults) {
  EXPECT_EQ(stored(app, "backup.status"), std::nullopt);
  const LocalDateTime first = at(2026, 3, 4, 9, 15, 30);
  auto page = app.backup_overview(default_folder, first);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->settings, BackupSettings{});
  BackupStatus started;
  started.since = first;
  EXPECT_EQ(page->status, started);
  EXPECT_EQ(stored_status(app), started);
  EXPECT_EQ(page->folder, default_folder.string());
  EXPECT_EQ(page->default_folder, default_folder.string());
  EXPECT_TRUE(page->backups.empty());
  EXPECT_EQ(stored(app, "backup.settings"), std::nullopt);  // the defaults are not stored

  // Later looks keep the start.
  page = app.backup_overview(default_folder, at(2026, 3, 20, 9, 0));
  ASSERT_TRUE(page.has_value()) << page.error();
  // Sixteen days on, the start is still 4 March 09:15:30. Moving it at each look would keep
  // pushing due slots out of reach.
  EXPECT_EQ(page->status.since, first);
}

TEST_F(BackupRunsTest, AFailedBackupIsRecordedAndAnsweredAndASuccessClearsIt) {
  const LocalDateTime t1 = at(2026, 3, 4, 2, 0);
  const auto first = app.run_backup(default_folder, t1);
  ASSERT_TRUE(first.has_value()) << first.error();
  const BackupStatus after_success = stored_status(app);
  EXPECT_EQ(after_success.last_success, t1);
  EXPECT_EQ(after_success.last_file, first->path.string());
  EXPECT_EQ(after_success.last_bytes, fs::file_size(first->path));

  // A folder below a regular file cannot be made, not even by root.
  write_file(dir / "blocker");
  const std::string below = (dir / "blocker" / "Backups").string();
  // Saving accepts this path because nothing exists there yet; only the run finds out that its
  // parent is a file.
  use(daily_at(2, below), at(2026, 3, 4, 8, 0));
  const LocalDateTime t2 = at(2026, 3, 5, 2, 0);
  const auto failed = app.back_up_now(default_folder, t2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Couldn't open the backup folder " + below + ": Not a directory");
  const BackupStatus after_failure = stored_status(app);
  EXPECT_EQ(after_failure.last_attempt, t2);
  EXPECT_EQ(after_failure.last_error, failed.error());
  // The failed run adds its attempt and error but leaves the earlier success untouched, so the
  // page can still name the last good copy.
  EXPECT_EQ(after_failure.last_success, t1);
  EXPECT_EQ(after_failure.last_file, after_success.last_file);
  EXPECT_EQ(after_failure.last_bytes, after_success.last_bytes);

  fs::remove(dir / "blocker");
  const LocalDateTime t3 = at(2026, 3, 5, 3, 0);
  auto page = app.back_up_now(default_folder, t3);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->status.last_error, std::nullopt);
  EXPECT_EQ(page->status.last_attempt, t3);
  EXPECT_EQ(page->status.last_success, t3);
  EXPECT_EQ(page->folder, below);
  // One, not two: the overview lists the folder now set, and the backup from t1 lies in
  // default_folder.
  ASSERT_EQ(page->backups.size(), 1u);
  EXPECT_EQ(page->backups[0].name, "vantry-backup-2026-03-05-030000.db");
  EXPECT_EQ(page->status.last_file, page->backups[0].path.string());
  EXPECT_EQ(stored_status(app), page->status);
}

TEST_F(BackupRunsTest, TheCopyIsTheWholeDatabaseEncryptedUnderItsKey) {
  const auto written = app.run_backup(default_folder, at(2026, 3, 4, 2, 0));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->path, default_folder / "vantry-backup-2026-03-04-020000.db");
  EXPECT_FALSE(fin_db::is_plaintext_sqlite(written->path));

  auto opened = fin_db::open_with_key(written->path, test_support::kBackupKey);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  // integrity_check walks the whole database, so it would also catch a copy that opens but is
  // damaged or cut short.
  EXPECT_EQ(fin_db::test_support::dump(*opened, "PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(
      fin_db::test_support::dump(*opened, "SELECT value FROM setting WHERE key = 'backup.test'"),
      std::vector<std::string>{"the books"});
  opened->close();

  auto unkeyed = fin_db::DbConnection::open(written->path.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(unkeyed.has_value());
  EXPECT_EQ(fin_db::test_support::failure(unkeyed->execute("PRAGMA integrity_check")),
            "database error: file is not a database");
  unkeyed->close();
}

TEST_F(BackupRunsTest, RefusedSettingsStoreNothing) {
  write_file(dir / "a file");
  // The link's target is never made, which separates this case from a missing folder, a path that
  // is accepted.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* title;
    BackupSettings settings;
    const char* message;
  };
  // Each case changes one field of the default settings, so the message can come from that field
  // alone.
  const auto with = [](auto change) {
    BackupSettings s;
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {"weekday 7", with([](BackupSettings& s) { s.weekday = 7; }), "Pick a day of the week."},
      {"day 29", with([](BackupSettings& s) { s.day_of_month = 29; }),
       "Pick a day of the month from 1 to 28."},
      {"minute 60", with([](BackupSettings& s) { s.minute = 60; }), "Pick a time of day."},
      {"keep 0", with([](BackupSettings& s) { s.keep = 0; }), "Keep between 1 and 100 backups."},
      {"relative folder", with([](BackupSettings& s) { s.folder = "Backups"; }),
       "Choose a full folder path for backups."},
      {"an existing file", with([&](BackupSettings& s) { s.folder = (dir / "a file").string(); }),
       "That backup location is a file, not a folder."},
      {"a link to nothing",
       with([&](BackupSettings& s) { s.folder = (dir / "dangling").string(); }),
       "That backup location is a file, not a folder."},
      {"a file with blanks around it",
       with([&](BackupSettings& s) { s.folder = " " + (dir / "a file").string() + "\t"; }),
       "That backup location is a file, not a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto saved = app.set_backup_settings(c.settings, default_folder, at(2026, 3, 4, 9, 0));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(stored(app, "backup.settings"), std::nullopt);
    // The status must be absent too: a refused save may not start the schedule, which a look
    // through backup_status would.
    EXPECT_EQ(stored(app, "backup.status"), std::nullopt);
  }
}

TEST_F(BackupRunsTest, SavingSettingsStoresThemAndRestartsTheSchedule) {
  // A first look on 1 March stores a start, so the check below shows that saving replaces it with
  // 4 March 09:00.
  ASSERT_TRUE(app.backup_overview(default_folder, at(2026, 3, 1, 9, 0)));
  const std::string missing = (dir / "not yet" / "there").string();
  const LocalDateTime saved_at = at(2026, 3, 4, 9, 0);
  auto page =
      app.set_backup_settings(daily_at(2, "  " + missing + " ", 2), default_folder, saved_at);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->settings, daily_at(2, missing, 2));
  EXPECT_EQ(page->folder, missing);
  EXPECT_EQ(page->status.since, saved_at);
  EXPECT_EQ(stored_status(app).since, saved_at);
  EXPECT_EQ(BackupSettings::from_json(stored(app, "backup.settings")), daily_at(2, missing, 2));
  EXPECT_FALSE(fs::exists(missing));  // made by the first backup, not by saving

  // Keeping two over three runs leaves the two newest.
  for (unsigned d = 5; d <= 7; ++d) {
    // With a keep of 2, the run on 7 March removes the file of 5 March; those of 6 and 7 March
    // stay.
    const auto written = app.run_backup(default_folder, at(2026, 3, d, 2, 0));
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  EXPECT_EQ(folder_names(missing),
            (std::vector<std::string>{"vantry-backup-2026-03-06-020000.db",
                                      "vantry-backup-2026-03-07-020000.db"}));

  // A folder that exists is taken; a blank one means the default.
  use(daily_at(2, dir.path().string()), at(2026, 3, 8, 9, 0));
  use(daily_at(2, "   "), at(2026, 3, 8, 9, 1));
  page = app.backup_overview(default_folder, at(2026, 3, 8, 9, 2));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->settings.folder, std::nullopt);
  EXPECT_EQ(page->folder, default_folder.string());
  EXPECT_EQ(page->status.since, at(2026, 3, 8, 9, 1));
}

TEST_F(BackupRunsTest, TheScheduledRunRunsOnlyWhenDueAndRetriesHourly) {
  write_file(dir / "blocker");
  const fs::path folder = dir / "blocker" / "Backups";
  // The start is 01:00 on 4 March, so the first slot that can be due is 02:00 that day.
  use(daily_at(2, folder.string()), at(2026, 3, 4, 1, 0));
  using Outcome = std::optional<std::expected<plover_backup::WrittenBackup, std::string>>;
  const auto run = [&](const LocalDateTime& now) {
    return app.run_scheduled_backup(default_folder, now);
  };
  // Tells whether a backup was attempted, not whether it worked: a failed attempt counts as true.
  const auto ran = [&](const LocalDateTime& now) { return run(now).has_value(); };

  EXPECT_FALSE(ran(at(2026, 3, 4, 1, 59, 59)));  // yesterday's slot was before the start
  const Outcome failed = run(at(2026, 3, 4, 2, 0));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(stored_status(app).last_attempt, at(2026, 3, 4, 2, 0));

  fs::remove(dir / "blocker");
  EXPECT_FALSE(ran(at(2026, 3, 4, 2, 59, 59)));  // the hour after a failure is quiet
  EXPECT_FALSE(fs::exists(folder));
  // Exactly an hour after the failed attempt at 02:00 the retry is due, and its file is named by
  // the time of the retry, not of the slot.
  const Outcome retried = run(at(2026, 3, 4, 3, 0));
  ASSERT_TRUE(retried.has_value());
  ASSERT_TRUE(retried->has_value()) << retried->error();
  EXPECT_EQ((*retried)->path.filename(), "vantry-backup-2026-03-04-030000.db");
  const BackupStatus status = stored_status(app);
  EXPECT_EQ(status.last_success, at(2026, 3, 4, 3, 0));
  EXPECT_EQ(status.last_error, std::nullopt);

  // The success at 03:00 on 4 March covers that day's 02:00 slot, and the next falls at 02:00 on 5
  // March, a minute after this.
  EXPECT_FALSE(ran(at(2026, 3, 5, 1, 59)));  // covered until the next slot
  // A slot need not be met on the minute: 02:30 is past 02:00 with no success since, so the run
  // goes ahead.
  const Outcome next = run(at(2026, 3, 5, 2, 30));
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->has_value());
  EXPECT_EQ(folder_names(folder).size(), 2u);
}

TEST_F(BackupRunsTest, FrequencyOffNeverWrites) {
  BackupSettings off = daily_at(2, std::nullopt);
  off.frequency = Frequency::off;
  use(off, at(2026, 3, 1, 0, 0));
  for (unsigned d = 1; d <= 31; ++d) {
    // Hours on and around 02:00, the slot a daily schedule would have, over 31 days: 124 calls,
    // none of which may write.
    for (unsigned h : {0u, 2u, 3u, 23u}) {
      EXPECT_FALSE(app.run_scheduled_backup(default_folder, at(2026, 3, d, h, 0)).has_value());
    }
  }
  EXPECT_FALSE(fs::exists(default_folder));
}

TEST_F(BackupRunsTest, AScheduledRunOverUnreadableSettingsDoesNothingAndSaysNothing) {
  use(daily_at(2, std::nullopt), at(2026, 3, 1, 0, 0));
  // Without the table the settings can't be read. The run on request has to answer with an error,
  // while the scheduled one gives an empty optional, the same as when it isn't due.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting"));
  EXPECT_FALSE(app.back_up_now(default_folder, at(2026, 3, 2, 2, 0)).has_value());
  EXPECT_FALSE(app.run_scheduled_backup(default_folder, at(2026, 3, 2, 2, 0)).has_value());
  EXPECT_FALSE(fs::exists(default_folder));
}

}  // namespace
}  // namespace fin_app
