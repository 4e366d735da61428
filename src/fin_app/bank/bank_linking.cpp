/*
 * Links, signs in again, syncs, pauses and unlinks banks. A link has two halves: bank_connect or
 * bank_relink gets a link token from the relay, and bank_finish_link completes the link with the
 * public token. The halves share the setting kRelinkingKey: an item id in it makes the finish
 * resume that item, while an empty one leads straight to the exchange. Item records live in the
 * stored list and access tokens in the TokenStore, under token_entry of the item id. The functions
 * that take a SharedApp do their own database work inside SharedApp::with and call the relay and
 * the token store outside it.
 */
#include "fin_app/bank/bank_linking.h"

#include <algorithm>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/shared_app.h"
#include "fin_core/text.h"
#include "fin_db/bank.h"
#include "fin_db/settings.h"

namespace fin_app::bank {
namespace {

constexpr std::string_view kNotLinked = "That bank is not linked.";
constexpr std::string_view kNoSignIn =
    "The saved sign-in for this bank is missing. Connect it again.";

// The result points into `items`, so it is valid only while that vector lives and is not changed;
// null means no such id.
const LinkedItem* find_item(const std::vector<LinkedItem>& items, std::string_view item_id) {
  auto it = std::ranges::find(items, item_id, &LinkedItem::item_id);
  return it == items.end() ? nullptr : &*it;
}

// The item as stored now, or "That bank is not linked.".
std::expected<LinkedItem, std::string> linked_item(App& app, std::string_view item_id) {
  APP_ASSIGN_OR_RETURN(const std::vector<LinkedItem> items, app.bank_items());
  const LinkedItem* item = find_item(items, item_id);
  if (item == nullptr) return std::unexpected(std::string(kNotLinked));
  // Returned as a copy, since the list it was found in ends with this function.
  return *item;
}

// The stored bank user id, made and stored when there is none.
std::expected<std::string, std::string> bank_user(App& app) {
  APP_ASSIGN_OR_RETURN(std::string user, fin_db::settings::insert_if_absent(app.db(), kBankUserKey,
                                                                            new_bank_user_id()));
  return user;
}

// A key given twice keeps its last value.
fin_json::Value object_of(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  fin_json::Value body = fin_json::Value::object();
  for (const auto& [key, value] : members) {
    body.as_object().insert_or_assign(std::string(key), fin_json::Value(value));
  }
  return body;
}

std::expected<std::string, std::string> link_token(BankRelay& relay, fin_json::Value body) {
  auto token = relay_call<LinkToken>(relay, "/link/token", body);
  if (!token) return std::unexpected(sync_error_text(std::move(token.error())));
  return std::move(token->link_token);
}

}  // namespace

std::expected<std::string, std::string> bank_connect(SharedApp& shared, BankRelay& relay) {
  auto user = shared.with([](App& app) { return bank_user(app); });
  if (!user) return std::unexpected(std::move(user.error()));
  // The request runs between two separate blocks on the app, so the app is not held while the
  // relay answers.
  auto token = link_token(relay, object_of({{"client_user_id", *user}}));
  if (!token) return token;
  // A sign-in again that was never finished must not take over the finish of this new link: it
  // would resume the old item and never exchange the new bank's public token.
  auto cleared = shared.with([](App& app) -> std::expected<void, std::string> {
    // Reached only once a token has arrived: when the relay fails, the mark of a pending sign-in
    // again is still there.
    APP_TRY(fin_db::settings::set(app.db(), kRelinkingKey, ""));
    return {};
  });
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return token;
}

std::expected<std::string, std::string> bank_relink(SharedApp& shared, BankRelay& relay,
                                                    TokenStore& tokens, std::string_view item_id) {
  // Only the check that the item is listed matters here; the copy itself is not used further.
  auto item = shared.with([&](App& app) { return linked_item(app, item_id); });
  if (!item) return std::unexpected(std::move(item.error()));
  auto access = tokens.get(token_entry(item_id));
  if (!access) return std::unexpected(std::move(access.error()));
  // Two layers: an error means the token store could not be read, an empty optional means it holds
  // no token for this item.
  if (!*access) return std::unexpected(std::string(kNoSignIn));
  auto user = shared.with([](App& app) { return bank_user(app); });
  if (!user) return std::unexpected(std::move(user.error()));
  // Unlike the request of bank_connect, this one carries the item's access token next to the user
  // id.
  auto token = link_token(relay, object_of({{"access_token", std::string((*access)->view())},
                                            {"client_user_id", *user}}));
  if (!token) return token;
  auto marked = shared.with([&](App& app) -> std::expected<void, std::string> {
    // Marked last, so a failed request does not leave a mark that would turn the next finish into
    // a resume of this item.
    APP_TRY(fin_db::settings::set(app.db(), kRelinkingKey, item_id));
    return {};
  });
  if (!marked) return std::unexpected(std::move(marked.error()));
  return token;
}

// Sets the item back to "active", clears its error and syncs it. None stands for every failure
// alike: the list does not read, the id is gone, the save fails or the sync fails. The error text
// is dropped, because bank_finish_link only asks whether the resume worked.
std::optional<BankSyncCounts> resume_bank_item(SharedApp& shared, BankRelay& relay,
                                               TokenStore& tokens, std::string_view item_id) {
  const bool resumed = shared.with([&](App& app) {
    auto items = app.bank_items();
    if (!items) return false;
    auto it = std::ranges::find(*items, item_id, &LinkedItem::item_id);
    if (it == items->end()) return false;
    it->status = "active";
    it->last_error.clear();
    return app.save_bank_items(*items).has_value();
  });
  if (!resumed) return std::nullopt;
  auto counts = bank_sync_item(shared, relay, tokens, item_id);
  if (!counts) return std::nullopt;
  return *counts;
}

std::expected<BankSyncCounts, std::string> bank_finish_link(SharedApp& shared, BankRelay& relay,
                                                            TokenStore& tokens,
                                                            std::string_view public_token,
                                                            std::string_view institution) {
  auto relinking = shared.with([](App& app) -> std::expected<std::string, std::string> {
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(app.db(), kRelinkingKey));
    if (!stored || stored->empty()) return std::string();
    // Cleared in the same block that reads it and before the resume runs, so one mark steers at
    // most one finish.
    APP_TRY(fin_db::settings::set(app.db(), kRelinkingKey, ""));
    return *stored;
  });
  if (!relinking) return std::unexpected(std::move(relinking.error()));
  if (!relinking->empty()) {
    // A resume that works ends the finish here, and the public token is not exchanged. When it
    // gives none, for instance because the item was unlinked in the meantime, the finish goes on
    // as for a new link.
    if (auto counts = resume_bank_item(shared, relay, tokens, *relinking)) return *counts;
  }

