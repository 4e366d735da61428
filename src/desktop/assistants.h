#pragma once

// The outside assistants on this computer: where Claude Desktop keeps its settings file, this
// program's own path, the assistants page's reply, and adding this program to Claude Desktop's
// settings without losing what other programs keep there.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/mcp_claude.h"
#include "fin_app/assistant/mcp_suggest.h"

namespace vantry_desktop_lib::assistants {

inline constexpr std::string_view kClaudeSettingsFile = "claude_desktop_config.json";
inline constexpr std::string_view kBackupExtension = ".json.vantry-backup";
inline constexpr std::string_view kNoSettingsPlace =
    "Vantry could not find where Claude Desktop keeps its settings.";
inline constexpr std::string_view kAddedRecord = "Added Vantry to Claude Desktop settings";

// An environment variable's value; none when it is absent or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
[[nodiscard]] EnvLookup process_environment();

// The settings file for a platform ("windows", "macos", anything else for the other Unix
// desktops) and the folder names under LOCALAPPDATA\Packages; none when the variables it needs
// are unset. An empty variable counts as unset; HOME and XDG_CONFIG_HOME must also be absolute.
// The file need not exist.
[[nodiscard]] std::optional<std::filesystem::path> claude_config_path(
    std::string_view platform, const std::vector<std::string>& package_folders,
    const EnvLookup& env);

// "windows", "macos" or "linux": the platform this program was built for.
[[nodiscard]] std::string_view running_platform();

// The settings file on this computer, for the running platform.
[[nodiscard]] std::optional<std::filesystem::path> claude_config_entry(const EnvLookup& env);
[[nodiscard]] std::optional<std::filesystem::path> claude_config_entry();

// A path as text, each sequence that is not valid UTF-8 as U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The text of the /proc/self/exe link as this program's path: a trailing " (deleted)" (the
// program was replaced while it runs) is dropped, bad UTF-8 becomes U+FFFD.
[[nodiscard]] std::string program_path_from_link(std::string_view link);
// This program's executable; the system's message when it cannot be found.
[[nodiscard]] std::expected<std::string, std::string> program_path();

// The program an assistant starts with "--mcp", the window program: the "vantry" in the
// running program's folder (the window program itself, or the one beside the command runner),
// else the one in the folder this build installs to. A message naming both folders when
// neither holds a program this user may run.
inline constexpr std::string_view kServerProgram = "vantry";
[[nodiscard]] std::expected<std::string, std::string> mcp_server_program(
    const std::filesystem::path& running, const std::filesystem::path& installed_folder);
[[nodiscard]] std::expected<std::string, std::string> mcp_server_program();

// What the registration looks at: the environment and the program the entry names
// (mcp_server_program on this computer). The tests give their own.
struct Surroundings {
  EnvLookup env;
  std::function<std::expected<std::string, std::string>()> program;
};
[[nodiscard]] Surroundings this_computer();

// The whole reply of the assistants page's commands.
struct AssistantsPage {
  fin_app::mcp_suggest::AssistantAccess access;
  fin_app::mcp::ClaudeSetup setup;

  bool operator==(const AssistantsPage&) const = default;
};

// Adds the setup part to the access part. Run it without the App lock: it reads the settings
// file (one that cannot be read counts as no text). Fails only when the program's path cannot
// be found.
[[nodiscard]] std::expected<AssistantsPage, std::string> assistants_page_reply(
    fin_app::mcp_suggest::AssistantAccess access, const Surroundings& around = this_computer());

// Puts this program's entry into Claude Desktop's settings file: keeps the old text in
// "claude_desktop_config.json.vantry-backup" beside it, then replaces the file through a
// temporary file in its folder (a symbolic link is written through and stays a link). The copy
// and the new file take the old file's permission bits, 0600 when there was none. A file that
// exists but cannot be read, or a merge that is refused, writes nothing.
[[nodiscard]] std::expected<void, std::string> add_to_claude_desktop(const Surroundings& around);

}  // namespace vantry_desktop_lib::assistants
