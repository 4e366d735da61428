/*
 * Decides whether a call from the page may run, and answers some plug-in calls itself. The
 * program's grants are expanded through nested permission sets into a table of allowed and denied
 * commands, built once and then only read. For a call, the page's URI becomes an origin, and the
 * gate weighs the command name, origin and labels against that table. A plug-in call is routed by
 * name to the shell, to an answer given here or to an error. Routing checks no permission, so the
 * gate has to come first.
 */
#include "desktop/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "desktop/deep_link.h"
#include "fin_core/fatal.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {
namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never recursive.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and lets it match nothing at first. On a later mismatch the star takes
      // one more byte and matching resumes just after it: "a*c" on "abcc" fails at "b", lets the
      // star take it, matches the first "c" with text left over, then goes back and ends on the
      // second.
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so whatever pattern is left must have been stars, which can match
  // nothing: "main*" accepts "main".
  return p == pattern.size();
}

// Depths 0 to 8 are accepted and 9 is fatal, so a set that contains itself ends the process with a
// message instead of recursing without end.
constexpr int kMaxSetDepth = 8;

void grant_member(const PermissionManifests& tables, std::string_view table_key,
                  std::string_view identifier, const Grant& grant, ResolvedAccess& access,
                  int depth);

// Passes depth on unchanged: the caller has already added the step into the set.
void grant_full(const PermissionManifests& tables, std::string_view full, const Grant& grant,
                ResolvedAccess& access, int depth) {
  const auto parts = split_full_identifier(full);
  if (!parts) fin_core::fatal(fmt::format("permission {} names no table", full));
  grant_member(tables, parts->table, parts->identifier, grant, access, depth);
}

// Leaves webview_patterns empty, so an entry made here can only be met through the window label; a
// grant with no windows lets no call through.
ResolvedCommand entry_of(const Grant& grant) {
  ResolvedCommand entry;
  entry.origin = grant.origin;
  for (const std::string& w : grant.windows) entry.window_patterns.emplace_back(w);
  return entry;
}

// Looks the identifier up as the table's default set, then as a named set, then as a single
// permission, so a set wins over a permission of the same name. Sets recurse until only
// permissions are left, and those write the commands.
void grant_member(const PermissionManifests& tables, std::string_view table_key,
                  std::string_view identifier, const Grant& grant, ResolvedAccess& access,
                  int depth) {
  if (depth > kMaxSetDepth) fin_core::fatal("permission sets nest too deeply");
  const auto table = tables.find(table_key);
  if (table == tables.end()) fin_core::fatal(fmt::format("no permission table {}", table_key));
  const PermissionManifest& manifest = table->second;

  const PermissionSet* set = nullptr;
  if (identifier == "default" && manifest.default_set) {
    set = &*manifest.default_set;
  } else if (auto s = manifest.permission_sets.find(identifier);
             s != manifest.permission_sets.end()) {
    set = &s->second;
  }
  if (set != nullptr) {
    for (const std::string& member : set->permissions) {
      // A member with a colon names its own table; one without belongs to the table of the set
      // that lists it.
      if (member.find(':') != std::string::npos) {
        grant_full(tables, member, grant, access, depth + 1);
      } else {
        grant_member(tables, table_key, member, grant, access, depth + 1);
      }
    }
    return;
  }

  const auto permission = manifest.permissions.find(identifier);
  if (permission == manifest.permissions.end()) {
    fin_core::fatal(fmt::format("no permission {} in table {}", identifier, table_key));
  }
  for (const std::string& command : permission->second.commands_allowed) {
    // The gate looks up the name exactly as the page calls it, so the key built here must have
    // that same form, such as "plugin:window|close".
    access.allowed_commands[plugin_command_key(table_key, command)] = {entry_of(grant)};
  }
  for (const std::string& command : permission->second.commands_denied) {
    access.denied_commands[plugin_command_key(table_key, command)] = {entry_of(grant)};
  }
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Ranges of different length are unequal. Only A to Z are folded, so the result doesn't depend
  // on the locale.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string json_string(std::string_view text) {
  std::string out;
  fin_json::json_write_str(out, text);
  return out;
}

}  // namespace

bool GlobPattern::matches(std::string_view text) const {
  return glob_match(source_, text);
}

bool EntryOrigin::matches(const CallOrigin& call) const {
  // If either side is local, both must be: a local entry never admits a remote page, nor a remote
  // entry the program's own.
  if (local || call.local) return local && call.local;
  // A remote entry without a URL pattern matches no page.
  return url_pattern && url_pattern->matches(call.url);
}

std::vector<Grant> program_grants() {
  const EntryOrigin local{};
  return {
      {"core:default", local, {"main"}},
      {"core:window:allow-close", local, {"main"}},
      {"deep-link:default", local, {"main"}},
      {"notification:default", local, {"main"}},
  };
}

ResolvedAccess resolve_access(const PermissionManifests& tables, const std::vector<Grant>& grants) {
  ResolvedAccess access;
  for (const Grant& grant : grants) grant_full(tables, grant.permission, grant, access, 0);
  return access;
}

