/*
 * Pins, byte for byte, what the MCP server replies to single JSON-RPC lines. Each line goes
 * through handle_line, which works on the fixture's app, through handle_line_unavailable, which
 * has only a message to give, or through both. A table of protocol requests must come out the same
 * from the two, while tools/call is checked apart because its answer depends on the app and its
 * mcp_enabled setting. Expected texts are compared whole, so member order, number spelling and
 * escaping count: objects are expected with their members in alphabetical order.
 */
#include "fin_app/assistant/mcp.h"

#include <gtest/gtest.h>

#include <string>

#include "fin_app/app_test_support.h"
#include "fin_json/writer.h"

namespace fin_app::mcp {
namespace {

// The front part of an initialize result, deliberately left open: it ends right after the
// instructions, and init_reply adds the remaining members and the closing brace. The instructions
// go through the JSON writer so that quotes or line breaks in them are escaped as in a real reply.
const std::string kInit = std::string(R"({"capabilities":{"prompts":{"listChanged":false},)") +
                          R"("tools":{"listChanged":false}},"instructions":)" + [] {
                            std::string s;
                            fin_json::json_write_str(s, kInstructions);
                            return s;
                          }();

// The id is pasted in as raw JSON, so a string id must bring its own quotes ("\"a\"" for the id
// "a"), while the version is passed bare and quoted here.
std::string init_reply(std::string_view id, std::string_view version) {
  // The three closing braces at the end belong to serverInfo, to the result opened in kInit and to
  // the reply itself.
  return std::string(R"({"id":)") + std::string(id) + R"(,"jsonrpc":"2.0","result":)" + kInit +
         R"(,"protocolVersion":")" + std::string(version) +
         R"(","serverInfo":{"name":"vantry","title":"Vantry","version":"0.1.0"}}})";
}

// A request whose params nest 10,000 arrays deep.
std::string_view deep_line() {
  // Static because the caller keeps only a view of the text, which must outlive this call. The
  // brackets balance, so the depth is the one thing that can make the line fail to parse.
  static const std::string line = R"({"id":1,"method":"ping","params":)" + std::string(10000, '[') +
                                  std::string(10000, ']') + "}";
  return line;
}

// The line is a view, so it must point at a literal or a static string. The reply owns its text,
// since some replies are put together at run time.
struct Case {
  std::string_view line;
  std::optional<std::string> reply;  // none: nothing is written
};

// The protocol's own requests answer the same with or without a store.
std::vector<Case> protocol_cases() {
  // An initialize reply repeats a version it knows, such as 2024-11-05; a version that is missing,
  // unknown or not a string gets 2025-11-25. An error reply keeps the id when the line parsed to
  // an object, as with id 3, and has a null id otherwise. The large ids sit just past numeric
  // limits: 9007199254740993 is 2^53 + 1, which a double would round, and 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds.
  return {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"initialize"})", init_reply("1", "2025-11-25")},
      {R"({"id":"a","method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       init_reply("\"a\"", "2025-03-26")},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       init_reply("2", "2024-11-05")},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       init_reply("2", "2025-11-25")},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":20250618}})",
       init_reply("2", "2025-11-25")},
      // Notifications: nothing runs and nothing is written, whatever the method.
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"method":"tools/call","params":{"name":"accounts"}})", std::nullopt},
      {R"({"method":"ping"})", std::nullopt},
      {R"({"id":7,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"PING"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"},
      {"[1,2]",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {"\"ping\"",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":3})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":5})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":1)",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"{} {}", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {" \t{\"id\":1,\"method\":\"ping\"}  ", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // Ids are echoed unchanged, null and objects too.
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"b":[1,2.5],"a":"x"},"method":"ping"})",
       R"({"id":{"a":"x","b":[1,2.5]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-9007199254740993,"method":"ping"})",
       R"({"id":-9007199254740993,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      // A number id comes back in the very text it was sent in, however large or however
      // written; white space around it is not part of it.
      {R"({"id":-9223372036854775809,"method":"ping"})",
       R"({"id":-9223372036854775809,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":123456789012345678901234567890,"method":"ping"})",
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})"},
      {R"({"id" :  1.50E+2 ,"method":"ping"})", R"({"id":1.50E+2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":18446744073709551616})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":18446744073709551616,"jsonrpc":"2.0"})"},
      {R"({"id":1e400,"method":"PING"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1e400,"jsonrpc":"2.0"})"},
      // A repeated member: the last one counts, as for any JSON value.
      {R"({"id":1,"id":2,"method":"ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1e400,"id":"b","method":"ping"})", R"({"id":"b","jsonrpc":"2.0","result":{}})"},
      {R"({"id":"b","id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})"},
      // Lines the reader refuses are parse errors, never a crash: a number id that is no JSON
      // number, a number beyond a double anywhere else, nesting deeper than the reader allows.
      {R"({"id":01,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1.,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping","params":{"x":1e400}})",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping"} x)",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {deep_line(),
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      // The same tool list with or without a store.
      {R"({"id":4,"method":"tools/list"})", R"({"id":4,"jsonrpc":"2.0","result":{"tools":)" +
                                                fin_json::json_value_to_string(tool_annotations()) +
                                                "}}"},
      {R"({"id":5,"method":"prompts/list"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"prompts":[)"
       R"({"description":"Spending, income and budgets for the last full month, with what stood out.","name":"monthly_review","title":"Review last month"},)"
       R"({"description":"How the retirement plan looks now and the changes that would help most.","name":"retirement_checkup","title":"Retirement checkup"},)"
       R"({"description":"Find transactions with no category and suggest one for each, for approval in Vantry.","name":"tidy_categories","title":"Tidy up categories"},)"
       R"({"description":"This year's tax picture: withholding, estimated payments and the business side.","name":"tax_check","title":"Tax check"}]}})"},
      {R"({"id":6,"method":"prompts/get","params":{"name":"tax_check","arguments":{"x":1}}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"description":"This year's tax picture: withholding, estimated payments and the business side.","messages":[{"content":{"text":"Using Vantry, check my taxes for this year: whether withholding is on track, estimated payments made and due, and if I have a business side, the Schedule C profit and quarterly estimate. Point out anything I should act on before the next deadline.","type":"text"},"role":"user"}]}})"},
      {R"({"id":6,"method":"prompts/get","params":{"name":"TAX_CHECK"}})",
       R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"prompts/get"})",
       R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":6,"jsonrpc":"2.0"})"},
  };
}

