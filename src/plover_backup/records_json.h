#pragma once

// The JSON forms of the backup records, on the JSON layer's declarations: the stored texts of
// "backup.settings" and "backup.status" and the command layer's forms (BackupSettings read from
// an object or an array, every record written with all its keys). Include only where records are
// read or written.

#include <filesystem>
#include <string>

#include "fin_core/local_time.h"
#include "fin_json/record.h"
#include "plover_backup/files.h"
#include "plover_backup/overview.h"
#include "plover_backup/schedule.h"

namespace plover_backup {

// A local date-time as its text; a text that does not read as one is an invalid value.
struct LocalDateTimeCodec {
  static void write(fin_json::Writer& w, const fin_core::LocalDateTime& t);
  static fin_json::Value to_value(const fin_core::LocalDateTime& t);
  static fin_json::Status read(fin_json::JsonTextReader& r, fin_core::LocalDateTime& out);
  static fin_json::Status from_value(const fin_json::Value& v, fin_core::LocalDateTime& out,
                                     fin_json::ValueRoad&);
};
using OptionalLocalDateTimeCodec =
    fin_json::OptionalOf<fin_core::LocalDateTime, LocalDateTimeCodec>;

// A path as text (bytes that are not UTF-8 written as U+FFFD).
struct PathCodec {
  static void write(fin_json::Writer& w, const std::filesystem::path& p);
  static fin_json::Value to_value(const std::filesystem::path& p);
  static fin_json::Status read(fin_json::JsonTextReader& r, std::filesystem::path& out);
  static fin_json::Status from_value(const fin_json::Value& v, std::filesystem::path& out,
                                     fin_json::ValueRoad&);
};

inline auto json_enum(fin_json::Tag<Frequency>) {
  return fin_json::enum_texts("off", "daily", "weekly", "monthly");
}

inline auto json_record(fin_json::Tag<BackupSettings>) {
  using namespace fin_json::fields;
  const BackupSettings d;
  return fin_json::record<BackupSettings>(
      "BackupSettings", defaulted("frequency", &BackupSettings::frequency, d.frequency),
      defaulted("weekday", &BackupSettings::weekday, d.weekday),
      defaulted("dayOfMonth", &BackupSettings::day_of_month, d.day_of_month),
      defaulted("hour", &BackupSettings::hour, d.hour),
      defaulted("minute", &BackupSettings::minute, d.minute),
      defaulted("folder", &BackupSettings::folder),
      defaulted("keep", &BackupSettings::keep, d.keep));
}

inline auto json_record(fin_json::Tag<BackupStatus>) {
  using namespace fin_json::fields;
  return fin_json::record<BackupStatus>(
      "BackupStatus", optional<OptionalLocalDateTimeCodec>("since", &BackupStatus::since),
      optional<OptionalLocalDateTimeCodec>("lastAttempt", &BackupStatus::last_attempt),
      optional<OptionalLocalDateTimeCodec>("lastSuccess", &BackupStatus::last_success),
      optional("lastFile", &BackupStatus::last_file),
      optional("lastBytes", &BackupStatus::last_bytes),
      optional("lastError", &BackupStatus::last_error));
}

inline auto json_record(fin_json::Tag<BackupFile>) {
  using namespace fin_json::fields;
  return fin_json::record<BackupFile>("BackupFile", required<PathCodec>("path", &BackupFile::path),
                                      required("name", &BackupFile::name),
                                      required<LocalDateTimeCodec>("taken", &BackupFile::taken),
                                      required("bytes", &BackupFile::bytes));
}

inline auto json_record(fin_json::Tag<BackupOverview>) {
  using namespace fin_json::fields;
  return fin_json::record<BackupOverview>(
      "BackupOverview", required("settings", &BackupOverview::settings),
      required("status", &BackupOverview::status), required("folder", &BackupOverview::folder),
      required("defaultFolder", &BackupOverview::default_folder),
      optional<OptionalLocalDateTimeCodec>("nextRun", &BackupOverview::next_run),
      optional("cloudService", &BackupOverview::cloud_service),
      required("backups", &BackupOverview::backups));
}

}  // namespace plover_backup
