#include "desktop/permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace vantry_desktop_lib {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct TableShape {
  std::string_view key;
  std::size_t commands;
  std::size_t permissions;
  std::vector<std::string> default_set;
};

// Commands of a table: every command named by one of its permissions.
std::set<std::string> commands_of(const PermissionManifest& table) {
  std::set<std::string> out;
  for (const auto& [id, p] : table.permissions) {
    out.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    out.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return out;
}

TEST(PermissionManifests, FourteenTablesWithTheirCommandsPermissionsAndDefaultSets) {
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
  for (const auto& [key, table] : tables) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const TableShape& s : shapes) expected_keys.emplace_back(s.key);
  EXPECT_THAT(keys, ElementsAreArray(expected_keys));

  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.key);
    const PermissionManifest& table = tables.find(shape.key)->second;
    EXPECT_EQ(commands_of(table).size(), shape.commands);
    EXPECT_EQ(table.permissions.size(), shape.permissions);
    ASSERT_TRUE(table.default_set.has_value());
    EXPECT_EQ(table.default_set->identifier, "default");
    EXPECT_EQ(table.default_set->description, "");
    EXPECT_THAT(table.default_set->permissions, ElementsAreArray(shape.default_set));
    EXPECT_TRUE(table.permission_sets.empty());
    EXPECT_FALSE(table.global_scope_schema.has_value());
    for (const std::string& member : table.default_set->permissions) {
      if (shape.key == "core") continue;
      EXPECT_TRUE(table.permissions.contains(member)) << member;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
    // One command in one list; nothing else set.
    for (const auto& [id, p] : table.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
      EXPECT_EQ(id.starts_with("allow-"), p.commands_allowed.size() == 1) << id;
      EXPECT_FALSE(p.scope_allowed || p.scope_denied || p.platforms || p.description || p.version)
          << id;
      // Rule 3 everywhere but in the dialog table.
      if (shape.key != "dialog") {
        const std::string& command =
            p.commands_allowed.empty() ? p.commands_denied[0] : p.commands_allowed[0];
        EXPECT_EQ(id.substr(id.find('-') + 1), kebab_case(command)) << id;
      }
    }
  }
}

TEST(PermissionManifests, DialogAskAndConfirmGovernMessage) {
  const PermissionManifest& dialog = permission_manifests().find("dialog")->second;
  for (std::string_view kind : {"ask", "confirm", "message"}) {
    EXPECT_THAT(dialog.permissions.at("allow-" + std::string(kind)).commands_allowed,
                ElementsAre("message"));
    EXPECT_THAT(dialog.permissions.at("deny-" + std::string(kind)).commands_denied,
                ElementsAre("message"));
  }
  EXPECT_THAT(dialog.permissions.at("allow-open").commands_allowed, ElementsAre("open"));
  EXPECT_THAT(dialog.permissions.at("deny-save").commands_denied, ElementsAre("save"));
}

TEST(PermissionManifests, SeparatorsAndSameIdentifiersInSeveralTables) {
  const PermissionManifests& tables = permission_manifests();
  const PermissionManifest& path = tables.at("core:path");
  EXPECT_THAT(path.permissions.at("allow-is-absolute").commands_allowed,
              ElementsAre("is_absolute"));
  EXPECT_FALSE(path.permissions.contains("allow-is_absolute"));
  const PermissionManifest& webview = tables.at("core:webview");
  EXPECT_THAT(webview.permissions.at("allow-create-webview").commands_allowed,
              ElementsAre("create_webview"));
  EXPECT_THAT(tables.at("core:resources").permissions.at("allow-close").commands_allowed,
              ElementsAre("close"));
  EXPECT_THAT(tables.at("core:window").permissions.at("allow-close").commands_allowed,
              ElementsAre("close"));
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_TRUE(tables.at(key).permissions.contains("allow-new")) << key;
  }
  EXPECT_FALSE(tables.at("notification").permissions.contains("allow-request-permissions"));
}

TEST(PermissionManifests, IdentifiersAndKeys) {
  const auto full = split_full_identifier("core:app:default");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->table, "core:app");
  EXPECT_EQ(full->identifier, "default");
  EXPECT_EQ(split_full_identifier("deep-link:default")->table, "deep-link");
  EXPECT_FALSE(split_full_identifier("allow-version"));
  EXPECT_EQ(plugin_command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(plugin_command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(kebab_case("set_as_windows_menu_for_nsapp"), "set-as-windows-menu-for-nsapp");
}

}  // namespace
}  // namespace vantry_desktop_lib
