#pragma once

// The program's side of linking banks: the pause switch, starting a link (the App asks the relay
// for a link token, then the pending link is set and the relay's link page opened in the
// browser) and the daily sync of all items. The App's lock and the pending link's lock are never
// held together.

#include <expected>
#include <string>
#include <string_view>

#include "fin_app/bank/bank_relay.h"

namespace fin_app {
class SharedApp;
}

namespace vantry_desktop_lib {
class Opener;
}

namespace vantry_desktop_lib::bank {

class PendingLink;

inline constexpr std::string_view kBankLogTarget = "vantry_desktop_lib::bank";

// App::bank_set_paused with the App locked for the call.
[[nodiscard]] std::expected<void, std::string> bank_set_paused(fin_app::SharedApp& app,
                                                               std::string_view item_id,
                                                               bool paused);

// A new pending link (replacing any earlier one) and the relay's link page for the token opened
// in the browser: "Couldn't open your browser: {}" when it could not be started. The pending link
// stays set then.
[[nodiscard]] std::expected<void, std::string> open_link_page(PendingLink& pending,
                                                              std::string_view relay_base,
                                                              std::string_view link_token,
                                                              Opener& opener);

// A link of a new bank: fin_app::bank::bank_connect, then its link page. A refusal of the App
// call makes no pending link.
[[nodiscard]] std::expected<void, std::string> start_bank_connect(fin_app::SharedApp& app,
                                                                  PendingLink& pending,
                                                                  fin_app::bank::BankRelay& relay,
                                                                  std::string_view relay_base,
                                                                  Opener& opener);

// Signing an item in again: fin_app::bank::bank_relink, then its link page.
[[nodiscard]] std::expected<void, std::string> start_bank_relink(
    fin_app::SharedApp& app, PendingLink& pending, fin_app::bank::BankRelay& relay,
    fin_app::bank::TokenStore& tokens, std::string_view relay_base, Opener& opener,
    std::string_view item_id);

// The folder watcher's once-a-day pass: syncs all items when any is active. Silent when the list
// cannot be read or no item is active; otherwise one record of the outcome and one warning per
// failed bank, under kBankLogTarget.
void daily_bank_sync(fin_app::SharedApp& app, fin_app::bank::BankRelay& relay,
                     fin_app::bank::TokenStore& tokens);

}  // namespace vantry_desktop_lib::bank
