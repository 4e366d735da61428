/*
 * Passes on the App's linked bank items, or its error text, from one SharedApp::with call.
 */
#include "desktop/bank/items.h"

#include "fin_app/app.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib::bank {

std::expected<std::vector<fin_app::bank::LinkedItem>, std::string> bank_items(
    fin_app::SharedApp& app) {
  return app.with([](fin_app::App& books) { return books.bank_items(); });
}

}  // namespace vantry_desktop_lib::bank
