/*
 * Pins down which page may run which command, and what the plug-in commands answer. The first
 * tests resolve the program's grants into a table of command keys and compare it with a list kept
 * by hand. The gate tests then put a key, a page origin and a window label through that table and
 * look at the pass or the refusal. The rest cover the parts around the gate: how a page address
 * becomes a local or remote origin, how window patterns match, and how a key that has passed is
 * answered, refused as unavailable or left to another route.
 */
#include "desktop/acl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/deep_link.h"
#include "fin_json/reader.h"

namespace vantry_desktop_lib {
namespace {

using ::testing::ElementsAreArray;

// The access table as the program must hold it, written out by hand.
const std::vector<std::string> kAccessKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:deep-link|get_current",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// ElementsAreArray compares position by position, so the list above must stay in the iteration
// order of allowed_commands. A changed grant needs its keys put in at their sorted place, and the
// count 111 changed with it.
TEST(ResolvedAccess, TheGrantsExpandToThe111KeysEachWithOneLocalMainEntry) {
  // Checks the hand-written list itself, so a line lost while editing it is reported as a wrong
  // count and not as a fault of the resolver.
  ASSERT_EQ(kAccessKeys.size(), 111u);
  const ResolvedAccess& access = resolved_access();
  std::vector<std::string> keys;
  for (const auto& [key, entries] : access.allowed_commands) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAreArray(kAccessKeys));

