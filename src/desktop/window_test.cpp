// The window with a real web view, under Xvfb: the page's modules load under the policy, inline
// script and eval are refused, commands pass the gate and resolve and reject (the program's own
// through the command entry), events cross both ways with their text intact, the link of the
// start is known, and the view stays on the application's origin.

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/commands/dispatch.h"
#include "desktop/commands/registry.h"
#include "desktop/program_handle.h"
#include "desktop/shell.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {

// The real page's files with the test page laid over them.
const AssetTable& window_test_assets();

namespace {

constexpr std::string_view kNativePayload = R"({"back":"a\\b","quote":"say \"hi\" and it's done"})";

TEST(Window, PageBridgeUnderThePolicy) {
  Shell* shell = nullptr;
  std::optional<fin_json::Value> report;
  std::optional<std::string> page_event;
  bool timed_out = false;
  std::optional<Resolver> held;
  bool finished_after_loop = false;

  ProgramHandle handle;
  const CommandHandlers handlers = program_command_handlers();
  WindowOptions options;
  options.single_instance = false;
  options.assets = &window_test_assets();
  options.setup = [&](Shell& s) -> std::expected<void, std::string> {
    shell = &s;
    s.listen("page-event", [&](std::string_view payload) { page_event = std::string(payload); });
    g_timeout_add_seconds(
        90,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<std::pair<Shell*, bool*>*>(data);
          *state->second = true;
          state->first->quit();
          return G_SOURCE_REMOVE;
        },
        new std::pair<Shell*, bool*>(&s, &timed_out));
    return {};
  };
  options.commands = [&](CommandMessage message) {
    const auto& args = std::get<fin_json::Value>(message.payload);
    if (message.name == "echo") {
      message.resolver.resolve(fin_json::json_value_to_string(args));
    } else if (message.name == "fail") {
      message.resolver.reject("No such account.");
    } else if (message.name == "emit_native") {
      message.resolver.resolve("null");
      shell->emit("native-event", kNativePayload);
    } else if (message.name == "hold") {
      held.emplace(std::move(message.resolver));
    } else if (message.name == "report") {
      report = args;
      message.resolver.resolve("null");
      shell->quit();
    } else {
      invoke_entry_logged(handlers, handle, std::move(message));
    }
  };

  // After the loop, with the page gone: the held call is answered late (into the void, its
  // reply object released) and the work of the handle finishes.
  options.finish_work = [&] {
    finished_after_loop = true;
    if (held) held->resolve("null");
    handle.finish_work();
  };

  char name[] = "desktop_window_test";
  char link[] = "vantry://open?note=it%27s";
  char* argv[] = {name, link, nullptr};
  const int status = run_window(2, argv, std::move(options));
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(timed_out) << "the page never reported";
  EXPECT_TRUE(finished_after_loop);
  ASSERT_TRUE(held.has_value()) << "the page's last call never arrived";
  EXPECT_TRUE(held->answered());
  ASSERT_TRUE(report.has_value());
  const std::string text = fin_json::json_value_to_string(*report);
  SCOPED_TRACE(text);
  const auto member = [&](std::string_view key) {
    const fin_json::Value* v = report->find(key);
    return v ? fin_json::json_value_to_string(*v) : std::string("missing");
  };
  EXPECT_EQ(member("modules"), "true");
  EXPECT_EQ(member("inlineRan"), "false");
  EXPECT_EQ(member("evalRan"), "false");
  EXPECT_EQ(member("echo"), R"({"resolved":{"text":"say \"hi\""}})");
  EXPECT_EQ(member("fail"), R"({"rejected":"No such account."})");
  EXPECT_EQ(member("nope"), R"({"rejected":"Command nope not found"})");
  EXPECT_EQ(member("unknownPlugin"),
            R"({"rejected":"Command plugin:nothing|here not allowed by ACL"})");
  EXPECT_EQ(member("appInfo"),
            R"({"resolved":{"build":"849","commit":"fe9f1cf","mode":"private","name":"Vantry",)"
            R"("version":"0.5.1"}})");
  EXPECT_EQ(member("version"), R"({"resolved":"0.5.1"})");
  EXPECT_EQ(member("caseVariant"),
            R"({"rejected":"Command plugin:app|Version not allowed by ACL"})");
  EXPECT_EQ(member("startLink"), R"({"resolved":["vantry://open?note=it%27s"]})");
  EXPECT_EQ(member("native"), kNativePayload);
  EXPECT_EQ(member("stayed"), R"("vantry-app://localhost/index.html")");
  EXPECT_EQ(page_event, R"({"said":"it's \"quoted\""})");
}

}  // namespace
}  // namespace vantry_desktop_lib
