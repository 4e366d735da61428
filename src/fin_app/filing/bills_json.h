#pragma once

// The JSON forms of the bill matches and of the transaction summaries that matching offers.
// Every key is always written; absent values as null. Include this only where they are written.

#include "fin_app/filing/bills.h"
#include "fin_app/dates.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<TxnCandidate>) {
  using namespace fin_json::fields;
  return fin_json::record<TxnCandidate>(
      "TxnCandidate", required("id", &TxnCandidate::id), required("day", &TxnCandidate::day),
      required("payee", &TxnCandidate::payee), required("cents", &TxnCandidate::cents));
}

inline auto json_record(fin_json::Tag<BillMatch>) {
  using namespace fin_json::fields;
  return fin_json::record<BillMatch>(
      "BillMatch", required("documentId", &BillMatch::document_id),
      required("name", &BillMatch::name), required("kind", &BillMatch::kind),
      required("biller", &BillMatch::biller), required("service", &BillMatch::service),
      optional("statementDate", &BillMatch::statement_date),
      optional("dueDate", &BillMatch::due_date),
      optional("amountDueCents", &BillMatch::amount_due_cents),
      optional("minimumDueCents", &BillMatch::minimum_due_cents),
      optional("last4", &BillMatch::last4), required("status", &BillMatch::status),
      optional("paid", &BillMatch::paid), required("candidates", &BillMatch::candidates));
}

inline auto json_record(fin_json::Tag<BillMatches>) {
  using namespace fin_json::fields;
  return fin_json::record<BillMatches>("BillMatches",
                                       required("autoLinked", &BillMatches::auto_linked),
                                       required("bills", &BillMatches::bills));
}

}  // namespace fin_app
