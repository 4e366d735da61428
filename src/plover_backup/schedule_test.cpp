/*
 * Checks the schedule arithmetic, the settings checks and the outcome records against fixed local
 * times, so no result depends on the clock. Small builders make the times, settings and statuses
 * that the tests combine. The due test walks one table in which a row gives settings, a status and
 * a time, and states both whether a backup is due and when the next one runs. Validation has a
 * table of refusals and one of folder texts, and the last test carries one status through a
 * failure and then a success.
 */
#include "plover_backup/schedule.h"

#include <gtest/gtest.h>

#include "plover_backup/files.h"

namespace plover_backup {
namespace {

using fin_core::LocalDateTime;
using namespace std::chrono;

// The result is dereferenced unchecked, so the parts must form a real date and time.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0,
                 std::uint32_t nanos = 0) {
  return *fin_core::local_date_time(year(y) / month(mo) / day(d), h, mi, s, nanos);
}

// The numbers are narrowed to eight bits with no range check, so a row can ask for hour 30 or
// minute 75 and see how the arithmetic copes. Folder and keep stay at their defaults.
BackupSettings schedule(Frequency f, unsigned hour, unsigned minute, unsigned weekday = 0,
                        unsigned day_of_month = 1) {
  BackupSettings s;
  s.frequency = f;
  s.hour = static_cast<std::uint8_t>(hour);
  s.minute = static_cast<std::uint8_t>(minute);
  s.weekday = static_cast<std::uint8_t>(weekday);
  s.day_of_month = static_cast<std::uint8_t>(day_of_month);
  return s;
}

// A success is also an attempt, as `record_success` stores it, so `attempt` falls back to the
// success time. The first argument is the start of the schedule, not a backup: a status built from
// one time alone has never run.
BackupStatus status(std::optional<LocalDateTime> since, std::optional<LocalDateTime> success = {},
                    std::optional<LocalDateTime> attempt = {},
                    std::optional<std::string> error = {}) {
  BackupStatus s;
  s.since = since;
  s.last_success = success;
  s.last_attempt = attempt ? attempt : success;
  s.last_error = std::move(error);
  return s;
}

// 2026-03-04 is a Wednesday.
TEST(ScheduleTest, DueAndNextRun) {
  const BackupSettings wednesday = schedule(Frequency::weekly, 2, 0, 3);
  const BackupSettings daily = schedule(Frequency::daily, 2, 0);
  // Hour and minute are missing from the text and take their defaults, which is why these rows
  // expect 02:00.
  const BackupSettings monthly_28 = BackupSettings::from_json(
      R"({"frequency":"monthly","dayOfMonth":31})");  // a stored 31 reads as 28
  // The weekday 0 only fills the place before the day of the month; a monthly schedule takes its
  // day from the 15.
  const BackupSettings monthly_15 = schedule(Frequency::monthly, 2, 0, 0, 15);
  // In effect since 1 January and never tried, so a March slot is neither older than the schedule
  // nor covered.
  const BackupStatus old = status(at(2026, 1, 1, 0, 0));
  // It is the schedule that was saved at 02:05, with no backup yet. The 02:00 slot of 4 March came
  // before it and is not made up for; the first slot that counts is 02:00 on 5 March.
  const BackupStatus saved_0205 = status(at(2026, 3, 4, 2, 5));
  // The hour before a retry runs from the attempt at 02:00:10, not from the slot: 03:00:09 is
  // still too early and 03:00:10 is due. The next day's slot is a new one and owes no wait.
  const BackupStatus failed_0200 =
      status(at(2026, 1, 1, 0, 0), at(2026, 3, 3, 2, 0, 20), at(2026, 3, 4, 2, 0, 10), "disk full");
  struct Case {
    const char* what;
    BackupSettings settings;
    BackupStatus status;
    LocalDateTime now;
    bool due;
    std::optional<LocalDateTime> next;
  };
  // `next` depends on the settings and `now` alone, so rows that differ only in status share it.
  // Two rows pin the edge of the schedule's start: a slot one second before `since` (Sunday 1
  // March, 02:00:00 against 02:00:01) and one equal to it (15 December, 02:00) are both not due.
  // An attempt with no error recorded does not start the hour's wait. Hour 30 and minute 75 act as
  // 23:59, so at 23:58 the current slot is yesterday's and the next is a minute away.
  const Case cases[] = {
      {"Wednesday 01:30, last week's slot covered", wednesday,
       status(old.since, at(2026, 2, 25, 2, 0, 30)), at(2026, 3, 4, 1, 30), false,
       at(2026, 3, 4, 2, 0)},
      {"Wednesday 01:30, last week's slot never ran", wednesday, old, at(2026, 3, 4, 1, 30), true,
       at(2026, 3, 4, 2, 0)},
      {"Wednesday 02:00 exactly", wednesday, status(old.since, at(2026, 2, 25, 2, 0, 30)),
       at(2026, 3, 4, 2, 0), true, at(2026, 3, 11, 2, 0)},
      {"weekly Sunday seen on Saturday", schedule(Frequency::weekly, 2, 0, 0),
       status(at(2026, 3, 1, 2, 0, 1)), at(2026, 3, 7, 10, 0), false, at(2026, 3, 8, 2, 0)},
      {"daily saved at 02:05, a minute later", daily, saved_0205, at(2026, 3, 4, 2, 6), false,
       at(2026, 3, 5, 2, 0)},
      {"daily saved at 02:05, next day 01:59", daily, saved_0205, at(2026, 3, 5, 1, 59), false,
       at(2026, 3, 5, 2, 0)},
      {"daily saved at 02:05, next day 02:00", daily, saved_0205, at(2026, 3, 5, 2, 0), true,
       at(2026, 3, 6, 2, 0)},
      {"failed at 02:00, 02:59", daily, failed_0200, at(2026, 3, 4, 2, 59), false,
       at(2026, 3, 5, 2, 0)},
      {"failed at 02:00, one second short of the hour", daily, failed_0200, at(2026, 3, 4, 3, 0, 9),
       false, at(2026, 3, 5, 2, 0)},
      {"failed at 02:00, retried from 03:00", daily, failed_0200, at(2026, 3, 4, 3, 0, 10), true,
       at(2026, 3, 5, 2, 0)},
      {"failed at 02:00, the next slot is due at once", daily, failed_0200, at(2026, 3, 5, 2, 0),
       true, at(2026, 3, 6, 2, 0)},
      {"failed at 02:00, then a success at 03:00", daily,
       failed_0200.record_success(at(2026, 3, 4, 3, 0, 10), WrittenBackup{"/b/x.db", {}, 9}),
       at(2026, 3, 4, 5, 0), false, at(2026, 3, 5, 2, 0)},
      {"failed at 02:00 without an error recorded", daily,
       status(old.since, {}, at(2026, 3, 4, 2, 0, 10)), at(2026, 3, 4, 2, 30), true,
       at(2026, 3, 5, 2, 0)},
      {"monthly day 31 stored, on the 30th", monthly_28, status(at(2026, 3, 1, 0, 0)),
       at(2026, 3, 30, 12, 0), true, at(2026, 4, 28, 2, 0)},
      {"monthly day 31 stored, on the 27th", monthly_28, status(at(2026, 3, 1, 0, 0)),
       at(2026, 3, 27, 12, 0), false, at(2026, 3, 28, 2, 0)},
      {"monthly day 15 in early January", monthly_15, status(at(2025, 12, 15, 2, 0)),
       at(2026, 1, 10, 8, 0), false, at(2026, 1, 15, 2, 0)},
      {"no schedule start and no success: the slot is due", daily, BackupStatus{},
       at(2026, 3, 4, 8, 0), true, at(2026, 3, 5, 2, 0)},
      {"hour and minute beyond the clock are capped", schedule(Frequency::daily, 30, 75), old,
       at(2026, 3, 4, 23, 58), true, at(2026, 3, 4, 23, 59)},
      {"off", schedule(Frequency::off, 2, 0), BackupStatus{}, at(2026, 3, 4, 8, 0), false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_due(c.settings, c.status, c.now), c.due) << c.what;
    EXPECT_EQ(next_run(c.settings, c.now), c.next) << c.what;
  }
  // Half an hour before Wednesday's time the current slot is a whole week back, and on 10 January
  // the monthly one lies in the previous year.
  EXPECT_EQ(current_slot(wednesday, at(2026, 3, 4, 1, 30)), at(2026, 2, 25, 2, 0));
  EXPECT_EQ(current_slot(monthly_15, at(2026, 1, 10, 8, 0)), at(2025, 12, 15, 2, 0));
}

TEST(ScheduleTest, ValidationRunsItsChecksInOrder) {
  // Starts from the defaults, which pass the checks, so a refusal can come only from the fields
  // the row changes.
  auto with = [](auto change) {
    BackupSettings s;
    change(s);
    return s;
  };
  struct Case {
    BackupSettings settings;
    const char* message;
  };
  // Rows with several bad values fix the order of the checks: weekday before day of month and
  // keep, and keep before folder. The last row shows that the weekday is checked even when the
  // frequency is off. A home shorthand or a drive letter does not make a full path here.
  const Case refused[] = {
      {with([](auto& s) { s.weekday = 7; }), "Pick a day of the week."},
      {with([](auto& s) { s.weekday = 9, s.day_of_month = 0, s.keep = 0; }),
       "Pick a day of the week."},
      {with([](auto& s) { s.day_of_month = 0; }), "Pick a day of the month from 1 to 28."},
      {with([](auto& s) { s.day_of_month = 31; }), "Pick a day of the month from 1 to 28."},
      {with([](auto& s) { s.hour = 24; }), "Pick a time of day."},
      {with([](auto& s) { s.hour = 25; }), "Pick a time of day."},
      {with([](auto& s) { s.minute = 60; }), "Pick a time of day."},
      {with([](auto& s) { s.keep = 0; }), "Keep between 1 and 100 backups."},
      {with([](auto& s) { s.keep = 101, s.folder = "Backups"; }),
       "Keep between 1 and 100 backups."},
      {with([](auto& s) { s.folder = "Backups"; }), "Choose a full folder path for backups."},
      {with([](auto& s) { s.folder = " ~/Backups"; }), "Choose a full folder path for backups."},
      {with([](auto& s) { s.folder = "C:\\Backups"; }), "Choose a full folder path for backups."},
      {with([](auto& s) { s.frequency = Frequency::off, s.weekday = 7; }),
       "Pick a day of the week."},
  };
  for (const Case& c : refused) {
    const auto checked = validate_settings(c.settings);
    // Must stop the test on failure: reading `error()` from a result that holds settings is
    // undefined.
    ASSERT_FALSE(checked.has_value()) << c.message;
    EXPECT_EQ(checked.error(), c.message);
  }

  // Pairs of the folder given and the folder expected back. Trimming takes tabs and the no-break
  // space as well as plain spaces, and leaves the space inside a name alone.
  const std::pair<std::optional<std::string>, std::optional<std::string>> folders[] = {
      {"/home/ann/Backups", "/home/ann/Backups"},
      {" \t/home/ann/My Backups \u00a0", "/home/ann/My Backups"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [given, saved] : folders) {
    // Keep 100 and day 28 are the highest values allowed, so these rows also show that both limits
    // are inclusive.
    BackupSettings s = with([&](auto& x) { x.folder = given, x.keep = 100, x.day_of_month = 28; });
    const auto checked = validate_settings(s);
    ASSERT_TRUE(checked.has_value()) << given.value_or("(none)");
    // Validation worked on a copy, so `s` can now become the expected value. Comparing the whole
    // struct shows that no field but the folder was changed.
    s.folder = saved;
    EXPECT_EQ(*checked, s);
  }
}

TEST(ScheduleTest, FolderInUse) {
  BackupSettings s;
  EXPECT_EQ(folder_or_default(s, "/data/Backups"), "/data/Backups");
  s.folder = "/mnt/usb";
  EXPECT_EQ(folder_or_default(s, "/data/Backups"), "/mnt/usb");
}

TEST(ScheduleTest, OutcomesRecorded) {
  const BackupStatus start =
      status(at(2026, 1, 1, 0, 0), at(2026, 3, 3, 2, 0), at(2026, 3, 3, 2, 0));
  BackupStatus first = start;
  first.last_file = "/b/old.db";
  first.last_bytes = 100;

  // A failure moves only the attempt and the error; the last good backup's time, file and size
  // must survive it.
  const BackupStatus failed =
      first.record_failure(at(2026, 3, 4, 2, 0), "The backup came out empty.");
  EXPECT_EQ(failed.since, start.since);
  EXPECT_EQ(failed.last_attempt, at(2026, 3, 4, 2, 0));
  EXPECT_EQ(failed.last_success, at(2026, 3, 3, 2, 0));
  EXPECT_EQ(failed.last_file, "/b/old.db");
  EXPECT_EQ(failed.last_bytes, 100u);
  EXPECT_EQ(failed.last_error, "The backup came out empty.");

  // Built on the failed status, so that the old error has to be cleared. The byte \xff is not
  // valid UTF-8 and comes back as the replacement character (ef bf bd), while the valid two-byte
  // letter before it is kept.
  const BackupStatus saved = failed.record_success(
      at(2026, 3, 4, 3, 0), WrittenBackup{"/b/caf\xc3\xa9-\xff.db", {"/b/old.db"}, 4096});
  EXPECT_EQ(saved.since, start.since);
  EXPECT_EQ(saved.last_attempt, at(2026, 3, 4, 3, 0));
  EXPECT_EQ(saved.last_success, at(2026, 3, 4, 3, 0));
  EXPECT_EQ(saved.last_file, "/b/caf\xc3\xa9-\xef\xbf\xbd.db");
  EXPECT_EQ(saved.last_bytes, 4096u);
  EXPECT_EQ(saved.last_error, std::nullopt);
}

}  // namespace
}  // namespace plover_backup