  // The whole entry is compared at once: a second window pattern, a webview pattern, a scope id or
  // a remote origin on any key fails the test, even when the key itself is right.
  const ResolvedCommand expected{.origin = EntryOrigin{.local = true, .url_pattern = {}},
                                 .window_patterns = {GlobPattern("main")},
                                 .webview_patterns = {},
                                 .scope_id = std::nullopt};
  for (const auto& [key, entries] : access.allowed_commands) {
    // Must be an ASSERT: with no entries, entries[0] below would read past the end. It also leaves
    // the test at the first bad key, which the message names.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0], expected) << key;
  }
  EXPECT_TRUE(access.denied_commands.empty());
  EXPECT_TRUE(access.command_scopes.empty());
  EXPECT_TRUE(access.global_scopes.empty());
  // Goes with the gate table below, where the program's own command set_category passes from a
  // local page in any window although no entry lists it.
  EXPECT_FALSE(access.own_commands_gated);
}

// Resolves a separate table from a copy of the program's grants plus two more, so the shared table
// that the other tests read stays as it is. Both extra grants name the same origin and window, so
// the outcome depends on the deny alone and not on which grant matches the caller.
TEST(ResolvedAccess, ADenyGrantedBesideAnAllowWins) {
  std::vector<Grant> grants = program_grants();
  grants.push_back({"dialog:default", EntryOrigin{}, {"main"}});
  grants.push_back({"dialog:deny-ask", EntryOrigin{}, {"main"}});
  const ResolvedAccess access = resolve_access(permission_manifests(), grants);
  const CallOrigin local{};
  // "deny-ask" denies every message box, whatever its name suggests.
  EXPECT_FALSE(gate_command(access, "plugin:dialog|message", local, "main", "main"));
  // Shows that the deny takes away its own command and not the whole plug-in. It also proves that
  // "dialog:default" took effect; without it, the refusal above would hold even if both grants had
  // resolved to nothing.
  EXPECT_TRUE(gate_command(access, "plugin:dialog|open", local, "main", "main"));
}

// Each row changes one thing from a call that passes: the key, the window, the origin or the
// letter case. For example, "plugin:window|close" passes for a local page in "main" and fails in
// "other", in "Main", in "" and from the remote page.
TEST(CommandGate, Table) {
  const ResolvedAccess& access = resolved_access();
  const CallOrigin local{};
  const CallOrigin remote{.local = false, .url = "https://example.test/page"};
  struct Case {
    std::string_view name;
    // Points at one of the two origins above, which must outlive the table.
    const CallOrigin* origin;
    std::string_view window;
    bool passes;
    // Read for passing rows only; the refused rows leave it false.
    bool own;
  };
  // Refused keys include near misses of granted ones: "request_permissions" differs from the
  // granted "request_permission" by one letter. Names that start with "plugin:" but lack a
  // command, such as "plugin:window" and "plugin:", are refused as well and do not count as the
  // program's own commands.
  const Case cases[] = {
      {"plugin:window|close", &local, "main", true, false},
      {"plugin:event|listen", &local, "main", true, false},
      {"plugin:webview|webview_size", &local, "main", true, false},
      {"plugin:tray|set_temp_dir_path", &local, "main", true, false},
      {"plugin:deep-link|get_current", &local, "main", true, false},
      {"plugin:window|minimize", &local, "main", false, false},
      {"plugin:window|set_title", &local, "main", false, false},
      {"plugin:webview|print", &local, "main", false, false},
      {"plugin:deep-link|register", &local, "main", false, false},
      {"plugin:dialog|open", &local, "main", false, false},
      {"plugin:updater|check", &local, "main", false, false},
      {"plugin:app|exit", &local, "main", false, false},
      {"plugin:notification|request_permissions", &local, "main", false, false},
      {"plugin:window|close", &local, "other", false, false},
      {"plugin:window|close", &local, "Main", false, false},
      {"plugin:window|close", &local, "", false, false},
      {"plugin:window|close", &remote, "main", false, false},
      {"plugin:Window|close", &local, "main", false, false},
      // Not a plug-in name at all: the command entry answers it as an unknown name.
      {"PLUGIN:window|close", &local, "main", true, true},
      {"PLUGIN:window|close", &remote, "main", false, false},
      {"plugin:window", &local, "main", false, false},
      {"plugin:", &local, "main", false, false},
      {"set_category", &local, "main", true, true},
      {"set_category", &local, "other", true, true},
      {"set_category", &remote, "main", false, false},
      {"check_for_update", &local, "main", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is "main" in every row, so a refusal for the window comes from the fourth
    // argument alone.
    const auto result = gate_command(access, c.name, *c.origin, c.window, "main");
    // Has to stop the test on a mismatch, since the lines below read the value or the error that
    // the row promises, and reading the wrong one is undefined.
    ASSERT_EQ(result.has_value(), c.passes);
    if (c.passes) {
      EXPECT_EQ(result->own_command, c.own);
      // The two kinds of pass differ here: a plug-in command carries the entries that let it
      // through, while an own command passes with none.
      EXPECT_EQ(result->entries.empty(), c.own);
    } else {
      // The text is the same for an unknown key, a wrong window and a remote page, so the caller
      // cannot tell from it which check refused the call.
      EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(CommandGate, OriginIsLocalOnlyOnTheOwnScheme) {
  struct Case {
    std::string_view uri;
    bool local;
  };
  const Case cases[] = {
      {"vantry-app://localhost/index.html", true},
      {"VANTRY-APP://localhost/", true},
      {"vantry-app:index.html", true},
      {"https://localhost/index.html", false},
      {"file:///home/user/x.html", false},
      {"vantry://plaid?state=1", false},
      {"vantry-app-evil://x", false},
      {"", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) {
    const CallOrigin origin = origin_of_page(c.uri, "vantry-app");
    EXPECT_EQ(origin.local, c.local) << c.uri;
    // A remote origin keeps the address exactly as given, the empty one included.
    if (!origin.local) {
      EXPECT_EQ(origin.url, c.uri);
    }
  }
}

// A pattern has to cover the whole text: "main" matches neither the longer "main2" nor the shorter
// "mai". "*" may stand for nothing at all, and "?" takes the one letter "i" in "main".
TEST(GlobPattern, LiteralAndWildcards) {
  EXPECT_TRUE(GlobPattern("main").matches("main"));
  EXPECT_FALSE(GlobPattern("main").matches("main2"));
  EXPECT_FALSE(GlobPattern("main").matches("mai"));
  EXPECT_TRUE(GlobPattern("m*n").matches("main"));
  EXPECT_TRUE(GlobPattern("ma?n").matches("main"));
  EXPECT_TRUE(GlobPattern("*").matches(""));
  // The text runs out before the last literal: after "a" and a "b" are found, no "c" is left in
  // "abab", whichever "b" the pattern settles on.
  EXPECT_FALSE(GlobPattern("a*b*c").matches("abab"));
}

// DeepLinks needs a shell to be built; this one drops what it is told, as the test looks only at
// the answers to commands.
class NoShell final : public LinkShell {
 public:
  void bring_main_forward() override {}
  void emit(std::string_view, std::string) override {}
};

TEST(PluginCommands, AnswersRoutesAndUnavailableKeys) {
  NoShell shell;
  // The facts below hold a pointer to this object, so it has to outlive them. Links that arrive
  // later show up through the same facts.
  DeepLinks links({"vantry"}, shell);
  PluginFacts facts{.version = "0.5.1",
                    .name = "Vantry",
                    .identifier = "com.cobaltwren.vantry",
                    .deep_links = &links};
  const fin_json::Value none = fin_json::Value::object();
  // The result has two layers: an empty outer one means that the key is not answered here, and a
  // filled one holds either JSON text or an error text.
  auto reply = [&](std::string_view key, const fin_json::Value& args) {
    return answer_plugin_command(key, args, facts);
  };
  // Answers are JSON text, which is why the expected strings carry their own quotation marks.
  EXPECT_EQ(reply("plugin:app|version", none)->value(), "\"0.5.1\"");
  EXPECT_EQ(reply("plugin:app|name", none)->value(), "\"Vantry\"");
  EXPECT_EQ(reply("plugin:app|identifier", none)->value(), "\"com.cobaltwren.vantry\"");
  EXPECT_EQ(reply("plugin:deep-link|get_current", none)->value(), "null");
  // Before this call the answer is null, afterwards an array. The program name in front is not
  // taken for a link, and the quotation marks inside the link come back escaped.
  links.handle_arguments({"vantry", "vantry://open?\"x\""});
  EXPECT_EQ(reply("plugin:deep-link|get_current", none)->value(), "[\"vantry://open?\\\"x\\\"\"]");

  // These keys are in the access table, so the gate lets them pass; the refusal comes from the
  // answering step and has a wording of its own.
  EXPECT_EQ(reply("plugin:tray|new", none)->error(),
            "Command plugin:tray|new is not available on this platform.");
  EXPECT_EQ(reply("plugin:menu|popup", none)->error(),
            "Command plugin:menu|popup is not available on this platform.");
  EXPECT_EQ(reply("plugin:image|from_path", none)->error(),
            "Command plugin:image|from_path is not available on this platform.");
  // A well-formed id that nothing is open under and a missing id are told apart: the first names
  // the number, the second the argument.
  EXPECT_EQ(reply("plugin:resources|close", *fin_json::json_read_value("{\"rid\":7}"))->error(),
            "No resource 7 is open.");
  EXPECT_TRUE(reply("plugin:resources|close", none)->error().starts_with("invalid args `rid`"));

  // An empty reply is no error: the key belongs to another route. plugin_route tells which, as the
  // shell for "emit_to" and not_built for "inner_size".
  EXPECT_FALSE(reply("plugin:event|listen", none));
  EXPECT_FALSE(reply("plugin:window|close", none));
  EXPECT_FALSE(reply("plugin:window|title", none));
  EXPECT_EQ(plugin_route("plugin:event|emit_to"), PluginRoute::shell);
  EXPECT_EQ(plugin_route("plugin:window|inner_size"), PluginRoute::not_built);
}

}  // namespace
}  // namespace vantry_desktop_lib
