/*
 * Flattens the outbox's changes into one outgoing entry per field, or a single withdrawal for a
 * deleted row. The field "visibility" is held back on both paths: outgoing_rows leaves it out and
 * accepts_change answers false for it. The functions keep no state between calls and read nothing
 * from the App they are given.
 */
#pragma once

// What the pass asks of the shared settings and of the sharing rules.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/outbox.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
}

namespace fin_app::sync {

struct SharedRule {};

// One outgoing row change: a field's value, or the row withdrawn.
struct OutgoingRow {
  // When true, `field` is empty and `value` default-made, so test this before reading either.
  bool withdraw = false;
  std::string table;
  std::string gid;
  std::string field;
  fin_json::Value value;
};

// Null for every key, so test the result before binding it to the SharedRule reference the
// functions below take.
[[nodiscard]] inline const SharedRule* shared_setting_rule(std::string_view) { return nullptr; }
[[nodiscard]] inline std::optional<std::string> merged_text(const std::optional<std::string>&,
                                                            const fin_db::FieldValues&,
                                                            const SharedRule&) {
  return std::nullopt;
}
[[nodiscard]] inline std::expected<bool, std::string> accepts_change(const App&, std::string_view,
                                                                     std::string_view,
                                                                     std::optional<std::string_view> field) {
  // An absent field compares unequal to the name, so a change without one is accepted.
  return field != "visibility";
}
// Entries keep the order of `changes`; one with values for "note" and "visibility" gives one
// entry, and one with "visibility" alone gives none.
[[nodiscard]] inline std::expected<std::vector<OutgoingRow>, std::string> outgoing_rows(
    App&, const std::vector<fin_db::outbox::OutboxChange>& changes) {
  std::vector<OutgoingRow> out;
  for (const auto& c : changes) {
    if (c.deleted) {
      out.push_back({true, c.table, c.gid, {}, {}});
      // A deleted row's values, if it carries some, must not follow its withdrawal.
      continue;
    }
    for (const auto& [f, v] : c.values) {
      if (f != "visibility") out.push_back({false, c.table, c.gid, f, v});
    }
  }
  return out;
}

}  // namespace fin_app::sync

namespace fin_app::sync {
[[nodiscard]] inline fin_db::FieldValues setting_fields_of(const std::optional<std::string>&,
                                                           const SharedRule&) {
  return {};
}
[[nodiscard]] inline std::vector<std::pair<std::string, fin_json::Value>> changed_setting_fields(
    const fin_db::FieldValues&, const fin_db::FieldValues&) {
  return {};
}
[[nodiscard]] inline std::vector<std::string> shared_setting_keys() { return {}; }
}  // namespace fin_app::sync
