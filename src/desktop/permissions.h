#pragma once

// The permission tables of the shell's plug-ins: for each plug-in, the named permissions that
// allow or deny its commands one by one, and the default set. Built once with the application
// context and only read afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/value.h"

namespace vantry_desktop_lib {

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<fin_json::Value>> scope_allowed;
  std::optional<std::vector<fin_json::Value>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> description;
  std::optional<std::uint64_t> version;  // positive when set
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Members of the same table by identifier ("allow-version"), of another by full identifier
  // ("core:app:default"). A member may itself be a set.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;  // besides the default set
  std::optional<fin_json::Value> global_scope_schema;
};

// Table key ("core", "core:app", ..., "updater") -> its table.
using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// The 14 tables.
[[nodiscard]] const PermissionManifests& permission_manifests();

// "remove_at" -> "remove-at": the ending of the command's two permission identifiers.
[[nodiscard]] std::string kebab_case(std::string_view command);

// A full identifier split at its last ":" into table key and identifier; none without a ":".
struct FullIdentifier {
  std::string_view table;
  std::string_view identifier;
};
[[nodiscard]] std::optional<FullIdentifier> split_full_identifier(std::string_view full);

// The page's name of a plug-in command: "plugin:", the table key without a leading "core:", "|"
// and the command ("core:app", "version" -> "plugin:app|version").
[[nodiscard]] std::string plugin_command_key(std::string_view table_key, std::string_view command);

}  // namespace vantry_desktop_lib
