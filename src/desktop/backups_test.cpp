// The backup page's commands and the backup thread's pass over an App on a keyed store in a
// temporary folder, with the recorded notifications, opener and pickers of the test handle.

#include "desktop/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/frame.h"
#include "desktop/opener.h"
#include "desktop/opener_test_support.h"
#include "fin_app/backup/backup_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_core/test_folder.h"
#include "plover_backup/schedule.h"

namespace vantry_desktop_lib {
namespace {

using fin_app::test_support::at;
using testing::expect_error;
using testing::expect_reply;

using testing::RecordingOpener;

// The log may already hold matching records, so callers take a count first and check how far it
// grows.
std::size_t records_starting(std::string_view prefix) {
  const auto records = testing::log_records();
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const auto& r) {
    return std::string_view(r).starts_with(prefix);
  }));
}

// Gives each test a managed App, a data folder and a plain file named "a file". A backup folder
// placed below that file can't be created, which is how the tests force a failure.
class BackupShellTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    fin_app::App app = fin_app::test_support::keyed_app(root);
    // The schedule started the day before: a daily backup at 02:00 is due from the 15th on.
    ASSERT_TRUE(app.backup_status(at(2026, 3, 14, 0, 0)).has_value());
    // The App is moved into the handle here, so the schedule's start has to be recorded before
    // this line.
    manage(std::move(app));
    // Without this the default folder would be unknown; with it, the default is data/Backups under
    // root.
    handle.folder = root / "data";
    std::ofstream(root / "a file") << "not a folder";
  }

  // Writes the settings straight into the store instead of going through set_backup_settings, so a
  // folder that can't be made is accepted too. The path goes into the JSON unescaped and must hold
  // no quote or backslash. The lock ends with the function, before a pass needs it.
  void schedule_into(const std::filesystem::path& folder) {
    auto books = frame::managed_app(handle).lock();
    fin_app::test_support::put_setting(*books, "backup.settings",
                                       R"({"frequency":"daily","hour":2,"minute":0,"folder":")" +
                                           folder.string() + R"(","keep":10})");
  }

  // The pass reads its time from the handle, so setting now decides whether a backup is due.
  void pass_at(fin_core::LocalDateTime now) {
    handle.now = now;
    backups::run_due_backup(handle);
  }

  fin_core::testing::TestFolder root;
};

TEST_F(BackupShellTest, AFailingScheduleNotifiesOncePerRunOfFailures) {
  const std::string failed = "WARN  backup Scheduled backup failed: ";
  const std::string saved = "INFO  backup Scheduled backup saved (";
  const std::size_t failed_before = records_starting(failed);
  const std::size_t saved_before = records_starting(saved);
  schedule_into(root / "a file" / "Backups");

  // 03:00 is past the 02:00 slot, so the backup runs and fails on the plain file. No earlier error
  // is recorded, so the user is told.
  pass_at(at(2026, 3, 15, 3, 0));
  EXPECT_EQ(records_starting(failed), failed_before + 1);
  ASSERT_EQ(handle.shown.shown.size(), 1u);
  EXPECT_EQ(handle.shown.shown[0].title, "Vantry");
  EXPECT_EQ(handle.shown.shown[0].body,
            "A scheduled backup didn't work. Open Settings, Backups to see why.");

  pass_at(at(2026, 3, 15, 3, 1));  // not due: a failed attempt is tried again after an hour
  // 61 minutes after the first failure the retry runs and fails again. It adds a second warning
  // but no notification, because the status already holds an error.
  pass_at(at(2026, 3, 15, 4, 1));
  EXPECT_EQ(records_starting(failed), failed_before + 2);
  EXPECT_EQ(handle.shown.shown.size(), 1u);

  schedule_into(root / "backups");
  // Again 61 minutes after the last attempt, now with a folder that can be made, so the retry
  // succeeds and clears the recorded error.
  pass_at(at(2026, 3, 15, 5, 2));
  EXPECT_EQ(records_starting(saved), saved_before + 1);
  EXPECT_EQ(fin_app::test_support::folder_names(root / "backups").size(), 1u);

  // A success re-arms the notice.
  schedule_into(root / "a file" / "Backups");
  // The next day's 02:00 slot has passed, and with no error left in the status this failure counts
  // as the first of a new run.
  pass_at(at(2026, 3, 16, 3, 0));
  EXPECT_EQ(records_starting(failed), failed_before + 3);
  EXPECT_EQ(handle.shown.shown.size(), 2u);
}

