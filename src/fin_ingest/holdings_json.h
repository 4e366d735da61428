#pragma once

// The JSON names of an asset class. Include only where records holding a Class are read or
// written (it brings in the record layer).

#include "fin_ingest/holdings.h"
#include "fin_json/record.h"

namespace fin_ingest {

inline auto json_enum(fin_json::Tag<Class>) {
  return fin_json::enum_texts("stock", "bond", "cash", "other");
}

}  // namespace fin_ingest
