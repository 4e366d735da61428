#pragma once

// The JSON form of a vault document's summary: a compact object, every key always written,
// "year" null when absent. Include only where it is written.

#include "fin_app/filing/vault.h"
#include "fin_ingest/docclass_json.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<DocSummary>) {
  using namespace fin_json::fields;
  return fin_json::record<DocSummary>(
      "DocSummary", required("id", &DocSummary::id), required("name", &DocSummary::name),
      required("kind", &DocSummary::kind), optional("year", &DocSummary::year),
      required("added", &DocSummary::added), required("size", &DocSummary::size),
      required("fields", &DocSummary::fields), required("hasText", &DocSummary::has_text));
}

}  // namespace fin_app