const ResolvedAccess& resolved_access() {
  // Resolved on the first call, so a bad grant ends the process then. The table lives as long as
  // the process, which keeps the entry pointers in a GatePass valid.
  static const ResolvedAccess access = resolve_access(permission_manifests(), program_grants());
  return access;
}

CallOrigin origin_of_page(std::string_view page_uri, std::string_view own_scheme) {
  // With no own scheme, or no colon in the URI, the page falls through to remote, the stricter
  // side.
  const std::size_t colon = page_uri.find(':');
  if (!own_scheme.empty() && colon != std::string_view::npos &&
      ascii_iequal(page_uri.substr(0, colon), own_scheme)) {
    return CallOrigin{.local = true, .url = {}};
  }
  return CallOrigin{.local = false, .url = std::string(page_uri)};
}

std::expected<GatePass, std::string> gate_command(const ResolvedAccess& access,
                                                  std::string_view name, const CallOrigin& origin,
                                                  std::string_view window_label,
                                                  std::string_view webview_label) {
  const bool plugin_call = name.starts_with("plugin:");
  // The program's own commands skip the table only for a local page and while they aren't gated;
  // from a remote page they need an allowed entry like any plug-in command.
  if (!plugin_call && origin.local && !access.own_commands_gated) {
    return GatePass{.own_command = true, .entries = {}};
  }
  const auto refuse = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", name));
  };

  // Denials come first and win over any allowed entry. They are matched by origin alone; the
  // window patterns of a denied entry are not consulted.
  if (auto denied = access.denied_commands.find(name); denied != access.denied_commands.end()) {
    for (const ResolvedCommand& entry : denied->second) {
      if (entry.origin.matches(origin)) return refuse();
    }
  }
  const auto allowed = access.allowed_commands.find(name);
  if (allowed == access.allowed_commands.end()) return refuse();

  GatePass pass{.own_command = !plugin_call, .entries = {}};
  for (const ResolvedCommand& entry : allowed->second) {
    if (!entry.origin.matches(origin)) continue;
    const bool by_webview = std::ranges::any_of(
        entry.webview_patterns, [&](const GlobPattern& p) { return p.matches(webview_label); });
    const bool by_window = std::ranges::any_of(
        entry.window_patterns, [&](const GlobPattern& p) { return p.matches(window_label); });
    // One matching label is enough. The pointer refers into access, so access must outlive the
    // pass and stay unchanged.
    if (by_webview || by_window) pass.entries.push_back(&entry);
  }
  // The command is listed, but for another origin or window; the refusal reads the same as for an
  // unknown name.
  if (pass.entries.empty()) return refuse();
  return pass;
}

PluginRoute plugin_route(std::string_view key) {
  static constexpr std::array<std::string_view, 5> shell = {
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:window|close"};
  static constexpr std::array<std::string_view, 5> here = {
      "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:resources|close",
      "plugin:deep-link|get_current"};
  if (std::ranges::find(shell, key) != shell.end()) return PluginRoute::shell;
  if (std::ranges::find(here, key) != here.end()) return PluginRoute::here;
  // No tray icon and no native menus in this shell, and the page has no business reading
  // images from arbitrary paths.
  if (key.starts_with("plugin:tray|") || key.starts_with("plugin:menu|") ||
      key == "plugin:image|from_path") {
    return PluginRoute::unavailable;
  }
  return PluginRoute::not_built;
}

std::optional<std::expected<std::string, std::string>> answer_plugin_command(
    std::string_view key, const fin_json::Value& args, const PluginFacts& facts) {
  using Answer = std::expected<std::string, std::string>;
  // An empty optional means the call is not answered here, which differs from an answer holding an
  // error.
  switch (plugin_route(key)) {
    case PluginRoute::shell:
    case PluginRoute::not_built:
      return std::nullopt;
    case PluginRoute::unavailable:
      // Reply and error are both strings, so std::unexpect is what marks this text as the error.
      return Answer(std::unexpect,
                    fmt::format("Command {} is not available on this platform.", key));
    case PluginRoute::here:
      break;
  }
  if (key == "plugin:app|version") return Answer(json_string(facts.version));
  if (key == "plugin:app|name") return Answer(json_string(facts.name));
  if (key == "plugin:app|identifier") return Answer(json_string(facts.identifier));
  if (key == "plugin:deep-link|get_current") {
    const auto link = facts.deep_links ? facts.deep_links->current() : std::nullopt;
    // No link is a successful reply of JSON null, not an error; a link is sent as an array of one
    // string.
    if (!link) return Answer("null");
    std::string out = "[";
    fin_json::json_write_str(out, *link);
    out += "]";
    return Answer(std::move(out));
  }
  // plugin:resources|close: this shell hands the page no native resources, so no id is open.
  const fin_json::Value* rid = args.find("rid");
  // A missing rid, or one of another kind such as a string, gets the argument error; an unsigned
  // one, 0 included, is reported as not open.
  if (rid == nullptr || rid->kind() != fin_json::Value::Kind::unsigned_integer) {
    return Answer(std::unexpect,
                  fmt::format("invalid args `rid` for command `{}`: expected a resource id", key));
  }
  return Answer(std::unexpect, fmt::format("No resource {} is open.", rid->as_unsigned()));
}

}  // namespace vantry_desktop_lib
