#pragma once

// The linked bank items: one sign-in at one bank through the aggregator each, kept as one JSON
// list under the setting "bank.items". An item's access token is never part of the record.

#include <string>

namespace fin_app::bank {

struct LinkedItem {
  std::string item_id;  // the aggregator's id, unique in the list
  std::string institution;
  std::string cursor;  // "" before the first sync
  std::string status;  // "active", "paused" or "login_required"
  std::string last_synced;
  std::string last_error;
  std::string logo;   // a data URL, or ""
  std::string color;  // "#" and six lower-case hex digits, or ""
  bool logo_checked = false;

  bool operator==(const LinkedItem&) const = default;
};

}  // namespace fin_app::bank
