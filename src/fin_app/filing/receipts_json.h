#pragma once

// The JSON forms of the receipt matches: every key always written, absent values as null.
// Include this only where they are written.

#include "fin_app/filing/bills_json.h"
#include "fin_app/filing/receipts.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<ReceiptMatch>) {
  using namespace fin_json::fields;
  return fin_json::record<ReceiptMatch>(
      "ReceiptMatch", required("documentId", &ReceiptMatch::document_id),
      required("name", &ReceiptMatch::name), required("merchant", &ReceiptMatch::merchant),
      optional("totalCents", &ReceiptMatch::total_cents), optional("day", &ReceiptMatch::day),
      required("status", &ReceiptMatch::status), optional("linked", &ReceiptMatch::linked),
      required("candidates", &ReceiptMatch::candidates));
}

inline auto json_record(fin_json::Tag<ReceiptMatches>) {
  using namespace fin_json::fields;
  return fin_json::record<ReceiptMatches>("ReceiptMatches",
                                          required("autoLinked", &ReceiptMatches::auto_linked),
                                          required("items", &ReceiptMatches::items));
}

}  // namespace fin_app
