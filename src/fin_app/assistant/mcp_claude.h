#pragma once

// This program's entry in Claude Desktop's settings file ("claude_desktop_config.json"): the
// ready-made entry a person may paste by hand, whether the file already lists the program, and
// the merged settings text. Only computing happens here; finding, reading and writing the file
// is the desktop's (desktop/assistants.h).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/value.h"

namespace fin_app::mcp {

// The setup part of the assistants page.
struct ClaudeSetup {
  std::string command;            // this program's executable
  std::vector<std::string> args;  // always {"--mcp"}
  std::string config_json;        // {"mcpServers": {"vantry": entry}} as pretty JSON
  std::optional<std::string> claude_config_path;
  bool claude_has_vantry = false;
  std::optional<std::string> warning;

  bool operator==(const ClaudeSetup&) const = default;
};

inline constexpr std::string_view kServerName = "vantry";

inline constexpr std::string_view kTemporaryPlaceWarning =
    "Vantry is running from the disk image or a temporary place. Move Vantry to your "
    "Applications folder and open it from there, so the assistant can find it after a restart.";

inline constexpr std::string_view kNotJsonMessage =
    "Claude Desktop's settings file isn't valid JSON, so Vantry left it alone. Fix or remove it, "
    "or add Vantry by hand.";
inline constexpr std::string_view kNotObjectMessage =
    "Claude Desktop's settings file isn't in the expected shape, so Vantry left it alone.";
inline constexpr std::string_view kServersShapeMessage =
    "Claude Desktop's mcpServers setting isn't in the expected shape, so Vantry left it alone.";

// {"args": ["--mcp"], "command": executable}
[[nodiscard]] fin_json::Value server_entry(std::string_view executable);

// The page's setup part; without settings text the program counts as not listed.
[[nodiscard]] ClaudeSetup claude_setup(std::string_view executable,
                                       std::optional<std::string_view> settings_path,
                                       std::optional<std::string_view> settings_text);

// True when any entry of "mcpServers", whatever its name, runs exactly this executable with
// "--mcp" among its args. Text that is not JSON, or has no "mcpServers" object, is false.
[[nodiscard]] bool config_has_server(std::string_view settings_text, std::string_view executable);

// The settings text with "mcpServers"."vantry" set to this program's entry, every other member
// kept, written as two-space pretty JSON with sorted keys and no final line break. No text, or
// blank text, starts from an empty object. A refusal is one of the three messages above.
[[nodiscard]] std::expected<std::string, std::string> add_to_claude_desktop(
    std::optional<std::string_view> settings_text, std::string_view executable);

}  // namespace fin_app::mcp
