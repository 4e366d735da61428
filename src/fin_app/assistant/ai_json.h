#pragma once

// The JSON form of the assistant's notice, as the page reads it: {"kind", "message",
// "resetsAt"}, "resetsAt" null when the notice has none. Include this only where it is written.

#include "fin_app/assistant/ai.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<AiNotice>) {
  using namespace fin_json::fields;
  return fin_json::record<AiNotice>("AiNotice", required("kind", &AiNotice::kind),
                                    required("message", &AiNotice::message),
                                    optional("resetsAt", &AiNotice::resets_at));
}

}  // namespace fin_app
