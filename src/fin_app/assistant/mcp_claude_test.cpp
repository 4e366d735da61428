/*
 * Checks the settings merge, the search for an existing entry and the setup record, all on literal
 * texts without touching a file. The first two run tables of named cases, with the name traced so
 * that a failure tells which row broke. One executable path and one expected entry are shared by
 * the tests, so the pasteable text and the merged text are held to the same bytes.
 */
#include "fin_app/assistant/mcp_claude.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "fin_app/assistant/mcp_claude_json.h"

namespace fin_app::mcp {
namespace {

constexpr std::string_view kExe = "/opt/Vantry/vantry";

// Exact bytes matter: two-space indent, "args" before "command" because keys are sorted, and no
// line break at the end.
const std::string kOwnEntry =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"vantry\": {\n"
    "      \"args\": [\n"
    "        \"--mcp\"\n"
    "      ],\n"
    "      \"command\": \"/opt/Vantry/vantry\"\n"
    "    }\n"
    "  }\n"
    "}";

// Covers each way in which settings can be taken or refused. Absent, empty and blank text must all
// give the same result as "{}".
TEST(ClaudeRegistration, MergesIntoTheSettingsOrRefusesThem) {
  struct Case {
    const char* name;
    // nullopt stands for no file at all, which is a different input from an empty one.
    std::optional<std::string_view> text;
    std::string expected;  // the new text, or the refusal
    // Rows that leave this out are expected to merge.
    bool refused = false;
  };
  const Case cases[] = {
      {"no file", std::nullopt, kOwnEntry},
      {"empty", "", kOwnEntry},
      {"blank", " \n\t\r\n ", kOwnEntry},
      {"empty object", "{}", kOwnEntry},
      {"other servers and members kept, sorted",
       R"({"zoom":1.5,"mcpServers":{"other":{"command":"/bin/o","args":[]}},"alpha":[true,null]})",
       "{\n"
       "  \"alpha\": [\n"
       "    true,\n"
       "    null\n"
       "  ],\n"
       "  \"mcpServers\": {\n"
       "    \"other\": {\n"
       "      \"args\": [],\n"
       "      \"command\": \"/bin/o\"\n"
       "    },\n"
       "    \"vantry\": {\n"
       "      \"args\": [\n"
       "        \"--mcp\"\n"
       "      ],\n"
       "      \"command\": \"/opt/Vantry/vantry\"\n"
       "    }\n"
       "  },\n"
       "  \"zoom\": 1.5\n"
       "}"},
      {"vantry replaced", R"({"mcpServers":{"vantry":{"command":"/old/vantry","args":["x"]}}})",
       kOwnEntry},
      {"not JSON", "{\"mcpServers\":", std::string(kNotJsonMessage), true},
      {"not UTF-8", "{\"a\":\"\xff\"}", std::string(kNotJsonMessage), true},
      {"top-level list", "[]", std::string(kNotObjectMessage), true},
      {"top-level text", "\"hello\"", std::string(kNotObjectMessage), true},
      {"mcpServers null", R"({"mcpServers":null})", std::string(kServersShapeMessage), true},
      {"mcpServers a list", R"({"mcpServers":[]})", std::string(kServersShapeMessage), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = add_to_claude_desktop(c.text, kExe);
    if (c.refused) {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined; the test has to stop first.
      ASSERT_FALSE(merged.has_value());
      EXPECT_EQ(merged.error(), c.expected);
    } else {
      ASSERT_TRUE(merged.has_value()) << merged.error();
      EXPECT_EQ(*merged, c.expected);
      // Ties the two functions together: whatever the merge writes, the search must recognise.
      EXPECT_TRUE(config_has_server(*merged, kExe));
    }
  }
}

// Each false row spoils one condition of the match, so a loosened comparison shows up as a single
// failing name. The true row uses a different server name and puts "--mcp" second in the list.
TEST(ClaudeRegistration, FindsTheProgramUnderAnyNameOnlyWithExactCommandAndMcp) {
  struct Case {
    const char* name;
    std::string_view text;
    bool listed;
  };
  const Case cases[] = {
      {"other name, --mcp later",
       R"({"mcpServers":{"books":{"command":"/opt/Vantry/vantry",)"
       R"("args":["-v","--mcp"]}}})",
       true},
      {"no --mcp", R"({"mcpServers":{"vantry":{"command":"/opt/Vantry/vantry","args":["-v"]}}})",
       false},
      {"args not a list",
       R"({"mcpServers":{"vantry":{"command":"/opt/Vantry/vantry",)"
       R"("args":"--mcp"}}})",
       false},
      {"command differs in case",
       R"({"mcpServers":{"vantry":{"command":"/opt/vantry/vantry","args":["--mcp"]}}})", false},
      {"no servers", R"({"other":1})", false},
      {"servers a list", R"({"mcpServers":[]})", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_has_server(c.text, kExe), c.listed);
  }
}

TEST(ClaudeRegistration, SetupTellsWhetherListedAndWarnsOfTemporaryPlaces) {
  // The entry is named "x" on purpose: being listed depends on the command and args, not on the
  // name.
  const auto listed = claude_setup(kExe, "/home/a/.config/Claude/claude_desktop_config.json",
                                   R"({"mcpServers":{"x":{"command":"/opt/Vantry/vantry",)"
                                   R"("args":["--mcp"]}}})");
  EXPECT_EQ(listed.command, kExe);
  EXPECT_EQ(listed.args, std::vector<std::string>{"--mcp"});
  EXPECT_EQ(listed.config_json, kOwnEntry);
  EXPECT_TRUE(listed.claude_has_vantry);
  EXPECT_EQ(listed.warning, std::nullopt);
  // The record writes its members in declared order, so "command" comes before "args" here, the
  // reverse of the sorted settings text. Inside the raw string \n and \" are literal characters,
  // the escapes of the JSON text nested in configJson.
  EXPECT_TRUE(fin_json::json_to_text(listed).starts_with(
      R"({"command":"/opt/Vantry/vantry","args":["--mcp"],"configJson":"{\n  \"mcpServers\")"));

  // No settings: the path and warning are written as null, never left out.
  const auto bare = claude_setup(kExe, std::nullopt, std::nullopt);
  EXPECT_FALSE(bare.claude_has_vantry);
  const std::string text = fin_json::json_to_text(bare);
  // The closing brace is part of the search, so warning must also be the last member.
  EXPECT_NE(text.find(R"("claudeConfigPath":null,"claudeHasVantry":false,"warning":null})"),
            std::string::npos)
      << text;

  // One path for each rule: the first matches by its start, the second by a folder in the middle.
  // The command is still reported unchanged in both cases.
  for (std::string_view place :
       {"/Volumes/Vantry/Vantry.app/Contents/MacOS/vantry",
        "/private/var/folders/x/AppTranslocation/ABC/d/Vantry.app/Contents/MacOS/vantry"}) {
    const auto moved = claude_setup(place, std::nullopt, std::nullopt);
    EXPECT_EQ(moved.warning, std::string(kTemporaryPlaceWarning)) << place;
    EXPECT_EQ(moved.command, place);
  }
  // Has "/Volumes/" inside the path but not at its start, so it must not be taken for a mounted
  // disk image.
  EXPECT_EQ(claude_setup("/Applications/Volumes/vantry", std::nullopt, std::nullopt).warning,
            std::nullopt);
}

}  // namespace
}  // namespace fin_app::mcp
