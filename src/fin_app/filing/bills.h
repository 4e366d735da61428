#pragma once

// Bills and card statements of the document vault matched with the payments that settle them,
// and the user's own names for billers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_app/dates.h"
#include "fin_db/documents.h"
#include "fin_db/ledger.h"
#include "fin_ingest/bill.h"

namespace fin_app {

// One bill document and what was found for it.
struct BillMatch {
  std::int64_t document_id = 0;
  std::string name;
  std::string kind;    // "Bill" or "Credit card statement"
  std::string biller;  // as read, or the user's display name for it
  std::string service;
  std::optional<std::string> statement_date;  // "%Y-%m-%d"
  std::optional<std::string> due_date;
  std::optional<Cents> amount_due_cents;
  std::optional<Cents> minimum_due_cents;
  std::optional<std::string> last4;
  std::string status;  // "due", "overdue", "suggested" or "paid"
  std::optional<TxnCandidate> paid;
  std::vector<TxnCandidate> candidates;  // best first, at most 5

  bool operator==(const BillMatch&) const = default;
};

struct BillMatches {
  std::uint64_t auto_linked = 0;
  std::vector<BillMatch> bills;  // by document id

  bool operator==(const BillMatches&) const = default;
};

// Lower-case biller as read from a bill to the name the user chose.
using BillerNames = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxBillCandidates = 5;

namespace bills {

using DayWindow = std::pair<Day, Day>;

// From the statement day to the due day plus 10 (or plus 45 without a due day); from 35 days
// before the due day without a statement day; none without either.
[[nodiscard]] std::optional<DayWindow> match_window(const fin_ingest::bill::BillFacts& bill);

// The biller part of a filed bill's name: "2025-04-02 City Power Electric bill 5678.pdf" gives
// "City Power" for the service Electric.
[[nodiscard]] std::string biller_in_file_name(std::string_view file_name,
                                              const fin_ingest::bill::BillFacts& bill);

}  // namespace bills

// --- List steps of the bill matching --------------------------------------------------------

// Keeps the documents of kind exactly "Bill" or "Credit card statement".
void bill_documents(std::vector<fin_db::documents::DocumentInfo>& documents);
void order_documents_by_id(std::vector<fin_db::documents::DocumentInfo>& documents);
[[nodiscard]] inline std::optional<bills::DayWindow> bill_date_window(
    const fin_ingest::bill::BillFacts& bill) {
  return bills::match_window(bill);
}
// Money out, not linked to any document, inside the window, and either exactly the amount due
// or, for a card statement with a biller, paid to that biller. In ledger order.
[[nodiscard]] std::vector<const fin_db::ledger::Txn*> bill_payment_candidates(
    const std::vector<fin_db::ledger::Txn>& rows, const std::unordered_set<std::int64_t>& linked,
    const bills::DayWindow& window, std::optional<Cents> amount_due, bool card_statement,
    std::string_view biller);
// Payments to the biller first, then, with a due day, the nearest to it; ties keep ledger order.
void order_bill_candidates(std::vector<const fin_db::ledger::Txn*>& candidates,
                           std::string_view biller, std::optional<Day> due_date);
[[nodiscard]] std::vector<TxnCandidate> bill_candidate_rows(
    const std::vector<const fin_db::ledger::Txn*>& candidates);

// The stored "biller_names" text: a compact JSON object, keys in byte order.
[[nodiscard]] std::string biller_names_to_json(const BillerNames& names);

}  // namespace fin_app
