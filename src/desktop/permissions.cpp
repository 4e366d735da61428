/*
 * Builds the tables that say which commands a permission allows or denies, and the helpers that
 * take apart and form the names used with them. A compact list of commands per table is expanded
 * into an "allow-" and a "deny-" permission for each command, while the "core" and "dialog" tables
 * are put together by hand because they do not follow that pattern. The result is built once, on
 * first use, and shared from then on.
 */
#include "desktop/permissions.h"

#include <initializer_list>
#include <utility>

namespace vantry_desktop_lib {
namespace {

// One regular table: each command has its "allow-" and "deny-" permission; the default set
// lists allow permissions in the given order.
struct RegularTable {
  // Used unchanged as the key of the finished table. It may hold a colon itself, as "core:window"
  // does, which matters when full identifiers are split.
  std::string_view key;
  // Command names with underscores, as they end up in the permissions; the dashed form is derived
  // from them, so a new command is added here and gets both of its permissions.
  std::initializer_list<std::string_view> commands;
  // Names of permissions, not of commands: "allow-emit-to" stands for `emit_to`. They are copied
  // without being checked against `commands`, so they must be spelled just as the generated
  // identifiers are. A command left out here still has its permissions but is not part of the
  // default: "deep-link" has four commands and lists only "allow-get-current".
  std::initializer_list<std::string_view> default_set;
};

// Command lists in byte order of the names.
const RegularTable kRegularTables[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
      "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "shell_version", "supports_multiple_windows", "version"},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"deep-link",
     {"get_current", "is_registered", "register", "unregister"},
     {"allow-get-current"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"},
     {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
      "allow-register-action-types", "allow-register-listener", "allow-remove-listener",
      "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
      "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels",
      "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Keeps the members in the order given and does not look them up, so they may name permissions of
// the same table or, as for "core", the default sets of other tables.
PermissionSet default_set(std::initializer_list<std::string_view> members) {
  PermissionSet set{.identifier = "default", .description = {}, .permissions = {}};
  for (std::string_view m : members) set.permissions.emplace_back(m);
  return set;
}

// Fills one of the two command lists and leaves the other empty: "allow-close" gets `close` among
// its allowed commands, "deny-close" among its denied ones.
void add_permission(PermissionManifest& table, std::string identifier, std::string_view command,
                    bool allow) {
  Permission p;
  // Copied, not moved: the identifier is needed again as the key of the entry.
  p.identifier = identifier;
  (allow ? p.commands_allowed : p.commands_denied).emplace_back(command);
  table.permissions.emplace(std::move(identifier), std::move(p));
}

// Adds "core" first, then the regular tables, then "dialog". The tables do not depend on each
// other while they are built; the references from "core" are plain text.
PermissionManifests build_manifests() {
  PermissionManifests tables;

  PermissionManifest core;
  // "core" has no permissions of its own, only a default set that refers to the default sets of
  // the nine "core:" tables. A further table of that kind would not be part of it until it is
  // named here as well.
  core.default_set =
      default_set({"core:path:default", "core:event:default", "core:window:default",
                   "core:webview:default", "core:app:default", "core:image:default",
                   "core:resources:default", "core:menu:default", "core:tray:default"});
  tables.emplace("core", std::move(core));

  for (const RegularTable& t : kRegularTables) {
    PermissionManifest table;
    for (std::string_view command : t.commands) {
      // Only the identifiers use the dashed form. For `set_icon` the two calls add
      // "allow-set-icon" and "deny-set-icon", and both carry the command as "set_icon".
      const std::string ending = kebab_case(command);
      add_permission(table, "allow-" + ending, command, true);
      add_permission(table, "deny-" + ending, command, false);
    }
    // `t.default_set` is the list in the regular table; the call goes to the function of the same
    // name.
    table.default_set = default_set(t.default_set);
    tables.emplace(std::string(t.key), std::move(table));
  }

  // Ask and confirm boxes are message boxes: their permissions govern `message`.
  PermissionManifest dialog;
  // Here the name of a permission and its command can differ, which a regular table cannot
  // express: "allow-ask" allows `message`, and "deny-ask" denies `message`, the same command that
  // "deny-confirm" and "deny-message" name. The first pair spells out its type because the type of
  // the whole list is deduced from it; the bare braces after it would give the compiler nothing to
  // go by.
  for (auto [ending, command] : {std::pair<std::string_view, std::string_view>{"ask", "message"},
                                 {"confirm", "message"},
                                 {"message", "message"},
                                 {"open", "open"},
                                 {"save", "save"}}) {
    add_permission(dialog, "allow-" + std::string(ending), command, true);
    add_permission(dialog, "deny-" + std::string(ending), command, false);
  }
  // "allow-ask" and "allow-confirm" are not needed here: "allow-message" already allows the
  // command they stand for.
  dialog.default_set = default_set({"allow-message", "allow-save", "allow-open"});
  tables.emplace("dialog", std::move(dialog));
  return tables;
}

}  // namespace

// Each call gives the same tables, by a reference that stays valid until the program's static
// objects are destroyed.
const PermissionManifests& permission_manifests() {
  // Initialised by the first call; the language makes other threads that arrive meanwhile wait
  // until the tables are complete.
  static const PermissionManifests tables = build_manifests();
  return tables;
}

// Replaces underscores and nothing else, so the length and the case of the letters stay: "emit_to"
// becomes "emit-to", and a name without underscores comes back as it is.
std::string kebab_case(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::optional<FullIdentifier> split_full_identifier(std::string_view full) {
  // Searched from the end because the key of a table may contain a colon:
  // "core:window:allow-close" splits into "core:window" and "allow-close", where the first colon
  // would give "core" and "window:allow-close".
  const std::size_t colon = full.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The halves are not checked and can be empty: "core:" gives "core" and an empty name. Whether
  // such a table or permission exists is for the caller to find out.
  return FullIdentifier{full.substr(0, colon), full.substr(colon + 1)};
}

// Forms the name under which a command of a table is called: "core:window" with "close" gives
// "plugin:window|close", and "dialog" with "open" gives "plugin:dialog|open".
std::string plugin_command_key(std::string_view table_key, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  // Drops the prefix from the local view only. The colon belongs to the prefix, so the bare key
  // "core" is left as it is.
  if (table_key.starts_with(core_prefix)) table_key.remove_prefix(core_prefix.size());
  std::string key = "plugin:";
  // The command goes in with its underscores, as it stands in the permissions' command lists; the
  // dashed form belongs to identifiers.
  key.append(table_key).append("|").append(command);
  return key;
}

}  // namespace vantry_desktop_lib
