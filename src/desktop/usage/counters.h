#pragma once

// The feature-usage counters: which features were opened, used and abandoned since the last
// accepted report, the day each was last used, and the report body built from them. Plain data;
// the callers hold the process-wide usage lock while they use a State.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fin_json/value.h"

namespace usage {

enum class Event : std::uint8_t { opened, used, abandoned };

struct FeatureEvent {
  std::string_view feature;
  Event event;

  bool operator==(const FeatureEvent&) const = default;
};

// The feature and event a command counts for; none for a command that counts nothing. Names
// are matched exactly, letter case included.
[[nodiscard]] std::optional<FeatureEvent> feature_for_command(std::string_view command);

// Whether the id is one of the counted features.
[[nodiscard]] bool is_known_feature(std::string_view feature);

struct Counts {
  std::uint32_t opened = 0;
  std::uint32_t used = 0;
  std::uint32_t abandoned = 0;

  bool operator==(const Counts&) const = default;
};

struct ReportInput {
  std::string version;
  std::string os;
  std::optional<std::string> arch;
  std::map<std::string, std::string> settings;  // switch name to "on" or "off"
};

// Day texts are "%Y-%m-%d" and compare as text, which is calendar order.
struct State {
  std::optional<std::string> first_day;
  std::optional<std::string> last_sent;
  std::optional<std::int64_t> runs_counted_to;  // kept as read; nothing here uses it
  std::map<std::string, Counts> counts;
  std::map<std::string, std::string> last_used;
  std::map<std::string, std::uint32_t> errors;

  bool operator==(const State&) const = default;

  // Ids outside the feature table change nothing; counters stop at their maximum.
  void count(std::string_view feature, Event event, std::string_view day);
  // After a report was taken on `day`: counters and errors emptied, last-used days 30 days old
  // or older dropped.
  void mark_sent(std::string_view day);
  // The report body, members in byte order of their names.
  [[nodiscard]] fin_json::Value report(const ReportInput& input, std::string_view today) const;
};

// Today's local calendar day.
[[nodiscard]] std::string today();
// The day `days` before the given one; none when the text is not a day.
[[nodiscard]] std::optional<std::string> days_before(std::string_view day, int days);
// Whether HOME (else USERPROFILE) holds ".hollowmere-internal", as a file or a folder.
[[nodiscard]] bool internal_marker_present();

}  // namespace usage
