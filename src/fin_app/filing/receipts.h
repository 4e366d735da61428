#pragma once

// Receipts of the document vault paired with the payments they record: by amount, day and
// merchant, a tip allowed for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fin_app/dates.h"
#include "fin_db/documents.h"
#include "fin_db/ledger.h"

namespace fin_app {

// One receipt and what was found for it.
struct ReceiptMatch {
  std::int64_t document_id = 0;
  std::string name;
  std::string merchant;
  std::optional<Cents> total_cents;
  std::optional<std::string> day;  // "%Y-%m-%d"
  std::string status;              // "linked", "suggested", "unmatched" or "duplicate"
  std::optional<TxnCandidate> linked;
  std::vector<TxnCandidate> candidates;  // nearest first, at most 5

  bool operator==(const ReceiptMatch&) const = default;
};

struct ReceiptMatches {
  std::uint64_t auto_linked = 0;
  std::vector<ReceiptMatch> items;  // by document id

  bool operator==(const ReceiptMatches&) const = default;
};

inline constexpr std::size_t kMaxReceiptCandidates = 5;
// A receipt and its payment lie at most this many days apart.
inline constexpr std::int64_t kReceiptDayWindow = 5;

// --- List steps of the receipt matching -----------------------------------------------------

// Keeps the documents of kind exactly "Receipt".
void receipt_documents(std::vector<fin_db::documents::DocumentInfo>& documents);
void order_receipt_documents(std::vector<fin_db::documents::DocumentInfo>& documents);
// Spendings of exactly the total that no receipt has taken, within the day window when the
// receipt has a day. In ledger order.
[[nodiscard]] std::vector<const fin_db::ledger::Txn*> receipt_payment_candidates(
    const std::vector<fin_db::ledger::Txn>& rows, Cents total, std::optional<Day> day,
    const std::unordered_set<std::int64_t>& taken);
// Spendings above the total by at most 35% (a tip) to a payee naming the merchant, within the
// day window. In ledger order.
[[nodiscard]] std::vector<const fin_db::ledger::Txn*> receipt_payee_candidates(
    const std::vector<fin_db::ledger::Txn>& rows, const std::unordered_set<std::int64_t>& taken,
    Cents total, std::string_view merchant, Day day);
// Nearest to the receipt's day first; ties, and every candidate of a receipt without a day, keep
// ledger order.
void order_receipt_candidates(std::vector<const fin_db::ledger::Txn*>& candidates,
                              std::optional<Day> day);
[[nodiscard]] std::vector<TxnCandidate> receipt_candidate_rows(
    const std::vector<const fin_db::ledger::Txn*>& candidates);

}  // namespace fin_app
