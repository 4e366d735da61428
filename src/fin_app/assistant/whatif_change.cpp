/*
 * Passes the JSON conversions of a change and of a reply on to fin_json's templates, and turns a
 * reader's error into text.
 */
#include "fin_app/assistant/whatif_change.h"

#include <utility>

#include "fin_app/assistant/whatif_change_json.h"
#include "fin_json/error.h"

namespace fin_app {

void Change::write_json(std::string& out) const {
  // Appends, so text already in out stays in front.
  out += fin_json::json_to_text(*this);
}

fin_json::Value Change::to_value() const {
  return fin_json::json_to_value(*this);
}

std::expected<Change, std::string> Change::read_json(std::string_view text) {
  auto change = fin_json::json_from_text<Change>(text);
  if (!change) return std::unexpected(fin_json::json_error_text(change.error()));
  // Moves the change out of the local expected, which would otherwise be copied.
  return std::move(*change);
}

std::expected<Change, std::string> Change::from_ipc_value(const fin_json::Value& value) {
  auto change = fin_json::json_from_value<Change>(value);
  if (!change) return std::unexpected(fin_json::json_error_text(change.error()));
  return std::move(*change);
}

void WhatIfResult::write_json(std::string& out) const {
  out += fin_json::json_to_text(*this);
}

fin_json::Value WhatIfResult::to_value() const {
  return fin_json::json_to_value(*this);
}

}  // namespace fin_app
