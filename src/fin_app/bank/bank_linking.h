#pragma once

// Linking bank items and signing them in again, unlinking them and syncing all of them. Each
// operation reads what it needs with the App locked, asks the relay without the lock (a relay
// call may take up to its 90 s time-out, and the window must stay usable meanwhile) and locks
// again to write, reading afresh what it writes over. Nothing already written is rolled back
// when a later step fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/bank/bank_relay.h"
#include "fin_app/bank/bank_sync.h"
#include "fin_json/record.h"

namespace fin_app {
class SharedApp;
}

namespace fin_app::bank {

inline constexpr std::string_view kBankUserKey = "bank.user";
inline constexpr std::string_view kRelinkingKey = "bank.relinking";

// One item's outcome in a sync of all items: exactly one of `report` and `error` is set.
struct BankSyncReport {
  std::string bank;  // the item's institution
  std::optional<BankSyncCounts> report;
  std::optional<std::string> error;
  bool operator==(const BankSyncReport&) const = default;
};

// Written with every key, an absent one as null.
inline auto json_record(fin_json::Tag<BankSyncReport>) {
  using namespace fin_json::fields;
  return fin_json::record<BankSyncReport>("BankSyncReport", required("bank", &BankSyncReport::bank),
                                          optional("report", &BankSyncReport::report),
                                          optional("error", &BankSyncReport::error));
}

// A link token for a new bank. The bank user id is made once and kept. A pending sign-in again
// of an existing item is given up: the link started now replaces it.
[[nodiscard]] std::expected<std::string, std::string> bank_connect(SharedApp& shared,
                                                                   BankRelay& relay);

// A link token to sign the item in again; the item is remembered for the finish.
[[nodiscard]] std::expected<std::string, std::string> bank_relink(SharedApp& shared,
                                                                  BankRelay& relay,
                                                                  TokenStore& tokens,
                                                                  std::string_view item_id);

// The finish of a link: the item being signed in again is resumed, and when that sync fails (or
// no item was being signed in again) the public token is exchanged for a new item, which is
// stored, synced a first time and pauses the older items it covers. The first sync's counts.
[[nodiscard]] std::expected<BankSyncCounts, std::string> bank_finish_link(
    SharedApp& shared, BankRelay& relay, TokenStore& tokens, std::string_view public_token,
    std::string_view institution);

// Sets the item active with no error and syncs it; none when it is not linked or anything fails.
[[nodiscard]] std::optional<BankSyncCounts> resume_bank_item(SharedApp& shared, BankRelay& relay,
                                                             TokenStore& tokens,
                                                             std::string_view item_id);

// Removes the item: the aggregator is told when a token is saved (its answer is not read), the
// token is deleted, the item's bank rows and account links go and the item leaves the list. The
// number of bank-imported transactions deleted.
[[nodiscard]] std::expected<std::uint64_t, std::string> bank_unlink(SharedApp& shared,
                                                                    BankRelay& relay,
                                                                    TokenStore& tokens,
                                                                    std::string_view item_id);

// Syncs every item whose status is "active" in the list as read at the start, in list order;
// one item's failure is its report's error and does not stop the others.
[[nodiscard]] std::expected<std::vector<BankSyncReport>, std::string> bank_sync_all(
    SharedApp& shared, BankRelay& relay, TokenStore& tokens);

}  // namespace fin_app::bank
