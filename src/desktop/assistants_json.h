#pragma once

// The JSON form of the assistants page's reply. Include this only where the reply is written
// (it brings in the record layer).

#include "desktop/assistants.h"
#include "fin_app/assistant/mcp_claude_json.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib::assistants {

inline auto json_record(fin_json::Tag<AssistantsPage>) {
  using namespace fin_json::fields;
  return fin_json::record<AssistantsPage>("AssistantsPage",
                                          required("access", &AssistantsPage::access),
                                          required("setup", &AssistantsPage::setup));
}

}  // namespace vantry_desktop_lib::assistants
