/*
 * Pins the exact JSON of the backup records and how tolerant each reading route is. Stored
 * settings and status fall back to defaults when unreadable, while settings that arrive as an
 * argument are refused with an exact message. The expected texts are compared whole, so key order,
 * null keys and number forms are part of what is tested. The overview test covers the reply as a
 * whole, including its refusal of a path that is not UTF-8.
 */
#include "plover_backup/records_json.h"

#include <gtest/gtest.h>

#include <string>

namespace plover_backup {
namespace {

using namespace std::chrono;
using fin_core::LocalDateTime;

// The result is dereferenced unchecked, so the tests must pass a real calendar date and time of
// day. The last argument is the fraction of the second in nanoseconds: 250'000'000 is a quarter
// second.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0,
                 std::uint32_t nanos = 0) {
  return *fin_core::local_date_time(year(y) / month(mo) / day(d), h, mi, s, nanos);
}

// Serves twice: as the written form of default settings, and as the expected outcome for each
// stored text that cannot be read.
constexpr std::string_view kDefaultText =
    R"({"frequency":"weekly","weekday":0,"dayOfMonth":1,"hour":2,"minute":0,"folder":null,"keep":10})";

// The command layer's reading: a parsed argument value on the value road.
std::expected<BackupSettings, std::string> argument(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  // The prefix tells text that is not JSON apart from JSON that does not fit the settings; the
  // refused cases below expect messages without it.
  if (!value) return std::unexpected("parse: " + value.error().text());
  auto read = fin_json::json_from_value<BackupSettings>(*value);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return *read;
}

TEST(BackupRecordsTest, StoredSettingsReadWithDefaultsAndNormalised) {
  EXPECT_EQ(BackupSettings{}.to_json(), kDefaultText);
  // Nothing stored yet gives the same settings as a stored copy of the defaults.
  EXPECT_EQ(BackupSettings::from_json(std::nullopt), BackupSettings{});
  EXPECT_EQ(BackupSettings::from_json(kDefaultText), BackupSettings{});

  BackupSettings full;
  full.frequency = Frequency::monthly;
  full.weekday = 5;
  full.day_of_month = 28;
  full.hour = 23;
  full.minute = 59;
  // The quotes inside the folder check that escaping survives the round trip.
  full.folder = "/home/ann/Back \"ups\"";
  full.keep = 100;
  EXPECT_EQ(full.to_json(),
            R"({"frequency":"monthly","weekday":5,"dayOfMonth":28,"hour":23,"minute":59,)"
            R"("folder":"/home/ann/Back \"ups\"","keep":100})");
  EXPECT_EQ(BackupSettings::from_json(full.to_json()), full);

  struct Case {
    const char* stored;
    std::string expected;  // the settings read, in their stored form
  };
  // The dividing line is whether a value can be read at all. Hour 25 fits its 8-bit field, so it
  // is read and then capped to 23; hour 300 does not fit, so the whole text is dropped and even
  // the valid "daily" beside it is lost. The capped cases cover both ends: day 31 becomes 28 and
  // day 0 becomes 1, keep 0 becomes 1 and keep 500 becomes 100. An unknown key is skipped, but a
  // repeated key makes the text unreadable.
  const Case cases[] = {
      {R"({"hour":25})",
       R"({"frequency":"weekly","weekday":0,"dayOfMonth":1,"hour":23,"minute":0,"folder":null,"keep":10})"},
      {R"({"keep":10,"minute":75,"weekday":9,"unknown":[1,{"a":2}],"frequency":"daily"})",
       R"({"frequency":"daily","weekday":6,"dayOfMonth":1,"hour":2,"minute":59,"folder":null,"keep":10})"},
      {R"({"frequency":"monthly","dayOfMonth":31,"keep":0})",
       R"({"frequency":"monthly","weekday":0,"dayOfMonth":28,"hour":2,"minute":0,"folder":null,"keep":1})"},
      {R"({"dayOfMonth":0,"keep":500,"folder":"  \t "})",
       R"({"frequency":"weekly","weekday":0,"dayOfMonth":1,"hour":2,"minute":0,"folder":null,"keep":100})"},
      {R"({"folder":" relative/kept as stored "})",
       R"({"frequency":"weekly","weekday":0,"dayOfMonth":1,"hour":2,"minute":0,"folder":" relative/kept as stored ","keep":10})"},
      // Unreadable: every stored value is dropped for the defaults.
      {R"({"hour":300,"frequency":"daily"})", std::string(kDefaultText)},
      {R"({"frequency":"daily","hour":3,"hour":4})", std::string(kDefaultText)},
      {R"({"frequency":"yearly"})", std::string(kDefaultText)},
      {R"({"frequency":"daily","weekday":null})", std::string(kDefaultText)},
      {R"({"frequency":"daily","keep":"10"})", std::string(kDefaultText)},
      {R"({"frequency":"daily"} x)", std::string(kDefaultText)},
      {"", std::string(kDefaultText)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackupSettings::from_json(c.stored).to_json(), c.expected) << c.stored;
  }
}