// Gives the tests below the app and put_setting of AppTest under a suite name of their own.
class McpServer : public test_support::AppTest {};

// The mcp_enabled setting is not touched here, so these replies must come out while tool access is
// still off.
TEST_F(McpServer, AnswersTheProtocolsOwnRequests) {
  for (const Case& c : protocol_cases()) {
    // The expectations below don't stop the loop, so the trace is what tells which line of the
    // table failed.
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(handle_line(app, c.line), c.reply);
    // The message must not show up in any of these replies; it is meant for tool calls alone. For
    // notifications both calls must return an empty optional, not an empty string.
    EXPECT_EQ(handle_line_unavailable("Vantry has no data yet.", c.line), c.reply);
  }
}

// The order of steps matters: the first call has to run before the setting is put, because it
// checks the refusal given while access is off. The same line is then sent again and must succeed.
TEST_F(McpServer, ToolCallsAreToolResultsNeverRpcErrors) {
  const std::string_view call = R"({"id":2,"method":"tools/call","params":{"name":"accounts"}})";
  const std::string_view unknown = R"({"id":2,"method":"tools/call","params":{"name":"none"}})";
  // A refusal is still a "result" with isError true, so the client gets the text as the tool's
  // answer and not as a protocol error.
  EXPECT_EQ(
      handle_line(app, call),
      std::string(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)") +
          [] {
            std::string s;
            fin_json::json_write_str(s, kAccessOffMessage);
            return s;
          }() +
          R"(,"type":"text"}],"isError":true}})");

  // From here on calls reach the tools. The app holds no accounts, so the answer is an empty JSON
  // array, carried as the string "[]" inside the text member.
  put_setting("mcp_enabled", "on");
  EXPECT_EQ(
      handle_line(app, call),
      R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})");
  EXPECT_EQ(
      handle_line(app, unknown),
      R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"none\".","type":"text"}],"isError":true}})");
  // No name runs the tool of the empty name.
  EXPECT_EQ(
      handle_line(app, R"({"id":3,"method":"tools/call"})"),
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"\".","type":"text"}],"isError":true}})");
}

// Needs no fixture, since handle_line_unavailable takes no app.
TEST(McpUnavailable, EveryToolCallAnswersTheStartUpMessageOnOneLine) {
  // Holds a real line break and real quotes. Both must come back escaped: replies are one line
  // each, and a raw line break would split this one in two.
  const std::string message = "Vantry could not open its database: line one\nline \"two\"";
  // The second line has a number for a name and no arguments, yet the answer is the same: the
  // call's params play no part when there is no store.
  for (std::string_view line :
       {R"({"id":1,"method":"tools/call","params":{"name":"accounts","arguments":{"a":1}}})",
        R"({"id":1,"method":"tools/call","params":{"name":5}})"}) {
    EXPECT_EQ(
        handle_line_unavailable(message, line),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Vantry could not open its database: line one\nline \"two\"","type":"text"}],"isError":true}})");
  }
}

TEST(McpReplies, ResultAndErrorForms) {
  // A double keeps its fraction when written, so 1.0 must not shrink to 1.
  EXPECT_EQ(rpc_result(fin_json::Value("x"), fin_json::Value(1.0)),
            R"({"id":"x","jsonrpc":"2.0","result":1.0})");
  // A default-made Value is JSON null, which is the id to give when the request's own could not be
  // read.
  EXPECT_EQ(rpc_error(fin_json::Value(), -32700, "Parse error"),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  // Holds the length of the instructions in place: any edit that changes it must change this
  // number too.
  EXPECT_EQ(kInstructions.size(), 400u);
  // Must agree with the four entries spelled out in the prompts/list case above.
  EXPECT_EQ(prompts().size(), 4u);
}

}  // namespace
}  // namespace fin_app::mcp
