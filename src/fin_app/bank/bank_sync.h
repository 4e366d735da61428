#pragma once

// Bringing one linked bank item up to date: the pages of "/transactions/sync" since the item's
// saved cursor, their accounts and transactions written into the ledger, the ledger's follow-up
// steps, and the item's new cursor. The relay is asked without the App lock held: each call may
// take up to the relay's time-out, and the window must stay usable meanwhile.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/bank/bank_relay.h"
#include "fin_core/days.h"
#include "fin_db/bank.h"
#include "fin_json/record.h"

namespace fin_app {
class SharedApp;
}

namespace fin_app::bank {

// A calendar day written "%Y-%m-%d"; any other text, and a day that does not exist, is refused.
struct DayCodec {
  static void write(fin_json::Writer& w, const fin_core::Day& v);
  static fin_json::Value to_value(const fin_core::Day& v);
  static fin_json::Status read(fin_json::JsonTextReader& r, fin_core::Day& out);
  static fin_json::Status from_value(const fin_json::Value& v, fin_core::Day& out,
                                     fin_json::ValueRoad& road);
};

// --- The records of a "/transactions/sync" reply ----------------------------------------------

// Read and kept only: bank rows arrive without a category and the rules categorise them.
struct PlaidCategory {
  std::string primary;
  std::string detailed;
  bool operator==(const PlaidCategory&) const = default;
};

struct PlaidTxn {
  std::string transaction_id;
  std::string account_id;
  fin_core::Day date{};
  double amount = 0.0;  // positive is money out of the account
  std::string name;
  std::optional<std::string> merchant_name;
  bool pending = false;
  std::optional<std::string> pending_transaction_id;
  std::optional<PlaidCategory> personal_finance_category;
  bool operator==(const PlaidTxn&) const = default;

  // The member's index in declaration order (0 to 8), or 9 for a name the record skips.
  [[nodiscard]] static std::size_t field_ident(std::string_view name);
};

struct RemovedTxn {
  std::string transaction_id;
  bool operator==(const RemovedTxn&) const = default;
};

struct PlaidAccount {
  std::string account_id;
  std::string name;
  std::optional<std::string> mask;
  std::string type;
  std::optional<std::string> subtype;
  bool operator==(const PlaidAccount&) const = default;
};

struct SyncPage {
  std::vector<PlaidAccount> accounts;
  std::vector<PlaidTxn> added;
  std::vector<PlaidTxn> modified;
  std::vector<RemovedTxn> removed;
  std::string next_cursor;
  bool has_more = false;
  bool operator==(const SyncPage&) const = default;
};

inline auto json_record(fin_json::Tag<PlaidCategory>) {
  using namespace fin_json::fields;
  return fin_json::record<PlaidCategory>("PlaidCategory",
                                         required("primary", &PlaidCategory::primary),
                                         defaulted("detailed", &PlaidCategory::detailed));
}

inline auto json_record(fin_json::Tag<PlaidTxn>) {
  using namespace fin_json::fields;
  return fin_json::record<PlaidTxn>(
      "PlaidTxn", required("transaction_id", &PlaidTxn::transaction_id),
      required("account_id", &PlaidTxn::account_id), required<DayCodec>("date", &PlaidTxn::date),
      required("amount", &PlaidTxn::amount), defaulted("name", &PlaidTxn::name),
      optional("merchant_name", &PlaidTxn::merchant_name), defaulted("pending", &PlaidTxn::pending),
      optional("pending_transaction_id", &PlaidTxn::pending_transaction_id),
      optional("personal_finance_category", &PlaidTxn::personal_finance_category));
}

inline auto json_record(fin_json::Tag<RemovedTxn>) {
  using namespace fin_json::fields;
  return fin_json::record<RemovedTxn>("RemovedTxn",
                                      required("transaction_id", &RemovedTxn::transaction_id));
}

inline auto json_record(fin_json::Tag<PlaidAccount>) {
  using namespace fin_json::fields;
  return fin_json::record<PlaidAccount>(
      "PlaidAccount", required("account_id", &PlaidAccount::account_id),
      defaulted("name", &PlaidAccount::name), optional("mask", &PlaidAccount::mask),
      defaulted("type", &PlaidAccount::type), optional("subtype", &PlaidAccount::subtype));
}

inline auto json_record(fin_json::Tag<SyncPage>) {
  using namespace fin_json::fields;
  return fin_json::record<SyncPage>(
      "SyncPage", defaulted("accounts", &SyncPage::accounts), defaulted("added", &SyncPage::added),
      defaulted("modified", &SyncPage::modified), defaulted("removed", &SyncPage::removed),
      required("next_cursor", &SyncPage::next_cursor), defaulted("has_more", &SyncPage::has_more));
}

// --- What one item sync did --------------------------------------------------------------------

struct BankSyncCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t skipped = 0;     // transactions of an account with no ledger account
  std::uint64_t reconciled = 0;  // bank rows folded into statement lines
  bool operator==(const BankSyncCounts&) const = default;
};

inline auto json_record(fin_json::Tag<BankSyncCounts>) {
  using namespace fin_json::fields;
  return fin_json::record<BankSyncCounts>(
      "BankSyncCounts", required("added", &BankSyncCounts::added),
      required("updated", &BankSyncCounts::updated), required("removed", &BankSyncCounts::removed),
      required("skipped", &BankSyncCounts::skipped),
      required("reconciled", &BankSyncCounts::reconciled));
}

// --- Conversion --------------------------------------------------------------------------------

// The store's row for an aggregator transaction, without its ledger account: the payee is the
// trimmed merchant name (when there is one that is not blank) or else the trimmed name, the memo
// the trimmed name when it differs, the cents minus the amount times 100 rounded half away from
// zero. An amount whose cents do not fit is "amount out of range".
[[nodiscard]] std::expected<fin_db::bank::BankTxnRow, std::string> bank_row_of(const PlaidTxn& txn);

// The ledger kind for an aggregator account's type and subtype (exact comparisons).
[[nodiscard]] std::string_view ledger_kind(std::string_view type,
                                           const std::optional<std::string>& subtype);

// "{institution} {name}", then " ••{mask}" when there is a mask, trimmed.
[[nodiscard]] std::string ledger_account_name(std::string_view institution,
                                              const PlaidAccount& account);

// The logo when it is 1 to 200,000 bytes of base64 letters; otherwise none.
[[nodiscard]] std::optional<std::string> filter_base64_logo(std::optional<std::string> logo);
// The colour when it is "#" and six hex digits; otherwise none.
[[nodiscard]] std::optional<std::string> filter_hex_color(std::optional<std::string> color);

// --- The item sync -----------------------------------------------------------------------------

// Syncs the linked item: the refusals (not linked, paused, needs a new sign-in, no saved
// sign-in) ask the relay nothing; a relay failure is recorded on the item; a failure of the
// store or of a follow-up step leaves the item's cursor where it was. After a success the
// institution's logo and colour are fetched once per item. Takes the App lock itself, and never
// holds it while the relay is asked.
[[nodiscard]] std::expected<BankSyncCounts, std::string> bank_sync_item(SharedApp& shared,
                                                                        BankRelay& relay,
                                                                        TokenStore& tokens,
                                                                        std::string_view item_id);

}  // namespace fin_app::bank
