/*
 * Runs App::write_backup_file against real folders on disk and checks both what it answers and
 * which files remain. The tests cover a keyed database, whose copies must open with its key, a
 * copy the engine refuses, and a database without a key. Each test that writes has its own folder
 * and fixed start times, so the expected file names can be written out in full.
 */
#include "fin_app/backup/backup_files.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_db/open.h"
#include "fin_db/test_support.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_core::LocalDateTime;
using fin_core::testing::TestFolder;
using namespace std::chrono;

const plover_backup::Naming kNaming("vantry", "db");
using test_support::at;
using test_support::folder_names;
using test_support::keyed_app;
const std::string& kKey = test_support::kBackupKey;

TEST(BackupFilesTest, DefaultFolder) {
  EXPECT_EQ(backup::default_folder_in("/home/ann/.local/share/com.cobaltwren.vantry"),
            "/home/ann/.local/share/com.cobaltwren.vantry/Backups");
}

TEST(BackupFilesTest, EncryptedCopiesThatOpenOnlyWithTheKey) {
  TestFolder dir;
  App app = keyed_app(dir);
  const fs::path folder = dir / "Backups";
  // One start time serves all three writes, so their names collide on purpose: the second and
  // third get -2 and -3 before the extension instead of replacing the first.
  const LocalDateTime start = at(2026, 3, 4, 2, 0);
  for (int i = 0; i < 3; ++i) {
    const auto written = app.write_backup_file(folder, kNaming, start, 10);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->bytes, fs::file_size(written->path));
    // With a keep of 10, three files are too few for pruning.
    EXPECT_TRUE(written->removed.empty());
  }
  const auto listed = plover_backup::list_backups(folder, kNaming);
  // The listing is newest first, and among equal times the higher suffix counts as newer.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "vantry-backup-2026-03-04-020000-3.db");
  EXPECT_EQ(listed[1].name, "vantry-backup-2026-03-04-020000-2.db");
  EXPECT_EQ(listed[2].name, "vantry-backup-2026-03-04-020000.db");

  const fs::path copy = listed[2].path;
  EXPECT_FALSE(fin_db::is_plaintext_sqlite(copy));
  auto unkeyed = fin_db::DbConnection::open(copy.string(), SQLITE_OPEN_READONLY);
  // SQLite reads no page on opening, so a missing key shows only at the first statement that
  // touches the file.
  ASSERT_TRUE(unkeyed.has_value());
  EXPECT_EQ(fin_db::test_support::failure(unkeyed->execute("SELECT count(*) FROM sqlite_master")),
            "database error: file is not a database");
  unkeyed->close();
  EXPECT_EQ(fin_db::open_with_key(copy, std::string(64, 'd')).error().text(),
            "invalid: wrong key or not a Vantry database");
  auto opened = fin_db::open_with_key(copy, kKey);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(
      fin_db::test_support::dump(*opened, "SELECT value FROM setting WHERE key = 'backup.test'"),
      std::vector<std::string>{"the books"});
  opened->close();

  // Keeping one: the next backup removes the three.
  const auto pruned = app.write_backup_file(folder, kNaming, at(2026, 3, 5, 2, 0), 1);
  ASSERT_TRUE(pruned.has_value()) << pruned.error();
  EXPECT_EQ(pruned->removed.size(), 3u);
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"vantry-backup-2026-03-05-020000.db"});
}

TEST(BackupFilesTest, AFailedCopyLeavesNothingAndPrunesNothing) {
  TestFolder dir;
  App app = keyed_app(dir);
  const fs::path folder = dir / "Backups";
  // A keep of 1 makes the later comparison telling: had the second run pruned, this file would be
  // gone.
  ASSERT_TRUE(app.write_backup_file(folder, kNaming, at(2026, 3, 4, 2, 0), 1));
  const auto before = folder_names(folder);

  // The engine refuses a copy while a transaction is open.
  ASSERT_TRUE(app.db().execute_batch("BEGIN"));
  const auto failed = app.write_backup_file(folder, kNaming, at(2026, 3, 5, 2, 0), 1);
  // Rolled back before the assertions, since a failing ASSERT leaves the test at once.
  ASSERT_TRUE(app.db().execute_batch("ROLLBACK"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "database error: cannot VACUUM from within a transaction");
  EXPECT_EQ(folder_names(folder), before);
}

TEST(BackupFilesTest, ACopyInTheClearIsNeverKept) {
  TestFolder dir;
  App app = test_support::app_over(fin_db::test_support::memory_db());  // no key
  // VACUUM INTO from a keyless database makes a plaintext copy, which must end as an error and be
  // removed even though the copying itself succeeded.
  const auto failed = app.write_backup_file(dir.path(), kNaming, at(2026, 3, 4, 2, 0), 10);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The backup wasn't written: the copy was not encrypted");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

}  // namespace
}  // namespace fin_app
