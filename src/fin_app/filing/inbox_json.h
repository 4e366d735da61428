#pragma once

// The JSON form of an Inbox pass. Include this only where it is written.

#include "fin_app/filing/filing_json.h"
#include "fin_app/filing/inbox.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<InboxScanResult>) {
  using namespace fin_json::fields;
  using R = InboxScanResult;
  return fin_json::record<R>("InboxScanResult", required("filed", &R::filed),
                             required("failed", &R::failed), required("more", &R::more));
}

}  // namespace fin_app
