#pragma once

// The JSON form of the assistants page's setup part. Include this only where the record is
// written as JSON (it brings in the record layer).

#include "fin_app/assistant/mcp_claude.h"
#include "fin_json/record.h"

namespace fin_app::mcp {

// Every key written, a missing path or warning as null.
inline auto json_record(fin_json::Tag<ClaudeSetup>) {
  using namespace fin_json::fields;
  using S = ClaudeSetup;
  return fin_json::record<S>(
      "ClaudeSetup", required("command", &S::command), required("args", &S::args),
      required("configJson", &S::config_json), optional("claudeConfigPath", &S::claude_config_path),
      required("claudeHasVantry", &S::claude_has_vantry), optional("warning", &S::warning));
}

}  // namespace fin_app::mcp
