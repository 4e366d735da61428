/*
 * Builds this program's server entry and puts it to two uses: alone, as text to paste, or merged
 * into settings text that already exists. server_entry decides the shape and runs_executable
 * recognises it again, so a change to one needs the matching change in the other. Merging refuses
 * any text it cannot read in full, because the result is meant to replace the whole file.
 */
#include "fin_app/assistant/mcp_claude.h"

#include <utility>

#include "fin_core/text.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::mcp {

namespace {

using fin_json::Value;

constexpr std::string_view kServersKey = "mcpServers";
constexpr std::string_view kMcpArgument = "--mcp";

// The executable's entry as its own object: a copy of it is all a person needs to paste.
std::string pasteable_entry(std::string_view executable) {
  Value servers = Value::object();
  servers.set(kServerName, server_entry(executable));
  Value root = Value::object();
  root.set(kServersKey, std::move(servers));
  return fin_json::json_value_to_string_pretty(root);
}

// The command is compared as plain text with no path clean-up, so another spelling of the same
// path does not count. Args ["-v","--mcp"] match; the bare text "--mcp" in place of a list does
// not.
bool runs_executable(const Value& entry, std::string_view executable) {
  const Value* command = entry.find("command");
  const Value* args = entry.find("args");
  if (command == nullptr || !command->is_string() || command->as_string() != executable) {
    return false;
  }
  if (args == nullptr || !args->is_array()) return false;
  for (const Value& arg : args->as_array()) {
    if (arg.is_string() && arg.as_string() == kMcpArgument) return true;
  }
  return false;
}

}  // namespace

Value server_entry(std::string_view executable) {
  Value args = Value::array();
  args.push_back(Value(kMcpArgument));
  Value entry = Value::object();
  entry.set("args", std::move(args));
  entry.set("command", Value(executable));
  return entry;
}

ClaudeSetup claude_setup(std::string_view executable, std::optional<std::string_view> settings_path,
                         std::optional<std::string_view> settings_text) {
  ClaudeSetup setup;
  // The first mark may stand anywhere in the path, the second only at its start:
  // "/Applications/Volumes/vantry" draws no warning. On macOS both point to places that may be
  // gone later, which would leave the saved command pointing at nothing.
  if (executable.find("AppTranslocation") != std::string_view::npos ||
      executable.starts_with("/Volumes/")) {
    setup.warning = std::string(kTemporaryPlaceWarning);
  }
  setup.command = std::string(executable);
  setup.args = {std::string(kMcpArgument)};
  setup.config_json = pasteable_entry(executable);
  if (settings_path) setup.claude_config_path = std::string(*settings_path);
  setup.claude_has_vantry = settings_text && config_has_server(*settings_text, executable);
  return setup;
}

bool config_has_server(std::string_view settings_text, std::string_view executable) {
  auto settings = fin_json::json_read_value(settings_text);
  if (!settings) return false;
  const Value* servers = settings->find(kServersKey);
  if (servers == nullptr || !servers->is_object()) return false;
  // The entry's name is ignored, so a server the person added by hand under another name is found
  // too.
  for (const auto& [name, entry] : servers->as_object()) {
    if (runs_executable(entry, executable)) return true;
  }
  return false;
}

std::expected<std::string, std::string> add_to_claude_desktop(
    std::optional<std::string_view> settings_text, std::string_view executable) {
  Value settings = Value::object();
  const std::string_view trimmed =
      settings_text ? fin_core::text::trim(*settings_text) : std::string_view{};
  if (!trimmed.empty()) {
    // The writer would put U+FFFD in place of bad bytes: refusing keeps other programs' texts
    // byte for byte.
    if (!fin_core::text::is_valid_utf8(trimmed))
      return std::unexpected(std::string(kNotJsonMessage));
    auto read = fin_json::json_read_value(trimmed);
    if (!read) return std::unexpected(std::string(kNotJsonMessage));
    if (!read->is_object()) return std::unexpected(std::string(kNotObjectMessage));
    settings = std::move(*read);
  }
  // Only a missing member is created. One that is present but null or a list is refused, since
  // replacing it would discard what another program or the person put there.
  const Value* servers = settings.find(kServersKey);
  if (servers == nullptr) {
    settings.set(kServersKey, Value::object());
  } else if (!servers->is_object()) {
    return std::unexpected(std::string(kServersShapeMessage));
  }
  // Looked up afresh because the member may have been added just above; by now it exists and is an
  // object. An older "vantry" entry is replaced whole, so extra members inside it are not carried
  // over.
  settings.as_object().at(kServersKey).set(kServerName, server_entry(executable));
  return fin_json::json_value_to_string_pretty(settings);
}

}  // namespace fin_app::mcp
