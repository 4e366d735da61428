#pragma once

// The linked bank items: one sign-in at one bank through the aggregator each, kept as one JSON
// list under the setting "bank.items". An item's access token is never part of the record.

#include <string>
#include <string_view>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {
class App;
}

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

// The stored and the reply form: all nine keys, in this order. Reading needs "itemId",
// "institution" and "status" (the first, second and fourth elements of the array form); null is
// refused for every text, also the ones that may be missing.
inline auto json_record(fin_json::Tag<LinkedItem>) {
  using namespace fin_json::fields;
  return fin_json::record<LinkedItem>(
      "LinkedItem", required("itemId", &LinkedItem::item_id),
      required("institution", &LinkedItem::institution), defaulted("cursor", &LinkedItem::cursor),
      required("status", &LinkedItem::status), defaulted("lastSynced", &LinkedItem::last_synced),
      defaulted("lastError", &LinkedItem::last_error), defaulted("logo", &LinkedItem::logo),
      defaulted("color", &LinkedItem::color), defaulted("logoChecked", &LinkedItem::logo_checked));
}

// "[", the compact items joined by ",", "]".
[[nodiscard]] std::string serialize_linked_item_list(const std::vector<LinkedItem>& items);
// The whole text as a list; the first element that does not read fails the list.
[[nodiscard]] fin_json::Result<std::vector<LinkedItem>> read_linked_item_list(
    std::string_view text);

// "#" and six ASCII hex digits of either case, 7 bytes in all.
[[nodiscard]] bool is_hex_color(std::string_view text);

// Remove every item whose id is `item_id`, byte for byte, keeping the others in order: before a
// new link of that item is appended, and when it is unlinked.
void drop_linked_item(std::vector<LinkedItem>& items, std::string_view item_id);
void drop_relinked_item(std::vector<LinkedItem>& items, std::string_view item_id);

// The connections page's read of the items' statuses, from App::bank_items.
void install_connection_source(App& app);

}  // namespace fin_app::bank
