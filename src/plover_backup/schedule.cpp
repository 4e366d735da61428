/*
 * Decides when backups run and keeps the stored settings and status in usable form. The timing
 * rests on current_slot, the latest scheduled moment not after now: is_due asks whether that slot
 * has been covered, and next_run steps one period on from it. The functions hold no state and take
 * the time as an argument; recording an attempt returns a new status, which the caller must keep
 * for the next is_due to see it.
 */
#include "plover_backup/schedule.h"

#include <algorithm>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "plover_backup/files.h"
#include "plover_backup/records_json.h"

namespace plover_backup {
namespace {

using fin_core::LocalDateTime;
using namespace std::chrono;

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kWeekSeconds = 7 * kDaySeconds;
constexpr std::int64_t kRetrySeconds = 3'600;

// Missing text and unreadable text both come back empty, so callers treat them alike.
template <class T>
std::optional<T> read_stored(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto read = fin_json::json_from_text<T>(*text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool is_blank(std::string_view text) {
  return fin_core::text::trim(text).empty();
}

// The slot functions apply these limits themselves, so settings that never went through from_json
// still give a valid time.
unsigned capped_hour(const BackupSettings& s) {
  return std::min<unsigned>(s.hour, 23);
}
unsigned capped_minute(const BackupSettings& s) {
  return std::min<unsigned>(s.minute, 59);
}
// Every month has a day 28, so a monthly slot exists in each one.
unsigned month_day(const BackupSettings& s) {
  return std::clamp<unsigned>(s.day_of_month, 1, 28);
}

// The day at the settings' time of day; none for a day outside the calendar.
std::optional<LocalDateTime> at_time(const BackupSettings& s, fin_core::Day date) {
  return fin_core::local_date_time(date, capped_hour(s), capped_minute(s));
}

}  // namespace

std::string BackupSettings::to_json() const {
  return fin_json::json_to_text(*this);
}

BackupSettings BackupSettings::from_json(std::optional<std::string_view> text) {
  auto read = read_stored<BackupSettings>(text);
  if (!read) return BackupSettings{};
  BackupSettings s = std::move(*read);
  // Values that read but lie out of range move to the nearest allowed one, whereas
  // validate_settings refuses them.
  s.weekday = std::min<std::uint8_t>(s.weekday, 6);
  s.day_of_month = static_cast<std::uint8_t>(month_day(s));
  s.hour = static_cast<std::uint8_t>(capped_hour(s));
  s.minute = static_cast<std::uint8_t>(capped_minute(s));
  s.keep = std::clamp<std::uint32_t>(s.keep, 1, kMaxKeep);
  if (s.folder && is_blank(*s.folder)) s.folder.reset();
  return s;
}

std::string BackupStatus::to_json() const {
  return fin_json::json_to_text(*this);
}

BackupStatus BackupStatus::from_json(std::optional<std::string_view> text) {
  return read_stored<BackupStatus>(text).value_or(BackupStatus{});
}

BackupStatus BackupStatus::record_success(const LocalDateTime& now,
                                          const WrittenBackup& written) const {
  BackupStatus next = *this;
  next.last_attempt = now;
  next.last_success = now;
  next.last_file = path_text(written.path);
  next.last_bytes = written.bytes;
  // is_due holds back a retry only while an error is recorded, so a success must clear it.
  next.last_error.reset();
  return next;
}

BackupStatus BackupStatus::record_failure(const LocalDateTime& now, std::string message) const {
  BackupStatus next = *this;
  // The last success and its file stay, so a failed run does not hide the backup that still
  // exists.
  next.last_attempt = now;
  next.last_error = std::move(message);
  return next;
}

std::expected<BackupSettings, std::string> validate_settings(BackupSettings settings) {
  if (settings.weekday > 6) return std::unexpected("Pick a day of the week.");
  if (settings.day_of_month < 1 || settings.day_of_month > 28) {
    return std::unexpected("Pick a day of the month from 1 to 28.");
  }
  if (settings.hour > 23 || settings.minute > 59) return std::unexpected("Pick a time of day.");
  if (settings.keep < 1 || settings.keep > kMaxKeep) {
    return std::unexpected(fmt::format("Keep between 1 and {} backups.", kMaxKeep));
  }
  if (settings.folder) {
    const std::string_view trimmed = fin_core::text::trim(*settings.folder);
    if (trimmed.empty()) {
      settings.folder.reset();
    } else if (trimmed.front() != '/') {
      return std::unexpected("Choose a full folder path for backups.");
    } else {
      // The view points into the folder string itself, so a separate string is built before the
      // assignment replaces it.
      settings.folder = std::string(trimmed);
    }
  }
  return settings;
}

std::filesystem::path folder_or_default(const BackupSettings& settings,
                                        const std::filesystem::path& default_folder) {
  if (settings.folder) return std::filesystem::path(*settings.folder);
  return default_folder;
}

std::optional<LocalDateTime> current_slot(const BackupSettings& settings,
                                          const LocalDateTime& now) {
  switch (settings.frequency) {
    case Frequency::off:
      return std::nullopt;
    case Frequency::daily: {
      auto slot = at_time(settings, now.date);
      if (slot && *slot > now) slot = fin_core::add_seconds(*slot, -kDaySeconds);
      return slot;
    }
    case Frequency::weekly: {
      // Days count from Sunday as 0. On a Wednesday (3) with Friday (5) set, back is -2, then 5
      // after adding a week, which lands on last Friday.
      const int today = static_cast<int>(weekday(sys_days(now.date)).c_encoding());
      int back = today - std::min<int>(settings.weekday, 6);
      if (back < 0) back += 7;
      auto slot = at_time(settings, fin_core::add_days(now.date, -back));
      // Needed when today is the chosen day but its time has not come yet.
      if (slot && *slot > now) slot = fin_core::add_seconds(*slot, -kWeekSeconds);
      return slot;
    }
    case Frequency::monthly: {
      const year_month this_month = now.date.year() / now.date.month();
      const day d{month_day(settings)};
      auto slot = at_time(settings, this_month / d);
      // Steps by calendar month, as months differ in length; from January this reaches December of
      // the year before.
      if (slot && *slot > now) slot = at_time(settings, (this_month - months(1)) / d);
      return slot;
    }
  }
  return std::nullopt;
}

bool is_due(const BackupSettings& settings, const BackupStatus& status, const LocalDateTime& now) {
  const auto slot = current_slot(settings, now);
  if (!slot) return false;
  // Slots up to the later of since and the last success count as covered. With neither set, the
  // current slot is uncovered.
  std::optional<LocalDateTime> covered = status.since;
  if (status.last_success && (!covered || *status.last_success > *covered)) {
    covered = status.last_success;
  }
  if (covered && *covered >= *slot) return false;
  // A failure from before this slot does not delay it. For a 02:00 slot, a failure at 02:10 holds
  // the next try until 03:10.
  if (!status.last_attempt || !status.last_error || *status.last_attempt < *slot) return true;
  return now >= fin_core::add_seconds(*status.last_attempt, kRetrySeconds);
}

std::optional<LocalDateTime> next_run(const BackupSettings& settings, const LocalDateTime& now) {
  const auto slot = current_slot(settings, now);
  if (!slot) return std::nullopt;
  switch (settings.frequency) {
    case Frequency::off:
      return std::nullopt;
    case Frequency::daily:
      // Counted from the slot, not from now, so a late run does not shift the schedule.
      return fin_core::add_seconds(*slot, kDaySeconds);
    case Frequency::weekly:
      return fin_core::add_seconds(*slot, kWeekSeconds);
    case Frequency::monthly: {
      // December carries over into January of the next year, and the slot's day is at most 28, so
      // the date exists.
      const year_month next = slot->date.year() / slot->date.month() + months(1);
      return at_time(settings, next / slot->date.day());
    }
  }
  return std::nullopt;
}

}  // namespace plover_backup
