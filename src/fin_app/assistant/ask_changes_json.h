#pragma once

// The JSON forms of Ask's batch replies. Include this only where they are written.

#include "fin_app/assistant/ask_changes.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<AskBatch>) {
  using namespace fin_json::fields;
  return fin_json::record<AskBatch>("AskBatch", required("id", &AskBatch::id),
                                    required("intro", &AskBatch::intro),
                                    required("proposals", &AskBatch::proposals));
}

inline auto json_record(fin_json::Tag<BatchDecision>) {
  using namespace fin_json::fields;
  using D = BatchDecision;
  return fin_json::record<D>("BatchDecision", required("approved", &D::approved),
                             required("declined", &D::declined), required("failed", &D::failed));
}

}  // namespace fin_app
