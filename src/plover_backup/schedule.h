#pragma once

// The rules of scheduled backups: the user's settings with their defaults, normalising and
// checks, the record of the runs so far, the texts both are stored under, and the arithmetic
// that says when a backup is due. Nothing here keeps state, reads the clock or touches the
// database: the App passes the local time in and stores the texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/local_time.h"

namespace plover_backup {

struct WrittenBackup;

enum class Frequency : std::uint8_t { off, daily, weekly, monthly };

inline constexpr std::uint32_t kMaxKeep = 100;

struct BackupSettings {
  Frequency frequency = Frequency::weekly;
  std::uint8_t weekday = 0;       // 0 Sunday ... 6 Saturday
  std::uint8_t day_of_month = 1;  // 1 to 28
  std::uint8_t hour = 2;
  std::uint8_t minute = 0;
  std::optional<std::string> folder;  // none: the default folder
  std::uint32_t keep = 10;

  // The stored form: one compact object, keys in declared order, null for no folder.
  [[nodiscard]] std::string to_json() const;
  // The settings to use: the defaults for an absent or unreadable text, else the stored values
  // brought into range, so that a damaged value never fails a backup.
  [[nodiscard]] static BackupSettings from_json(std::optional<std::string_view> text);

  bool operator==(const BackupSettings&) const = default;
};

struct BackupStatus {
  std::optional<fin_core::LocalDateTime> since;  // when the current schedule took effect
  std::optional<fin_core::LocalDateTime> last_attempt;
  std::optional<fin_core::LocalDateTime> last_success;
  std::optional<std::string> last_file;
  std::optional<std::uint64_t> last_bytes;
  std::optional<std::string> last_error;

  [[nodiscard]] std::string to_json() const;
  // Every field empty for an absent or unreadable text.
  [[nodiscard]] static BackupStatus from_json(std::optional<std::string_view> text);

  // `now` is the time the backup was started: the time in its file name.
  [[nodiscard]] BackupStatus record_success(const fin_core::LocalDateTime& now,
                                            const WrittenBackup& written) const;
  [[nodiscard]] BackupStatus record_failure(const fin_core::LocalDateTime& now,
                                            std::string message) const;

  bool operator==(const BackupStatus&) const = default;
};

// The settings to save (the folder trimmed, a blank one taken as none), or the first message of
// the checks in order.
[[nodiscard]] std::expected<BackupSettings, std::string> validate_settings(BackupSettings settings);

[[nodiscard]] std::filesystem::path folder_or_default(const BackupSettings& settings,
                                                      const std::filesystem::path& default_folder);

// The latest scheduled time not later than now; none when the frequency is off.
[[nodiscard]] std::optional<fin_core::LocalDateTime> current_slot(
    const BackupSettings& settings, const fin_core::LocalDateTime& now);
// Due when the current slot is neither covered by a success nor older than the schedule, and was
// not tried yet; a failed try is repeated once an hour.
[[nodiscard]] bool is_due(const BackupSettings& settings, const BackupStatus& status,
                          const fin_core::LocalDateTime& now);
// The scheduled time after the current slot (always later than now); none when off.
[[nodiscard]] std::optional<fin_core::LocalDateTime> next_run(const BackupSettings& settings,
                                                              const fin_core::LocalDateTime& now);

}  // namespace plover_backup
