#pragma once

// The JSON forms of the assistant's records as the page reads and sends them. Include this only
// where they are written or read.
//   AiNotice {"kind", "message", "resetsAt"}: "resetsAt" null when the notice has none.
//   AiActivityEntry: all nine fields, "error" null for a reply, "credits" null for local calls.
//   AiSettingsInput: object or array form; "features" absent is no entries (null is refused),
//   "consent" absent is false, "minimize" absent or null is not given.

#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/ai_settings.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<AiNotice>) {
  using namespace fin_json::fields;
  return fin_json::record<AiNotice>("AiNotice", required("kind", &AiNotice::kind),
                                    required("message", &AiNotice::message),
                                    optional("resetsAt", &AiNotice::resets_at));
}

inline auto json_record(fin_json::Tag<AiActivityEntry>) {
  using namespace fin_json::fields;
  using E = AiActivityEntry;
  return fin_json::record<E>("AiActivityEntry", required("at", &E::at), required("task", &E::task),
                             required("ok", &E::ok), required("millis", &E::millis),
                             required("promptChars", &E::prompt_chars),
                             required("replyChars", &E::reply_chars), optional("error", &E::error),
                             required("engine", &E::engine), optional("credits", &E::credits));
}

inline auto json_record(fin_json::Tag<FeatureEngine>) {
  using namespace fin_json::fields;
  return fin_json::record<FeatureEngine>("FeatureEngine",
                                         required("feature", &FeatureEngine::feature),
                                         required("engine", &FeatureEngine::engine));
}

inline auto json_record(fin_json::Tag<AiSettings>) {
  using namespace fin_json::fields;
  return fin_json::record<AiSettings>("AiSettings", required("mode", &AiSettings::mode),
                                      required("features", &AiSettings::features),
                                      required("consented", &AiSettings::consented),
                                      required("minimize", &AiSettings::minimize));
}

inline auto json_record(fin_json::Tag<AiSettingsInput>) {
  using namespace fin_json::fields;
  using I = AiSettingsInput;
  return fin_json::record<I>(
      "AiSettingsInput", required("mode", &I::mode), defaulted_held("features", &I::features),
      defaulted_held("consent", &I::consent), optional_held("minimize", &I::minimize));
}

inline auto json_record(fin_json::Tag<ModelSettings>) {
  using namespace fin_json::fields;
  return fin_json::record<ModelSettings>("ModelSettings",
                                         required("endpoint", &ModelSettings::endpoint),
                                         required("name", &ModelSettings::name));
}

}  // namespace fin_app
