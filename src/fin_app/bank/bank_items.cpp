#include "fin_app/bank/bank_items.h"

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app::bank {

inline auto json_record(fin_json::Tag<LinkedItem>) {
  using namespace fin_json::fields;
  return fin_json::record<LinkedItem>(
      "LinkedItem", required("itemId", &LinkedItem::item_id),
      required("institution", &LinkedItem::institution), defaulted("cursor", &LinkedItem::cursor),
      required("status", &LinkedItem::status), defaulted("lastSynced", &LinkedItem::last_synced),
      defaulted("lastError", &LinkedItem::last_error), defaulted("logo", &LinkedItem::logo),
      defaulted("color", &LinkedItem::color), defaulted("logoChecked", &LinkedItem::logo_checked));
}

}  // namespace fin_app::bank

namespace fin_app {

std::expected<std::vector<bank::LinkedItem>, std::string> App::bank_items() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "bank.items"));
  if (!stored) return std::vector<bank::LinkedItem>{};
  auto items = fin_json::json_from_text<std::vector<bank::LinkedItem>>(*stored);
  if (!items) return std::unexpected(fin_json::json_error_text(items.error()));
  return std::move(*items);
}

}  // namespace fin_app
