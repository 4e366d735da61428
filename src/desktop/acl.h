#pragma once

// The command gate: which plug-in commands the page may call, from which window and from which
// origin, resolved once from what the program grants, and the check made on every call.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/permissions.h"
#include "fin_json/value.h"

namespace vantry_desktop_lib {

class DeepLinks;

// A glob over labels and URLs: "*" matches any run of bytes, "?" any one byte, every other
// byte itself.
class GlobPattern {
 public:
  explicit GlobPattern(std::string source) : source_(std::move(source)) {}
  [[nodiscard]] bool matches(std::string_view text) const;
  [[nodiscard]] const std::string& source() const { return source_; }
  bool operator==(const GlobPattern&) const = default;

 private:
  std::string source_;
};

// Where a calling page comes from: served by the program itself, or remote with its URL.
struct CallOrigin {
  bool local = true;
  std::string url;  // remote only
};

// The origin of an access entry: local, or remote with a URL pattern.
struct EntryOrigin {
  bool local = true;
  std::optional<GlobPattern> url_pattern;  // remote only
  [[nodiscard]] bool matches(const CallOrigin& call) const;
  bool operator==(const EntryOrigin&) const = default;
};

struct ResolvedCommand {
  EntryOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
  bool operator==(const ResolvedCommand&) const = default;
};

struct ScopeValues {
  std::vector<fin_json::Value> allowed;
  std::vector<fin_json::Value> denied;
};

using CommandAccessMap = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;

struct ResolvedAccess {
  CommandAccessMap allowed_commands;
  CommandAccessMap denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  // When set, the program's own commands meet the table from every page.
  bool own_commands_gated = false;
};

// A grant: a permission or set by full identifier ("core:default"), given to the windows of
// the patterns, for pages of the origin.
struct Grant {
  std::string permission;
  EntryOrigin origin;
  std::vector<std::string> windows;
};

// What the program grants: to the window "main", for its own page, the default sets of the
// built-in plug-ins, the window's close, and the default sets of deep link and notification.
[[nodiscard]] std::vector<Grant> program_grants();

// The access table the grants give. A grant naming no permission or set of the tables is a
// programming fault and ends the process.
[[nodiscard]] ResolvedAccess resolve_access(const PermissionManifests& tables,
                                            const std::vector<Grant>& grants);

// The program's table, resolved once from program_grants() over permission_manifests().
[[nodiscard]] const ResolvedAccess& resolved_access();

// Local only when the page's current URI is on the program's own scheme (compared without
// regard to ASCII case, as URI schemes are); any other URI, or none, is remote.
[[nodiscard]] CallOrigin origin_of_page(std::string_view page_uri, std::string_view own_scheme);

// A call that passed the gate.
struct GatePass {
  bool own_command = false;  // goes to the program's command entry
  // For a plug-in call: the entries that let it through.
  std::vector<const ResolvedCommand*> entries;
};

// The check made for every call from the page, with the name as called. A refusal is the text
// "Command {name} not allowed by ACL".
[[nodiscard]] std::expected<GatePass, std::string> gate_command(const ResolvedAccess& access,
                                                                std::string_view name,
                                                                const CallOrigin& origin,
                                                                std::string_view window_label,
                                                                std::string_view webview_label);

// What the shell does with a plug-in call that passed the gate.
enum class PluginRoute : std::uint8_t {
  shell,        // the shell answers it itself: the four event commands and window close
  here,         // answer_plugin_command answers it
  unavailable,  // granted but without meaning on this platform (tray, menu, image from a path)
  not_built,    // answered like an unknown name
};
[[nodiscard]] PluginRoute plugin_route(std::string_view key);

// What answer_plugin_command needs to know.
struct PluginFacts {
  std::string_view version;
  std::string_view name;
  std::string_view identifier;
  const DeepLinks* deep_links = nullptr;  // null: no current link
};

// The answer of a call whose route is `here` or `unavailable`: the reply as compact JSON text,
// or the error message. None for the other routes.
[[nodiscard]] std::optional<std::expected<std::string, std::string>> answer_plugin_command(
    std::string_view key, const fin_json::Value& args, const PluginFacts& facts);

}  // namespace vantry_desktop_lib