  auto exchanged = relay_call<Exchanged>(relay, "/link/exchange",
                                         object_of({{"public_token", std::string(public_token)}}));
  if (!exchanged) return std::unexpected(sync_error_text(std::move(exchanged.error())));
  // The token is stored before the item is listed; if the store refuses, the finish ends with the
  // list unchanged.
  if (auto stored = tokens.set(token_entry(exchanged->item_id), exchanged->access_token.view());
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  const std::string item_id = exchanged->item_id;
  auto appended = shared.with([&](App& app) -> std::expected<void, std::string> {
    // The list is read in the block that saves it, so the edit starts from what is stored now and
    // not from a copy taken before the exchange.
    APP_ASSIGN_OR_RETURN(std::vector<LinkedItem> items, app.bank_items());
    // Keeps the id unique when the exchange returns an item that is already listed. The old record
    // goes with all its fields: an entry with the cursor "c2" is replaced by one at the end of the
    // list whose cursor is "".
    drop_relinked_item(items, item_id);
    LinkedItem item;
    item.item_id = item_id;
    item.institution = std::string(fin_core::text::trim(institution));
    item.status = "active";
    items.push_back(std::move(item));
    return app.save_bank_items(items);
  });
  if (!appended) return std::unexpected(std::move(appended.error()));

  auto counts = bank_sync_item(shared, relay, tokens, item_id);
  // A failed first sync is reported to the caller, but the item stays linked, since it has already
  // been saved.
  if (!counts) return counts;
  // Runs only after a sync that worked.
  auto paused = shared.with([&](App& app) { return app.pause_covered_items(item_id); });
  if (!paused) return std::unexpected(std::move(paused.error()));
  return counts;
}

std::expected<std::uint64_t, std::string> bank_unlink(SharedApp& shared, BankRelay& relay,
                                                      TokenStore& tokens,
                                                      std::string_view item_id) {
  auto item = shared.with([&](App& app) { return linked_item(app, item_id); });
  if (!item) return std::unexpected(std::move(item.error()));
  const std::string entry = token_entry(item_id);
  auto access = tokens.get(entry);
  if (!access) return std::unexpected(std::move(access.error()));
  // With no token there is nothing to tell the relay, and the unlink goes straight on to the local
  // steps.
  if (*access) {
    // The aggregator forgetting the item is a courtesy: a relay that is down or refuses must
    // not keep the item here.
    (void)relay.request("/item/remove",
                        object_of({{"access_token", std::string((*access)->view())}}));
  }
  // Deleted before the records: if the token store fails here, the item is still listed and the
  // unlink can be tried again.
  if (auto deleted = tokens.delete_entry(entry); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return shared.with([&](App& app) -> std::expected<std::uint64_t, std::string> {
    APP_ASSIGN_OR_RETURN(const std::uint64_t removed, fin_db::bank::remove_item(app.db(), item_id));
    APP_ASSIGN_OR_RETURN(std::vector<LinkedItem> items, app.bank_items());
    drop_linked_item(items, item_id);
    APP_TRY(app.save_bank_items(items));
    // The count comes from fin_db::bank::remove_item, not from the number of list entries dropped.
    return removed;
  });
}

// Works on the list as read at the start, and one bank's failure does not stop the others. With an
// active bank that syncs, a paused one and an active one that fails, the result has two reports:
// the first with counts, the second with an error. Only an unreadable list fails the whole call.
std::expected<std::vector<BankSyncReport>, std::string> bank_sync_all(SharedApp& shared,
                                                                      BankRelay& relay,
                                                                      TokenStore& tokens) {
  auto items = shared.with([](App& app) { return app.bank_items(); });
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<BankSyncReport> reports;
  for (const LinkedItem& item : *items) {
    // Skips "login_required" as well as "paused"; skipped items get no report.
    if (item.status != "active") continue;
    auto counts = bank_sync_item(shared, relay, tokens, item.item_id);
    // Both optionals start empty and exactly one is filled below.
    BankSyncReport report{item.institution, std::nullopt, std::nullopt};
    if (counts) {
      report.report = *counts;
    } else {
      report.error = std::move(counts.error());
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace fin_app::bank

namespace fin_app {

std::expected<void, std::string> App::bank_set_paused(std::string_view item_id, bool paused) {
  APP_ASSIGN_OR_RETURN(std::vector<bank::LinkedItem> items, bank_items());
  auto it = std::ranges::find(items, item_id, &bank::LinkedItem::item_id);
  if (it == items.end()) return std::unexpected(std::string(bank::kNotLinked));
  // Only the status changes; the cursor and the other fields are saved back as they were. "paused"
  // is what makes bank_sync_all pass the item over.
  it->status = paused ? "paused" : "active";
  return save_bank_items(items);
}

}  // namespace fin_app
