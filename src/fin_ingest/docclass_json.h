#pragma once

// The JSON form of a document's labelled amounts: {"label": text, "cents": integer}, stored with
// each vault document and written in the vault's replies. Include only where they are written.

#include "fin_ingest/docclass.h"
#include "fin_json/record.h"

namespace fin_ingest::docclass {

inline auto json_record(fin_json::Tag<DocField>) {
  using namespace fin_json::fields;
  return fin_json::record<DocField>("DocField", required("label", &DocField::label),
                                    required("cents", &DocField::cents));
}

}  // namespace fin_ingest::docclass
