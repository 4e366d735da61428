// The window and vantry-cmd prepare the same books alike: settings stored by one run of the
// runner answer the same through the window's handle and through a second run of the runner.
// Runs on a private keyring (scripts/with-keyring), with the runner's path as VANTRY_CMD.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/dispatch.h"
#include "desktop/commands/registry.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/db_key_store.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/keychain.h"
#include "desktop/program_handle.h"
#include "desktop/setup.h"
#include "desktop/shell.h"
#include "fin_core/test_folder.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

// The window as set-up sees it, without a window.
class QuietShell final : public Shell, public LinkShell {
 public:
  const ShellContext& context() const override { return context_; }
  void emit(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  std::uint64_t listen(std::string, Listener) override { return 1; }
  void run_on_window_thread(std::function<void()> task) override { task(); }
  void quit() override {}
  DeepLinks& deep_links() override { return links_; }
  LinkShell& link_shell() override { return *this; }
  std::shared_ptr<Notifications> notifications() override { return shown_; }
  Dialogs& dialogs() override { return dialogs_; }
  void bring_main_forward() override {}
  void emit(std::string_view, std::string) override {}

 private:
  ShellContext context_;
  DeepLinks links_{{"vantry"}, *this};
  std::shared_ptr<testing::RecordingNotifications> shown_ =
      std::make_shared<testing::RecordingNotifications>();
  ScriptedDialogs dialogs_;
};

struct Call {
  std::string cmd;
  std::string args;  // JSON
};

// The lines vantry-cmd wrote for the calls.
std::vector<std::string> run_runner(const fs::path& folder, const std::vector<Call>& calls) {
  const fs::path input = folder.parent_path() / "calls.jsonl";
  {
    std::FILE* f = std::fopen(input.c_str(), "w");
    for (const Call& c : calls) {
      std::fprintf(f, "{\"cmd\":\"%s\",\"args\":%s}\n", c.cmd.c_str(), c.args.c_str());
    }
    std::fclose(f);
  }
  const std::string command =
      std::string(VANTRY_CMD) + " '" + folder.string() + "' <'" + input.string() + "'";
  std::FILE* out = ::popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, out) > 0) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.starts_with("{\"event\"")) lines.push_back(std::move(text));
  }
  std::free(line);
  EXPECT_EQ(::pclose(out), 0);
  return lines;
}

// The runner's line for an answer: the same form as vantry-cmd writes.
std::string call_line(const CommandHandlers& handlers, AppHandle& app, const Call& call) {
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  Resolver resolver(
      [promise = std::move(answered)](Answer a) mutable { promise.set_value(std::move(a)); });
  auto args = fin_json::json_read_value(call.args);
  EXPECT_TRUE(args);
  EXPECT_TRUE(invoke_entry_logged(handlers, app,
                                  CommandMessage{call.cmd, std::move(*args), std::move(resolver)}));
  const Answer a = answer.get();
  std::string name;
  fin_json::json_write_str(name, call.cmd);
  return "{\"cmd\":" + name + ",\"handled\":true,\"" +
         (a.kind == Answer::Kind::reply ? "reply" : "error") + "\":" + a.json + "}";
}

TEST(ProgramStart, TheWindowAndTheRunnerSeeTheSameStoredSettings) {
  fin_core::testing::TestFolder scratch;
  // No user directories, so no Documents folder of the person running the tests is used.
  ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
  const fs::path folder = scratch.path() / "data";
  const fs::path library = scratch.path() / "lib";

  const std::vector<Call> stored = {
      {"set_library_folder", "{\"path\":\"" + library.string() + "\"}"},
      {"set_company_logos", R"({"on":true})"},
      {"set_update_auto_check", R"({"on":false})"},
      {"set_business_enabled", R"({"on":true})"},
  };
  const std::vector<std::string> first = run_runner(folder, stored);
  ASSERT_EQ(first.size(), stored.size());
  for (const std::string& line : first)
    EXPECT_NE(line.find("\"reply\""), std::string::npos) << line;

  // What the set-up of each run prepares and the page reads before anything else.
  const std::vector<Call> reads = {
      {"library_folder", "{}"},  {"inbox_folder", "{}"},     {"company_logos_on", "{}"},
      {"update_settings", "{}"}, {"business_enabled", "{}"}, {"connections", "{}"},
      {"watched_folders", "{}"}, {"backup_overview", "{}"},  {"app_info", "{}"},
  };
  const std::vector<std::string> runner = run_runner(folder, reads);
  ASSERT_EQ(runner.size(), reads.size());

  KeychainDbKeyStore keys(system_keychain());
  ProgramHandle window;
  QuietShell shell;
  ASSERT_TRUE(setup_app(window, shell, folder, keys));
  const CommandHandlers handlers = program_command_handlers();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(call_line(handlers, window, reads[i]), runner[i]);
  }
  EXPECT_EQ(runner[0],
            "{\"cmd\":\"library_folder\",\"handled\":true,\"reply\":\"" + library.string() + "\"}");
  window.finish_work();
}

}  // namespace
}  // namespace vantry_desktop_lib
