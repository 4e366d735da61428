#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/error.h"

// The store side of bank connections. Rows a bank connection brings in (bank rows: their
// external_id holds the aggregator's transaction id) live in txn beside statement lines and
// lines typed by hand. When a statement line and a bank row describe one payment, the statement
// line stays and the bank row is folded into it; the aggregator's id is then remembered in
// bank_reconciled, so that no later sync brings the payment back.
namespace fin_db {
class DbConnection;
}

namespace fin_db::bank {

// One aggregator transaction handed to the store.
struct BankTxnRow {
  std::string external_id;
  std::string payee;
  std::string memo;
  // The item whose sync delivered it; empty when no item is known (the older key form).
  std::string item_id;
  // For a posted transaction: the pending transaction it follows.
  std::optional<std::string> pending_transaction_id;
  std::optional<std::string> category;
  std::int64_t account_id = 0;
  fin_core::Cents cents = 0;  // negative = money out
  fin_core::Day day{};
  bool pending = false;
};

struct BankUpsertCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;

  bool operator==(const BankUpsertCounts&) const = default;
};

// A bank row's key: "bank|{item}|{external id}", or the older "bank|{external id}" when the item
// is empty.
[[nodiscard]] std::string dedupe_key(std::string_view item_id, std::string_view external_id);

// Whether the aggregator transaction was folded into another row.
[[nodiscard]] std::expected<bool, DbError> is_reconciled(const DbConnection& db,
                                                         std::string_view external_id);

// The ledger account an aggregator account is linked to, or none.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> account_for_bank_account(
    const DbConnection& db, std::string_view bank_account_id);

// Links the aggregator account, or re-points an existing link to the item and ledger account.
[[nodiscard]] std::expected<void, DbError> link_account(const DbConnection& db,
                                                        std::string_view bank_account_id,
                                                        std::string_view item_id,
                                                        std::int64_t account_id);

// The ledger accounts linked to the item, ascending, each once.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> item_account_ids(
    const DbConnection& db, std::string_view item_id);

// Gives bank rows of the older key form the item's key, where their account is linked to exactly
// one item (with two or more the owner can't be told, and the older key stays). One statement in
// auto-commit; the number of rows changed.
[[nodiscard]] std::expected<std::uint64_t, DbError> upgrade_legacy_keys(const DbConnection& db);

// Writes one sync's worth of aggregator transactions and deletes the withdrawn ones, in one write
// transaction: all of it or, on any error, none. A row already known is updated with the user's
// category, note, tags, side and owner kept; a row already folded into another is only recorded;
// a posted row replaces its pending one and takes the user's work on it; a row another item of
// the same bank brought is taken over; a line typed by hand within 5 days becomes the bank row.
[[nodiscard]] std::expected<BankUpsertCounts, DbError> upsert_txns(
    DbConnection& db, std::span<const BankTxnRow> rows, std::span<const std::string> withdrawn);

// Folds the account's bank rows into its statement and hand-entered lines that describe the same
// payments (same amount within 3 days, matching payees first; a pending card charge that settled
// up to 35% higher), all or nothing. The number of bank rows folded.
[[nodiscard]] std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db,
                                                              std::int64_t account_id);
// The same after the account's lines changed only on the days `first` to `last`: only the bank
// rows within 3 days of those are folded, so the rest of the account is never read. Folds what
// the whole account's run folds when the account was reconciled before those changes.
[[nodiscard]] std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db,
                                                              std::int64_t account_id,
                                                              fin_core::Day first,
                                                              fin_core::Day last);

// Deletes the item's bank rows (its own keys, and the older keys on its accounts) and its account
// links, all or nothing; lines that absorbed its rows stay. The number of rows deleted.
[[nodiscard]] std::expected<std::uint64_t, DbError> remove_item(const DbConnection& db,
                                                                std::string_view item_id);

}  // namespace fin_db::bank