TEST_F(BackupShellTest, OpeningTheFolderMakesItAndHandsItToTheOpener) {
  RecordingOpener opener;
  ASSERT_TRUE(backups::open_backup_folder(handle, opener).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(root / "data" / "Backups"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{(root / "data" / "Backups").string()});

  // Neither level exists yet, so this also covers creating missing parents.
  schedule_into(root / "chosen" / "deeper");
  ASSERT_TRUE(backups::open_backup_folder(handle, opener).has_value());
  EXPECT_EQ(opener.opened.back(), (root / "chosen" / "deeper").string());

  opener.fail = true;
  auto failed = backups::open_backup_folder(handle, opener);
  ASSERT_FALSE(failed.has_value());
  // The text speaks of the browser because folders and link pages share open_in_explorer and its
  // error.
  EXPECT_EQ(failed.error(), "Couldn't open your browser: xdg-open could not be started: test");

  schedule_into(root / "a file" / "Backups");
  opener.fail = false;
  failed = backups::open_backup_folder(handle, opener);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Couldn't open the backup folder: ")) << failed.error();
  // Two is the count from the successful calls: the failing opener recorded nothing, and the last
  // call stopped at creating the folder, before reaching the opener.
  EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(BackupShellTest, ThePickerAnswersTheChosenFolderOrNull) {
  // The answers are used in order, one for each command: a path becomes a JSON string, an empty
  // optional becomes null, and an error becomes the command's error.
  handle.pickers.answers.push_back(std::optional<std::filesystem::path>("/home/u/Backups"));
  handle.pickers.answers.push_back(std::optional<std::filesystem::path>());
  handle.pickers.answers.push_back(std::unexpected(std::string(kNotALocalFolder)));
  expect_reply(run("choose_backup_folder"), "\"/home/u/Backups\"");
  expect_reply(run("choose_backup_folder"), "null");
  expect_error(run("choose_backup_folder"), "\"" + std::string(kNotALocalFolder) + "\"");
  ASSERT_EQ(handle.pickers.asked.size(), 3u);
  EXPECT_EQ(handle.pickers.asked[0].title, "Choose a folder for Vantry backups");
}

TEST_F(BackupShellTest, RestoreRefusesBytesThatAreNoTextBeforeTheRestore) {
  // Byte 255 can't occur in UTF-8, so the text check refuses it before any JSON is parsed.
  expect_error(run("restore_backup", R"({"bytes":[255]})"),
               R"("That file isn't a Vantry backup.")");
  // No bytes at all is valid text, so this input gets past that check and fails as JSON instead.
  expect_error(run("restore_backup", R"({"bytes":[]})"),
               R"("That file isn't a Vantry backup (it isn't valid JSON).")");
  // 256 doesn't fit in a byte, so it is refused while the arguments are decoded, with a different
  // kind of message.
  expect_error(run("restore_backup", R"({"bytes":[256]})"),
               "\"invalid args `bytes` for command `restore_backup`: invalid value: integer "
               "`256`, expected u8\"");
  std::string payload = R"({"bytes":[)";
  const std::string text = R"({"app":"Vantry","backupVersion":1})";
  // Writes the text as a list of decimal byte values: the opening {"a becomes 123,34,97. The
  // unsigned char cast keeps a byte above 127 from turning negative.
  for (std::size_t i = 0; i < text.size(); ++i) {
    payload += (i == 0 ? "" : ",") + std::to_string(static_cast<unsigned char>(text[i]));
  }
  // A backup with just its two header fields is accepted and restores nothing, so every count is
  // zero and both lists are empty.
  expect_reply(run("restore_backup", payload + "]}"),
               R"({"accounts":0,"added":0,"skippedDuplicates":0,"skippedClosed":0,)"
               R"("settingsRestored":[],"documentsRestored":0,"unmatchedPeople":[]})");
}

}  // namespace
}  // namespace vantry_desktop_lib
