/*
 * Keeps the linked banks as one JSON text in the settings: App::bank_items reads the whole list
 * and App::save_bank_items replaces it whole. A change is therefore a load, an edit of the vector
 * and a save, and a save made from an old load drops whatever was stored in between. The helpers
 * in the bank namespace do the conversion and the edits without touching the database.
 */
#include "fin_app/bank/bank_items.h"

#include <algorithm>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/connections.h"
#include "fin_db/settings.h"

namespace fin_app::bank {
namespace {

constexpr std::string_view kItemsKey = "bank.items";

// Plain range tests take every char value, also the negative bytes of non-ASCII text, which
// std::isxdigit must not be given without a cast.
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string serialize_linked_item_list(const std::vector<LinkedItem>& items) {
  return fin_json::json_to_text(items);
}

fin_json::Result<std::vector<LinkedItem>> read_linked_item_list(std::string_view text) {
  return fin_json::json_from_text<std::vector<LinkedItem>>(text);
}

bool is_hex_color(std::string_view text) {
  // The size test comes first because front() on an empty view is undefined.
  return text.size() == 7 && text.front() == '#' && std::ranges::all_of(text.substr(1), hex_digit);
}

void drop_linked_item(std::vector<LinkedItem>& items, std::string_view item_id) {
  std::erase_if(items, [item_id](const LinkedItem& item) { return item.item_id == item_id; });
}

void drop_relinked_item(std::vector<LinkedItem>& items, std::string_view item_id) {
  drop_linked_item(items, item_id);
}

void install_connection_source(App& app) {
  app.connection_sources().bank_item_statuses =
      [](const App& books) -> std::expected<std::vector<std::string>, std::string> {
    APP_ASSIGN_OR_RETURN(const std::vector<LinkedItem> items, books.bank_items());
    std::vector<std::string> statuses;
    statuses.reserve(items.size());
    for (const LinkedItem& item : items) statuses.push_back(item.status);
    return statuses;
  };
}

}  // namespace fin_app::bank

namespace fin_app {

std::expected<std::vector<bank::LinkedItem>, std::string> App::bank_items() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, bank::kItemsKey));
  // A missing setting counts as an empty list, which also lets the very first save pass its read
  // check.
  if (!stored) return std::vector<bank::LinkedItem>{};
  auto items = bank::read_linked_item_list(*stored);
  if (!items) return std::unexpected(fin_json::json_error_text(items.error()));
  return std::move(*items);
}

std::expected<void, std::string> App::save_bank_items(const std::vector<bank::LinkedItem>& items) {
  // A stored list that does not read is never written over: it may hold items whose tokens are
  // still in the keychain.
  APP_TRY(bank_items());
  APP_TRY(fin_db::settings::set(db_, bank::kItemsKey, bank::serialize_linked_item_list(items)));
  return {};
}

}  // namespace fin_app
