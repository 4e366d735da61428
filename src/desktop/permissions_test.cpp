/*
 * Holds the built-in permission tables to a second copy of their contents, so a change to a
 * table's keys, commands or default set fails here until the copy is changed too. One test
 * compares the shape of each table, the next the command names themselves, and the later ones
 * spot-check the dialog permissions, the spelling of identifiers and the helpers that split and
 * build names. The table tests read what permission_manifests() returns and change nothing in it,
 * so they don't depend on running in a given order.
 */
#include "desktop/permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace vantry_desktop_lib {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What one table must look like. `commands` counts distinct command names and `permissions` counts
// identifiers. With an allow and a deny permission for each command the second is twice the first,
// as in 16 and 32 for "core:app"; only "dialog" departs from that, with 3 and 10.
struct TableShape {
  std::string_view key;
  std::size_t commands;
  std::size_t permissions;
  // In the order the table must hold them, since the comparison is by position.
  std::vector<std::string> default_set;
};

// Commands of a table: every command named by one of its permissions.
std::set<std::string> commands_of(const PermissionManifest& table) {
  // A set, because a command is named by both its allow and its deny permission but must count
  // once. In the dialog table six permissions name "message", and it is still one command of 3.
  // The set also gives the names back in byte order, which the comparison by name relies on.
  std::set<std::string> out;
  for (const auto& [id, p] : table.permissions) {
    out.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    out.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return out;
}

TEST(PermissionManifests, FourteenTablesWithTheirCommandsPermissionsAndDefaultSets) {
  // The rows stand in byte order of their keys, because the keys are compared by position: "core"
  // comes before "core:app", being its prefix, and "deep-link" before "dialog". A new table needs
  // its row at the sorted place.
  const std::vector<TableShape> shapes = {
      {"core",
       0,
       0,
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       16,
       32,
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", 4, 8, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       5,
       10,
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       22,
       44,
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
       8,
       16,
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", 1, 2, {"allow-close"}},
      {"core:tray",
       12,
       24,
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       18,
       36,
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", 79, 158, {"allow-get-all-windows",    "allow-scale-factor",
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
      {"deep-link", 4, 8, {"allow-get-current"}},
      {"dialog", 3, 10, {"allow-message", "allow-save", "allow-open"}},
      {"notification",
       17,
       34,
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-remove-listener",
        "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
        "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels",
        "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
      {"updater",
       4,
       8,
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  const PermissionManifests& tables = permission_manifests();
  std::vector<std::string> keys;
  // The map iterates in key order, and ElementsAreArray compares length and order as well as
  // values, so an added, dropped or renamed table shows up here.
  for (const auto& [key, table] : tables) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const TableShape& s : shapes) expected_keys.emplace_back(s.key);
  EXPECT_THAT(keys, ElementsAreArray(expected_keys));

  for (const TableShape& shape : shapes) {
    // Adds the table key to each failure reported in this round of the loop, as the expectations
    // below name at most a permission.
    SCOPED_TRACE(shape.key);
    const PermissionManifest& table = tables.find(shape.key)->second;
    EXPECT_EQ(commands_of(table).size(), shape.commands);
    EXPECT_EQ(table.permissions.size(), shape.permissions);
    // An ASSERT, since the lines after it dereference the optional. It leaves the whole test, so
    // the tables that follow a failing one go unchecked in that run.
    ASSERT_TRUE(table.default_set.has_value());
    EXPECT_EQ(table.default_set->identifier, "default");
    EXPECT_EQ(table.default_set->description, "");
    EXPECT_THAT(table.default_set->permissions, ElementsAreArray(shape.default_set));
    // The default set is held apart from this map, so a table can have a default set and still be
    // empty here.
    EXPECT_TRUE(table.permission_sets.empty());
    EXPECT_FALSE(table.global_scope_schema.has_value());
    for (const std::string& member : table.default_set->permissions) {
      // The members of "core" are full identifiers that point into other tables, such as
      // "core:path:default", so looking them up in its own permissions, of which it has none,
      // would fail each time. Elsewhere a member must be a permission of the same table.
      if (shape.key == "core") continue;
      EXPECT_TRUE(table.permissions.contains(member)) << member;
      // A default set may only grant: a "deny-" member fails even though the table does hold a
      // permission of that name.
      EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
    // One command in one list; nothing else set.
    for (const auto& [id, p] : table.permissions) {
      // The identifier is held twice, as the map key and inside the permission, and the two must
      // agree.
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
      // With the sum fixed at 1, this one equality settles both cases: an "allow-" identifier has
      // its command in commands_allowed, and any other identifier has it in commands_denied.
      EXPECT_EQ(id.starts_with("allow-"), p.commands_allowed.size() == 1) << id;
      // Each operand is an optional, so what counts is whether it is set at all: an empty scope
      // list or an empty description would fail as well.
      EXPECT_FALSE(p.scope_allowed || p.scope_denied || p.platforms || p.description || p.version)
          << id;
      // Rule 3 everywhere but in the dialog table.
      if (shape.key != "dialog") {
        // The permission's single command, from whichever of the two lists holds it.
        const std::string& command =
            p.commands_allowed.empty() ? p.commands_denied[0] : p.commands_allowed[0];
        // Cuts at the first hyphen only, because the command part can have hyphens of its own. In
        // "allow-remove-at" the first one is at index 5, so substr(6) gives "remove-at", which is
        // kebab_case("remove_at").
        EXPECT_EQ(id.substr(id.find('-') + 1), kebab_case(command)) << id;
      }
    }
  }
}

// The command names themselves, in byte order: a misspelt name would still fit every count.
TEST(PermissionManifests, EveryTableHoldsExactlyItsCommands) {
  // The names in a row are parted by exactly one blank and sorted by byte, as commands_of returns
  // them; a name that is the start of another goes first, as in "set_icon set_icon_as_template".
  const std::pair<std::string_view, std::string_view> tables[] = {
      {"core:app",
       "app_hide app_show bundle_type default_window_icon exit fetch_data_store_identifiers "
       "identifier name register_listener remove_data_store remove_listener set_app_theme "
       "set_dock_visibility shell_version supports_multiple_windows version"},
      {"core:event", "emit emit_to listen unlisten"},
      {"core:image", "from_bytes from_path new rgba size"},
      {"core:menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove "
       "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"core:path",
       "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"core:resources", "close"},
      {"core:tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
       "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"core:webview",
       "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
       "internal_toggle_devtools print reparent set_webview_auto_resize "
       "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
       "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size"},
      {"core:window",
       "activity_name available_monitors center close create current_monitor cursor_position "
       "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
       "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
       "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
       "minimize monitor_from_point outer_position outer_size primary_monitor "
       "request_user_attention scale_factor scene_identifier set_always_on_bottom "
       "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
       "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
       "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
       "set_fullscreen set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size "
       "set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
       "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
       "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
       "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
       "toggle_maximize unmaximize unminimize"},
      {"deep-link", "get_current is_registered register unregister"},
      {"dialog", "message open save"},
      {"notification",
       "batch cancel check_permissions create_channel delete_channel get_active get_pending "
       "is_permission_granted list_channels notify permission_state register_action_types "
       "register_listener remove_active remove_listener request_permission show"},
      {"updater", "check download download_and_install install"},
  };
  const PermissionManifests& manifests = permission_manifests();
  // 13 rows and "core" make 14. The count catches a table that has no row here, which the loop
  // below would never visit.
  EXPECT_EQ(manifests.size(), std::size(tables) + 1);  // and "core", which has none
  EXPECT_TRUE(manifests.at("core").permissions.empty());
  for (const auto& [key, names] : tables) {
    SCOPED_TRACE(key);
    std::vector<std::string> expected;
    // Splits the row at its blanks. For "message open save", 17 characters long, the blanks are at
    // 7 and 12, so the names start at 0, 8 and 13. The last find gives npos, which min turns into
    // 17; `at` becomes 18 and the loop ends.
    for (std::size_t at = 0; at < names.size();) {
      const std::size_t blank = std::min(names.find(' ', at), names.size());
      expected.emplace_back(names.substr(at, blank - at));
      at = blank + 1;
    }
    // at() takes the map's own key type, and a string_view doesn't turn into a std::string by
    // itself, hence the explicit copy. find() can take the view as it is, through std::less<>.
    const std::set<std::string> commands = commands_of(manifests.at(std::string(key)));
    EXPECT_THAT(std::vector<std::string>(commands.begin(), commands.end()),
                ElementsAreArray(expected));
  }
}

TEST(PermissionManifests, DialogAskAndConfirmGovernMessage) {
  // Three pairs of permissions share the one command "message", which is why this table is left
  // out of the check that an identifier spells its command: "allow-ask" would have to name a
  // command "ask".
  const PermissionManifest& dialog = permission_manifests().find("dialog")->second;
  for (std::string_view kind : {"ask", "confirm", "message"}) {
    EXPECT_THAT(dialog.permissions.at("allow-" + std::string(kind)).commands_allowed,
                ElementsAre("message"));
    EXPECT_THAT(dialog.permissions.at("deny-" + std::string(kind)).commands_denied,
                ElementsAre("message"));
  }
  // "open" and "save" govern commands of their own. Together with the three kinds above that makes
  // 5 kinds, so 10 permissions over 3 commands.
  EXPECT_THAT(dialog.permissions.at("allow-open").commands_allowed, ElementsAre("open"));
  EXPECT_THAT(dialog.permissions.at("deny-save").commands_denied, ElementsAre("save"));
}

TEST(PermissionManifests, SeparatorsAndSameIdentifiersInSeveralTables) {
  const PermissionManifests& tables = permission_manifests();
  const PermissionManifest& path = tables.at("core:path");
  // Hyphens belong to the identifier alone; the command it governs keeps its underscores, and the
  // mixed spelling "allow-is_absolute" finds nothing.
  EXPECT_THAT(path.permissions.at("allow-is-absolute").commands_allowed,
              ElementsAre("is_absolute"));
  EXPECT_FALSE(path.permissions.contains("allow-is_absolute"));
  const PermissionManifest& webview = tables.at("core:webview");
  EXPECT_THAT(webview.permissions.at("allow-create-webview").commands_allowed,
              ElementsAre("create_webview"));
  // An identifier is unique only within its table: "allow-close" stands in both "core:resources"
  // and "core:window", each time for that table's own close command. A lookup therefore needs the
  // table key as well.
  EXPECT_THAT(tables.at("core:resources").permissions.at("allow-close").commands_allowed,
              ElementsAre("close"));
  EXPECT_THAT(tables.at("core:window").permissions.at("allow-close").commands_allowed,
              ElementsAre("close"));
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_TRUE(tables.at(key).permissions.contains("allow-new")) << key;
  }
  // The command is request_permission, in the singular, although the same table also has
  // check_permissions; the plural spelling must not exist.
  EXPECT_FALSE(tables.at("notification").permissions.contains("allow-request-permissions"));
}

TEST(PermissionManifests, IdentifiersAndKeys) {
  // The split has to be at the last colon, as a table key can contain one itself: here that is
  // index 8, not 4. The result holds views into the argument, a literal that outlives them.
  const auto full = split_full_identifier("core:app:default");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->table, "core:app");
  EXPECT_EQ(full->identifier, "default");
  EXPECT_EQ(split_full_identifier("deep-link:default")->table, "deep-link");
  // Without a colon there is no table key to give back, as with a member that belongs to the table
  // it stands in.
  EXPECT_FALSE(split_full_identifier("allow-version"));
  // Only the leading "core:" is dropped, so "deep-link" stays whole in the next line. The command
  // goes in unchanged, with its underscores.
  EXPECT_EQ(plugin_command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(plugin_command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(kebab_case("set_as_windows_menu_for_nsapp"), "set-as-windows-menu-for-nsapp");
}

}  // namespace
}  // namespace vantry_desktop_lib