TEST(BackupRecordsTest, StoredStatusKeepsItsTimesToTheNanosecond) {
  EXPECT_EQ(BackupStatus{}.to_json(),
            R"({"since":null,"lastAttempt":null,"lastSuccess":null,"lastFile":null,)"
            R"("lastBytes":null,"lastError":null})");
  EXPECT_EQ(BackupStatus::from_json(BackupStatus{}.to_json()), BackupStatus{});

  BackupStatus s;
  s.since = at(2026, 3, 4, 14, 3, 7);
  // The fraction is written in groups of three digits, as many as are needed: 250'000'000 gives
  // ".250", 123'456'000 gives ".123456", and a whole second gives none.
  s.last_attempt = at(2026, 3, 4, 14, 3, 7, 250'000'000);
  s.last_success = at(2026, 3, 4, 14, 3, 7, 123'456'000);
  s.last_file = "/b/vantry-backup-2026-03-04-140307.db";
  // The largest 64-bit unsigned value, which would lose digits if it passed through a double on
  // the way.
  s.last_bytes = 18446744073709551615u;
  s.last_error = "Couldn't save the backup: \"x\"\n";
  const std::string text = s.to_json();
  EXPECT_EQ(
      text,
      R"({"since":"2026-03-04T14:03:07","lastAttempt":"2026-03-04T14:03:07.250",)"
      R"("lastSuccess":"2026-03-04T14:03:07.123456",)"
      R"("lastFile":"/b/vantry-backup-2026-03-04-140307.db","lastBytes":18446744073709551615,)"
      R"("lastError":"Couldn't save the backup: \"x\"\n"})");
  EXPECT_EQ(BackupStatus::from_json(text), s);

  BackupStatus nine;
  // A single nanosecond is the smallest step the type holds, so any rounding in the text would
  // show here.
  nine.since = at(2026, 3, 4, 14, 3, 7, 1);
  EXPECT_EQ(BackupStatus::from_json(nine.to_json()), nine);
  // Keys may come in any order, and a short fraction is scaled: ".5" reads as 500'000'000
  // nanoseconds.
  EXPECT_EQ(BackupStatus::from_json(R"({"lastError":"x","since":"2026-03-04T14:03:07.5"})").since,
            at(2026, 3, 4, 14, 3, 7, 500'000'000));

  // The objects here carry a readable lastError, so equality with an empty status shows that it is
  // dropped along with the bad part. The bad parts are a space in place of the T, ten fraction
  // digits, a negative size and a repeated key.
  for (const char* unreadable :
       {R"({"lastError":"x","since":"2026-03-04 14:03:07"})",
        R"({"lastError":"x","since":"2026-03-04T14:03:07.1234567890"})",
        R"({"lastError":"x","lastBytes":-1})", R"({"lastError":"x","lastError":"y"})", "null"}) {
    EXPECT_EQ(BackupStatus::from_json(unreadable), BackupStatus{}) << unreadable;
  }
}

TEST(BackupRecordsTest, SettingsArgumentInBothForms) {
  EXPECT_EQ(argument("{}"), BackupSettings{});
  // An empty array is accepted because each missing element takes its field's default.
  EXPECT_EQ(argument("[]"), BackupSettings{});
  EXPECT_EQ(argument(R"({"hour":4,"color":"red"})")->hour, 4);
  EXPECT_EQ(argument(R"({"folder":null})"), BackupSettings{});
  EXPECT_EQ(argument(R"({"keep":0})")->keep, 0u);  // the reader checks kinds and widths only
  // A frequency may also be given as an object whose single key is the name and whose value is
  // null.
  EXPECT_EQ(argument(R"({"frequency":{"daily":null}})")->frequency, Frequency::daily);
  EXPECT_EQ(argument(R"({"frequency":{"weekly":null}})")->frequency, Frequency::weekly);

  // Array elements are matched by position, in the order json_record declares the fields. Six are
  // given for seven fields, so keep takes its default of 10.
  const auto array = argument(R"(["monthly",1,28,3,30,"/srv/b"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->to_json(),
            R"({"frequency":"monthly","weekday":1,"dayOfMonth":28,"hour":3,"minute":30,)"
            R"("folder":"/srv/b","keep":10})");

  // These messages reach the caller as they are, so they are compared word for word. The array has
  // eight elements for seven fields, and 4294967296 is one more than a u32 can hold. Frequency
  // names are matched by case, so "Weekly" is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"null", "invalid type: null, expected struct BackupSettings"},
      {"7", "invalid type: integer `7`, expected struct BackupSettings"},
      {R"(["daily",0,1,2,0,null,10,true])", "invalid length 8, expected fewer elements in array"},
      {R"({"hour":300})", "invalid value: integer `300`, expected u8"},
      {R"({"hour":2.5})", "invalid type: floating point `2.5`, expected u8"},
      {R"({"hour":null})", "invalid type: null, expected u8"},
      {R"({"keep":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"frequency":"yearly"})",
       "unknown variant `yearly`, expected one of `off`, `daily`, `weekly`, `monthly`"},
      {R"({"frequency":"Weekly"})",
       "unknown variant `Weekly`, expected one of `off`, `daily`, `weekly`, `monthly`"},
  };
  for (const auto& [text, message] : refused) {
    const auto read = argument(text);
    // Must stop the test here, because asking for the error of a result that holds a value is
    // undefined.
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(BackupRecordsTest, OverviewWritesEveryKey) {
  BackupOverview o;
  o.folder = "/home/ann/Dropbox/Backups";
  o.default_folder = "/home/ann/.local/share/com.cobaltwren.vantry/Backups";
  o.status.since = at(2026, 3, 1, 9, 0, 0, 250'000'000);
  // Equality with a string holds only when the result carries a value, so this also proves
  // success.
  EXPECT_EQ(o.to_json(),
            std::string(R"({"settings":)") + std::string(kDefaultText) +
                R"(,"status":{"since":"2026-03-01T09:00:00.250","lastAttempt":null,)"
                R"("lastSuccess":null,"lastFile":null,"lastBytes":null,"lastError":null},)"
                R"("folder":"/home/ann/Dropbox/Backups",)"
                R"("defaultFolder":"/home/ann/.local/share/com.cobaltwren.vantry/Backups",)"
                R"("nextRun":null,"cloudService":null,"backups":[]})");

  o.next_run = at(2026, 3, 8, 2, 0);
  o.cloud_service = "Dropbox";
  o.backups.push_back(BackupFile{"/home/ann/Dropbox/Backups/vantry-backup-2026-03-01-020000.db",
                                 "vantry-backup-2026-03-01-020000.db", at(2026, 3, 1, 2, 0), 8192});
  const auto text = o.to_json();
  ASSERT_TRUE(text.has_value());
  // Only the tail is compared, since the part before nextRun is unchanged from the full comparison
  // above.
  EXPECT_TRUE(text->ends_with(
      R"("nextRun":"2026-03-08T02:00:00","cloudService":"Dropbox","backups":[)"
      R"({"path":"/home/ann/Dropbox/Backups/vantry-backup-2026-03-01-020000.db",)"
      R"("name":"vantry-backup-2026-03-01-020000.db","taken":"2026-03-01T02:00:00",)"
      R"("bytes":8192}]})"))
      << *text;

  // The byte 0xff never occurs in UTF-8. The slash after it ends the hex escape, as it is not a
  // hex digit.
  o.backups.front().path = "/home/ann/\xff/vantry-backup-2026-03-01-020000.db";
  EXPECT_EQ(o.to_json(), std::unexpected(std::string("path contains invalid UTF-8 characters")));
}

}  // namespace
}  // namespace plover_backup
