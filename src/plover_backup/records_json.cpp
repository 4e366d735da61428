/*
 * Converts local date-times and paths to and from JSON strings, both as streamed text and as
 * parsed values. The reading methods set their output only once the string has been read and, for
 * a date-time, parsed, so a refused value leaves the caller's object as it was. Both date-time
 * readers build their message through one helper, so the two routes word the same bad text alike.
 */
#include "plover_backup/records_json.h"

namespace plover_backup {
namespace {

constexpr std::string_view kDateTimeExpecting = "a local date-time";

std::string not_a_date_time(const std::string& text) {
  return fin_json::invalid_value_message(fin_json::describe_string(text), kDateTimeExpecting);
}

}  // namespace

void LocalDateTimeCodec::write(fin_json::Writer& w, const fin_core::LocalDateTime& t) {
  w.string(fin_core::format_local_date_time(t));
}

fin_json::Value LocalDateTimeCodec::to_value(const fin_core::LocalDateTime& t) {
  return fin_json::Value(fin_core::format_local_date_time(t));
}

fin_json::Status LocalDateTimeCodec::read(fin_json::JsonTextReader& r,
                                          fin_core::LocalDateTime& out) {
  std::string text;
  FIN_JSON_TRY(r.read_string(text));
  const auto parsed = fin_core::parse_local_date_time(text);
  if (!parsed) return std::unexpected(r.error_here(not_a_date_time(text)));
  out = *parsed;
  return {};
}

fin_json::Status LocalDateTimeCodec::from_value(const fin_json::Value& v,
                                                fin_core::LocalDateTime& out,
                                                fin_json::ValueRoad&) {
  // The kind is checked first, so as_string below is reached only for a string.
  if (!v.is_string()) {
    return std::unexpected(fin_json::detail::value_invalid_type(v, "a string"));
  }
  const auto parsed = fin_core::parse_local_date_time(v.as_string());
  if (!parsed) {
    return std::unexpected(fin_json::detail::value_error(not_a_date_time(v.as_string())));
  }
  out = *parsed;
  return {};
}

void PathCodec::write(fin_json::Writer& w, const std::filesystem::path& p) {
  w.string(p.native());
}

fin_json::Value PathCodec::to_value(const std::filesystem::path& p) {
  return fin_json::Value(path_text(p));
}

fin_json::Status PathCodec::read(fin_json::JsonTextReader& r, std::filesystem::path& out) {
  std::string text;
  FIN_JSON_TRY(r.read_string(text));
  // Any string is taken, including an empty or relative one; nothing here checks that the path
  // exists.
  out = std::move(text);
  return {};
}

fin_json::Status PathCodec::from_value(const fin_json::Value& v, std::filesystem::path& out,
                                       fin_json::ValueRoad&) {
  if (!v.is_string()) {
    return std::unexpected(fin_json::detail::value_invalid_type(v, "a string"));
  }
  out = v.as_string();
  return {};
}

}  // namespace plover_backup
