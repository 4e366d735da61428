/*
 * Registers the bank commands and adapts an AppHandle to the bank functions behind them. The
 * bodies here fetch the managed App, build a relay from the app's states and, except when
 * connecting, a token store over the system keychain, then hand all of it to one bank function.
 * They pass the SharedApp itself instead of going through frame::with_app, which leaves the
 * locking to the function called. Connecting and relinking also share one PendingLink, kept in the
 * app's states between commands.
 */
#include "desktop/commands/bank_commands.h"

#include <cstdint>
#include <vector>

#include "desktop/bank/items.h"
#include "desktop/bank/linking.h"
#include "desktop/bank/relay_transport.h"
#include "desktop/bank/token_store.h"
#include "desktop/bank_link.h"
#include "desktop/commands/frame.h"
#include "desktop/keychain.h"
#include "desktop/opener.h"
#include "fin_app/bank/bank_linking.h"

namespace vantry_desktop_lib {
namespace {

// The user's browser through xdg-open, the link page address as its one argument; a start that
// fails is the system's text.
class BrowserOpener final : public Opener {
 public:
  // The view is copied into an owned string that forms one element of the argument list, so the
  // address is not quoted here.
  std::expected<void, std::string> open(std::string_view target) override {
    return start_detached("xdg-open", {std::string(target)});
  }
};

// The reference points into the app's states, so both commands that start a link work on the same
// object, not on copies.
bank::PendingLink& pending_link(AppHandle& app) {
  bank::PendingLink* pending = app.states().get<bank::PendingLink>();
  if (pending == nullptr) {
    // Thrown, not returned as error text: it means setup never called manage() for this type, so
    // no retry by the user could help.
    throw frame::StateNotManaged(
        "state() called before manage() for vantry_desktop_lib::bank::PendingLink");
  }
  return *pending;
}

std::expected<void, std::string> bank_connect(AppHandle& app) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  bank::RelayTransport relay = bank::program_relay(app.states());
  BrowserOpener browser;
  return bank::start_bank_connect(shared, pending_link(app), relay, relay.base(), browser);
}

// Unlike bank_connect, this works on an item that is already linked, hence the item id and the
// token store.
std::expected<void, std::string> bank_relink(AppHandle& app, std::string_view item_id) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  bank::RelayTransport relay = bank::program_relay(app.states());
  bank::KeychainTokenStore tokens(system_keychain());
  BrowserOpener browser;
  return bank::start_bank_relink(shared, pending_link(app), relay, tokens, relay.base(), browser,
                                 item_id);
}

// Takes no PendingLink: the public token and the institution come in as the command's own
// arguments.
std::expected<fin_app::bank::BankSyncCounts, std::string> bank_finish_link(
    AppHandle& app, std::string_view public_token, std::string_view institution) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  bank::RelayTransport relay = bank::program_relay(app.states());
  bank::KeychainTokenStore tokens(system_keychain());
  return fin_app::bank::bank_finish_link(shared, relay, tokens, public_token, institution);
}

std::expected<std::vector<fin_app::bank::BankSyncReport>, std::string> bank_sync_all(
    AppHandle& app) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  bank::RelayTransport relay = bank::program_relay(app.states());
  bank::KeychainTokenStore tokens(system_keychain());
  // An empty list is still a success; only the error text means that the call as a whole failed.
  return fin_app::bank::bank_sync_all(shared, relay, tokens);
}

std::expected<std::uint64_t, std::string> bank_unlink(AppHandle& app, std::string_view item_id) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  bank::RelayTransport relay = bank::program_relay(app.states());
  bank::KeychainTokenStore tokens(system_keychain());
  return fin_app::bank::bank_unlink(shared, relay, tokens, item_id);
}

}  // namespace

void add_bank_commands(CommandHandlers& handlers) {
  // The stored list as it is; access tokens are never part of it.
  handlers.add("bank_items", frame::state_command<&bank::bank_items>());
  handlers.add("bank_set_paused",
               frame::state_command<&bank::bank_set_paused, "itemId", "paused">());
  // Each asks the bank sync service, which may take up to its time-out: on the blocking pool,
  // and the App is locked only between the service's answers.
  handlers.add("bank_connect", frame::locked_body_command<&bank_connect>());
  handlers.add("bank_relink", frame::locked_body_command<&bank_relink, "itemId">());
  // The names follow the order of the parameters after app: "publicToken" for public_token, then
  // "institution". Both are string views, so the types would not reveal a swap.
  handlers.add("bank_finish_link",
               frame::locked_body_command<&bank_finish_link, "publicToken", "institution">());
  handlers.add("bank_sync_all", frame::locked_body_command<&bank_sync_all>());
  handlers.add("bank_unlink", frame::locked_body_command<&bank_unlink, "itemId">());
}

}  // namespace vantry_desktop_lib
