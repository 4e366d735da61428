#include "fin_app/sync/sync_ground.h"

#include <limits>
#include <utility>

#include "fin_db/sync_apply.h"
#include "fin_json/value.h"

namespace fin_app::sync {

using fin_sync::Hlc;

std::string hlc_text(const Hlc& stamp) {
  return stamp.json_text();
}

std::optional<Hlc> parse_hlc_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_hlc_text(*text);
}

std::optional<Hlc> parse_hlc_text(const std::string& text) {
  auto stamp = Hlc::read_json(text);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

Hlc first_value_stamp(std::string_view device, const fin_json::Value& value) {
  // An empty value (no note, no category, not private, no parts) under a set one: of two
  // imports of one line, the one whose rules gave it something keeps it.
  const bool empty = value.is_null() || (value.is_bool() && !value.as_bool()) ||
                     (value.is_string() && value.as_string().empty()) ||
                     (value.is_array() && value.as_array().empty()) ||
                     (value.is_object() && value.as_object().empty()) ||
                     fin_db::json_as_i64(value) == 0;
  return Hlc{0, empty ? 0u : 1u, std::string(device)};
}

bool is_first_value_stamp(const Hlc& stamp) {
  return stamp.ms == 0;
}

Hlc stamp_made(std::string_view device, std::uint64_t made_ms, const std::optional<Hlc>& kept) {
  Hlc stamp{made_ms, 0, std::string(device)};
  if (!kept || *kept < stamp) return stamp;
  // The kept value was taken in before the act: the act outweighs it, whatever the clocks.
  stamp = Hlc{kept->ms, kept->n, std::string(device)};
  if (stamp.n < std::numeric_limits<std::uint32_t>::max()) {
    ++stamp.n;
  } else if (stamp.ms < std::numeric_limits<std::uint64_t>::max()) {
    ++stamp.ms;
    stamp.n = 0;
  }
  return stamp;
}

Hlc stamp_above(fin_sync::Clock& clock, std::uint64_t now, const std::optional<Hlc>& kept) {
  auto stamp = clock.tick(now);
  if (!kept || *kept < stamp) return stamp;
  // The kept stamp is ahead of this clock by more than it takes over: go just past it.
  Hlc above{kept->ms, kept->n, clock.last.dev};
  if (above.n < std::numeric_limits<std::uint32_t>::max()) {
    ++above.n;
  } else if (above.ms < std::numeric_limits<std::uint64_t>::max()) {
    ++above.ms;
    above.n = 0;
  }
  return above;
}

}  // namespace fin_app::sync
