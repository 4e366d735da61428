/*
 * Starts bank links in the browser, switches an item's pause and runs the daily sync. A link start
 * goes in a fixed order: the token from the relay, then the pending link, then the browser, so a
 * refused token leaves an earlier pending link as it was. The daily sync reads the item list,
 * syncs through the relay and then logs from the returned reports.
 */
#include "desktop/bank/linking.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/bank_link.h"
#include "desktop/opener.h"
#include "fin_app/app.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/bank/bank_linking.h"
#include "fin_app/shared_app.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::bank {

std::expected<void, std::string> bank_set_paused(fin_app::SharedApp& app, std::string_view item_id,
                                                 bool paused) {
  return app.with([&](fin_app::App& books) { return books.bank_set_paused(item_id, paused); });
}

std::expected<void, std::string> open_link_page(PendingLink& pending, std::string_view relay_base,
                                                std::string_view link_token, Opener& opener) {
  // Set before the page opens, because the browser's return is matched by this state; a quick
  // return would otherwise meet the old one.
  const std::string state = set_pending_link(pending);
  return open_in_explorer(opener, fin_app::bank::link_url(relay_base, link_token, state));
}

std::expected<void, std::string> start_bank_connect(fin_app::SharedApp& app, PendingLink& pending,
                                                    fin_app::bank::BankRelay& relay,
                                                    std::string_view relay_base, Opener& opener) {
  // The call gets the SharedApp itself, not a locked App, so no lock is held here while the relay
  // answers.
  auto token = fin_app::bank::bank_connect(app, relay);
  if (!token) return std::unexpected(std::move(token.error()));
  return open_link_page(pending, relay_base, *token, opener);
}

std::expected<void, std::string> start_bank_relink(fin_app::SharedApp& app, PendingLink& pending,
                                                   fin_app::bank::BankRelay& relay,
                                                   fin_app::bank::TokenStore& tokens,
                                                   std::string_view relay_base, Opener& opener,
                                                   std::string_view item_id) {
  // Refuses an item that isn't linked, or one without a saved token, before the pending link is
  // touched.
  auto token = fin_app::bank::bank_relink(app, relay, tokens, item_id);
  if (!token) return std::unexpected(std::move(token.error()));
  return open_link_page(pending, relay_base, *token, opener);
}

void daily_bank_sync(fin_app::SharedApp& app, fin_app::bank::BankRelay& relay,
                     fin_app::bank::TokenStore& tokens) {
  auto items = app.with([](fin_app::App& books) { return books.bank_items(); });
  if (!items) return;
  // none_of is also true for an empty list, so having no items ends here too.
  if (std::ranges::none_of(
          *items, [](const fin_app::bank::LinkedItem& item) { return item.status == "active"; })) {
    return;
  }
  auto reports = fin_app::bank::bank_sync_all(app, relay, tokens);
  if (!reports) {
    fin_log::warn(kBankLogTarget, fmt::format("daily bank sync failed: {}", reports.error()));
    return;
  }
  // A bank's failure sits inside its own report and doesn't fail the whole call. The first number
  // logged counts failed banks as well: two reports, one with an error, give "2 linked, 1 failed".
  const auto failed = std::ranges::count_if(
      *reports, [](const fin_app::bank::BankSyncReport& r) { return r.error.has_value(); });
  fin_log::info(kBankLogTarget, fmt::format("daily bank sync finished: {} linked, {} failed",
                                            reports->size(), failed));
  for (const fin_app::bank::BankSyncReport& report : *reports) {
    if (report.error) {
      fin_log::warn(kBankLogTarget,
                    fmt::format("sync failed for {}: {}", report.bank, *report.error));
    }
  }
}

}  // namespace vantry_desktop_lib::bank
