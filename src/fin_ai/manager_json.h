#pragma once

// The JSON forms of the model replies of the page: ModelChoice and ModelProgress, keys in
// declaration order. Include only where they are written.

#include "fin_ai/manager.h"
#include "fin_json/record.h"

namespace fin_ai::manager {

inline auto json_record(fin_json::Tag<ModelChoice>) {
  using namespace fin_json::fields;
  return fin_json::record<ModelChoice>(
      "ModelChoice", required("ramGb", &ModelChoice::ram_gb), required("id", &ModelChoice::id),
      required("name", &ModelChoice::name), required("sizeMb", &ModelChoice::size_mb),
      required("installed", &ModelChoice::installed), required("path", &ModelChoice::path));
}

inline auto json_record(fin_json::Tag<ModelProgress>) {
  using namespace fin_json::fields;
  return fin_json::record<ModelProgress>(
      "ModelProgress", required("running", &ModelProgress::running),
      required("downloadedMb", &ModelProgress::downloaded_mb),
      required("totalMb", &ModelProgress::total_mb), required("error", &ModelProgress::error));
}

}  // namespace fin_ai::manager
